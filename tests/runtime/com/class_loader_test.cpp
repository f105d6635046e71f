#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com/coapi.h"
#include "com/com_ptr.h"
#include "com/implements.h"
#include "registry/registry.h"
#include "support/temp_dir.h"
#include "test_server.h"
#include "text/code_page.h"

namespace {

constexpr IID IID_IMarker = zarvo::com::ParseGuid("{3F9A7C21-5D4E-4B8A-9E1F-2A6B8C0D4E60}");

// A plain interface for the test's own objects.
struct IMarker : IUnknown {
  virtual void STDMETHODCALLTYPE Mark() = 0;
};

}  // namespace

ZARVO_INTERFACE(IMarker, IUnknown, IID_IMarker);

namespace {

using zarvo::com::ComPtr;
using zarvo::testing::BuildDir;

constexpr CLSID CLSID_Unregistered = zarvo::com::ParseGuid("{3F9A7C21-5D4E-4B8A-9E1F-2A6B8C0D4E5F}");

std::string ServerPath() { return (BuildDir() / "lib" / "libzarvo_test_server.so").string(); }

struct ToolRun {
  int status;
  std::string output;  // stdout and stderr together
};

// Runs the built regsvr tool with `arguments`, from `directory` when given.
ToolRun RunRegsvr(const std::string& arguments, const std::string& directory = {}) {
  std::string command = (BuildDir() / "bin" / "regsvr").string() + " " + arguments + " 2>&1";
  if (!directory.empty()) command = "cd '" + directory + "' && " + command;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 = `path`.
void RegisterPath(REFCLSID clsid, const std::string& path, DWORD type = REG_SZ) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  const std::u16string key_path = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string value = zarvo::text::Utf8ToWide(path);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::u16string DefaultValue(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  char16_t buffer[1024] = {};
  DWORD bytes = sizeof buffer;
  const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::u16string(buffer) : u"<missing>";
}

class Activation : public zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    RegistrySandbox::TearDown();
  }

  void Register() {
    const ToolRun run = RunRegsvr("/s " + ServerPath());
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.output, "");
  }

  ComPtr<ICalculator> Create() {
    ComPtr<ICalculator> calculator;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator,
                               calculator.put_void()),
              S_OK);
    return calculator;
  }
};

TEST_F(Activation, ClassIsFoundOnlyWhileRegistered) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(kTestCalculatorProgId, &clsid), CO_E_CLASSSTRING) << "an unknown ProgID";
  EXPECT_EQ(CLSIDFromString(kTestCalculatorProgId, &clsid), CO_E_CLASSSTRING);

  const ToolRun registered = RunRegsvr(ServerPath());
  ASSERT_EQ(registered.status, 0) << registered.output;
  EXPECT_EQ(registered.output, "DllRegisterServer in " + ServerPath() + " succeeded.\n");

  ASSERT_EQ(CLSIDFromProgID(kTestCalculatorProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCalculator);
  ASSERT_EQ(CLSIDFromString(kTestCalculatorProgId, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCalculator);
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestCalculator, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), kTestCalculatorProgId);
  CoTaskMemFree(progid);

  {
    ComPtr<ICalculator> calculator = Create();
    ASSERT_TRUE(calculator);
    LONG sum = 0;
    ASSERT_EQ(calculator->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    ComPtr<ICalculator> by_progid;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICalculator, by_progid.put_void()), S_OK);
    LONG live = 0;
    by_progid->LiveObjects(&live);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(by_progid.detach()->Release(), 0u);
    EXPECT_EQ(calculator.detach()->Release(), 0u);
  }

  const ToolRun unregistered = RunRegsvr("/u " + ServerPath());
  ASSERT_EQ(unregistered.status, 0) << unregistered.output;
  EXPECT_EQ(unregistered.output, "DllUnregisterServer in " + ServerPath() + " succeeded.\n");
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(kTestCalculatorProgId, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_TestCalculator, &progid), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, FreeUnusedLibrariesUnloadsOnlyWhatNothingHolds) {
  Register();
  CoFreeUnusedLibraries();
  ASSERT_FALSE(IsLoaded(ServerPath()));

  ComPtr<ICalculator> calculator = Create();
  ASSERT_TRUE(IsLoaded(ServerPath()));
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(ServerPath())) << "an object is alive";
  EXPECT_EQ(calculator.detach()->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ServerPath()));

  // A class object reference, then a server lock, each keep it loaded.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void()),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(ServerPath())) << "a class object reference is held";
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  IClassFactory* locked = factory.detach();
  locked->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(ServerPath())) << "the server is locked";
  ASSERT_EQ(locked->LockServer(FALSE), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ServerPath()));

  // Loaded again on the next request.
  ComPtr<ICalculator> again = Create();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.detach()->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ServerPath()));
}

