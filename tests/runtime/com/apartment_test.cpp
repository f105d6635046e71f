#include <gtest/gtest.h>

#include <thread>

#include "com/coapi.h"
#include "com/initialization.h"
#include "support/temp_dir.h"

namespace {

// Each test runs its checks on a fresh thread, so no test inherits another's
// initialisation.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(CoInitialize, CountsPerThreadAndRefusesAModeChange) {
  OnNewThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: a new mode may be chosen.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // unbalanced: ignored
    EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
  });
}

TEST(ThreadInitialization, InitialisesForItsScopeAndNests) {
  OnNewThread([] {
    {
      zarvo::com::ThreadInitialization outer;
      EXPECT_EQ(outer.result(), S_OK);
      {
        zarvo::com::ThreadInitialization inner;
        EXPECT_EQ(inner.result(), S_FALSE);
      }
      EXPECT_THROW(zarvo::com::ThreadInitialization{COINIT_MULTITHREADED}, zarvo::com::HResultError);
    }
    // Balanced: the thread is uninitialised again and may pick a new mode.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
}

TEST(CoInitialize, ActivationNeedsAnInitialisedThread) {
  OnNewThread([] {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoGetClassObject(IID_IUnknown, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
              CO_E_NOTINITIALIZED);
  });
}

// The activation attempts below reach the registry: keep them in a sandbox.
class CoInitializeWithRegistry : public zarvo::testing::RegistrySandbox {};

TEST_F(CoInitializeWithRegistry, UninitialisedThreadsJoinAnExistingMultithreadedApartment) {
  OnNewThread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    OnNewThread([] {
      void* object = nullptr;
      // Gets past the initialisation check to the (empty) registry lookup.
      EXPECT_NE(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                CO_E_NOTINITIALIZED);
    });
    CoUninitialize();
    OnNewThread([] {
      void* object = nullptr;
      EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                CO_E_NOTINITIALIZED);
    });
  });
}

}  // namespace
