// CoLockObjectExternal: strong references held on behalf of no particular
// client (a class object kept alive by IClassFactory::LockServer, say).
#include <map>
#include <mutex>

#include "com/coapi.h"

namespace {

std::mutex locks_mutex;
// External locks per object identity. Leaked on purpose: it must outlive
// every static destructor that might still unlock.
std::map<IUnknown*, unsigned>& Locks() {
  static auto* locks = new std::map<IUnknown*, unsigned>();
  return *locks;
}

}  // namespace

extern "C" {

ZARVO_EXPORT HRESULT CoLockObjectExternal(LPUNKNOWN unknown, BOOL lock, BOOL last_unlock_releases) {
  if (unknown == nullptr) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  if (FAILED(unknown->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return E_INVALIDARG;
  if (lock) {
    // The reference taken by QueryInterface is the lock itself.
    std::lock_guard guard(locks_mutex);
    ++Locks()[identity];
    return S_OK;
  }
  bool release_lock = false;
  {
    std::lock_guard guard(locks_mutex);
    auto found = Locks().find(identity);
    if (found != Locks().end()) {
      release_lock = true;
      if (--found->second == 0) Locks().erase(found);
    }
  }
  identity->Release();                   // the QueryInterface reference
  if (release_lock) identity->Release();  // the lock; an unlock without a lock changes nothing
  return S_OK;
}

}  // extern "C"