TEST_F(Activation, ThreadsActivatingAtOnceShareOneLoadedLibrary) {
  Register();
  constexpr int kThreads = 4;
  constexpr int kObjectsEach = 50;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
      std::vector<ComPtr<ICalculator>> held;
      for (int i = 0; i < kObjectsEach; ++i) {
        ComPtr<ICalculator> calculator;
        if (CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator,
                             calculator.put_void()) == S_OK) {
          ++created;
          held.push_back(calculator);
        }
        CoFreeUnusedLibraries();  // never unloads: this thread holds objects
      }
      LONG live = 0;
      held.front()->LiveObjects(&live);
      EXPECT_GE(live, kObjectsEach);
      held.clear();
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created.load(), kThreads * kObjectsEach);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ServerPath()));
}

// An outer object that aggregates a calculator and exposes its interface.
class Outer : public zarvo::com::Implements<Outer, IMarker> {
 public:
  void STDMETHODCALLTYPE Mark() noexcept override {}
  void* QueryExtraInterface(REFIID iid) noexcept {
    if (iid != IID_ICalculator || inner_ == nullptr) return nullptr;
    void* found = nullptr;
    if (FAILED(inner_->QueryInterface(iid, &found))) return nullptr;
    // The inner object AddRef'd its outer (us); the base adds the caller's
    // reference itself, so give that one back.
    Release();
    return found;
  }
  IUnknown** inner() { return &inner_; }
  ~Outer() override {
    if (inner_ != nullptr) inner_->Release();
  }

 private:
  IUnknown* inner_ = nullptr;
};

TEST_F(Activation, AnOuterObjectAggregatesTheClass) {
  Register();
  auto outer = zarvo::com::Make<Outer>();
  IUnknown* outer_identity = static_cast<IUnknown*>(static_cast<IMarker*>(outer.get()));
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, outer_identity, CLSCTX_INPROC_SERVER, IID_ICalculator, &refused),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalculator, outer_identity, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(outer->inner())),
            S_OK);
  {
    ComPtr<ICalculator> calculator = outer.as<ICalculator>();
    LONG sum = 0;
    ASSERT_EQ(calculator->Add(1, 2, &sum), S_OK);
    EXPECT_EQ(sum, 3);
    // Through the aggregated interface, IUnknown is the outer object's.
    ComPtr<IUnknown> identity = calculator.as<IUnknown>();
    EXPECT_EQ(identity.get(), outer_identity);
    EXPECT_EQ(outer->ReferenceCount(), 3);
  }
  EXPECT_EQ(outer.detach()->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(IsLoaded(ServerPath())) << "the inner object went with the outer one";
}

TEST_F(Activation, BrokenRegistrationsGiveThePlatformsErrors) {
  void* object = nullptr;
  RegisterPath(CLSID_Unregistered, "/nonexistent/libnothing.so");
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_DLLNOTFOUND);
  RegisterPath(CLSID_Unregistered, (BuildDir() / "lib" / "libzarvo_base.so").string());
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_ERRORINDLL);
  RegisterPath(CLSID_Unregistered, "");
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  // The test server is registered under its own class only.
  RegisterPath(CLSID_Unregistered, ServerPath());
  EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  // Expandable paths name environment variables between percent signs.
  setenv("ZARVO_TEST_LIBRARY_DIR", (BuildDir() / "lib").c_str(), 1);
  RegisterPath(CLSID_TestCalculator, "%ZARVO_NOT_SET%%ZARVO_TEST_LIBRARY_DIR%/libzarvo_test_server.so", REG_EXPAND_SZ);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, &object),
            CO_E_DLLNOTFOUND)
      << "a variable that is not set stays as written";
  RegisterPath(CLSID_TestCalculator, "%ZARVO_TEST_LIBRARY_DIR%/libzarvo_test_server.so", REG_EXPAND_SZ);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, &object), S_OK);
  EXPECT_EQ(static_cast<ICalculator*>(object)->Release(), 0u);
  RegisterPath(CLSID_TestCalculator, "%ZARVO_TEST_LIBRARY_DIR%/libzarvo_test_server.so", REG_SZ);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ICalculator, &object),
            CO_E_DLLNOTFOUND)
      << "a plain string is taken literally";
  unsetenv("ZARVO_TEST_LIBRARY_DIR");

  Register();
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG)
      << "only in-process servers exist";
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_TestCalculator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
            E_INVALIDARG);
  CoFreeUnusedLibraries();
}

TEST_F(Activation, RegsvrResolvesRelativePaths) {
  const ToolRun run = RunRegsvr("/s libzarvo_test_server.so", (BuildDir() / "lib").string());
  ASSERT_EQ(run.status, 0) << run.output;
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_TestCalculator, clsid, 39);
  EXPECT_EQ(DefaultValue(u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32"),
            zarvo::text::Utf8ToWide(ServerPath()));
}

TEST_F(Activation, RegsvrReportsFailuresOnOneLine) {
  const struct {
    const char* arguments;
    const char* expected_start;
  } cases[] = {
      {"", "usage: regsvr"},
      {"-x lib.so", "regsvr: unknown option -x"},
      {"/nonexistent/libnothing.so", "regsvr: cannot load /nonexistent/libnothing.so: "},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunRegsvr(c.arguments);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.output.rfind(c.expected_start, 0), 0u) << run.output;
  }
  const std::string base = (BuildDir() / "lib" / "libzarvo_base.so").string();
  const ToolRun no_export = RunRegsvr("/u " + base);
  EXPECT_EQ(no_export.status, 1);
  EXPECT_EQ(no_export.output, "regsvr: " + base + " was loaded, but the entry point DllUnregisterServer was not found.\n");

  setenv("ZARVO_TEST_SERVER_REFUSE_REGISTRATION", "1", 1);
  const ToolRun refused = RunRegsvr(ServerPath());
  unsetenv("ZARVO_TEST_SERVER_REFUSE_REGISTRATION");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, "regsvr: DllRegisterServer in " + ServerPath() +
                                " failed with error 0x80070005: Access is denied.\n");
}

class Counted : public zarvo::com::Implements<Counted, IMarker> {
 public:
  void STDMETHODCALLTYPE Mark() noexcept override {}
};

TEST(CoLockObjectExternal, HoldsOneStrongReferencePerLock) {
  auto object = zarvo::com::Make<Counted>();
  IUnknown* unknown = static_cast<IMarker*>(object.get());
  ASSERT_EQ(CoLockObjectExternal(unknown, TRUE, TRUE), S_OK);
  ASSERT_EQ(CoLockObjectExternal(unknown, TRUE, TRUE), S_OK);
  EXPECT_EQ(object->ReferenceCount(), 3);
  ASSERT_EQ(CoLockObjectExternal(unknown, FALSE, TRUE), S_OK);
  ASSERT_EQ(CoLockObjectExternal(unknown, FALSE, TRUE), S_OK);
  EXPECT_EQ(object->ReferenceCount(), 1);
  ASSERT_EQ(CoLockObjectExternal(unknown, FALSE, TRUE), S_OK);
  EXPECT_EQ(object->ReferenceCount(), 1) << "an unlock without a lock changes nothing";
  EXPECT_EQ(CoLockObjectExternal(nullptr, TRUE, TRUE), E_INVALIDARG);
  EXPECT_EQ(object.detach()->Release(), 0u);
}

}  // namespace
