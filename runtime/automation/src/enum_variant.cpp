#include "automation/enum_variant.h"

#include <memory>

#include "automation/oleauto.h"
#include "com/implements.h"

namespace zarvo::automation {

namespace {

// What an enumerator and its clones share; never changed after creation.
struct Snapshot {
  std::vector<Variant> items;
  com::ComPtr<IUnknown> owner;
};

class VariantEnumerator final : public com::Implements<VariantEnumerator, IEnumVARIANT> {
 public:
  VariantEnumerator(std::shared_ptr<const Snapshot> snapshot, std::size_t next) noexcept
      : snapshot_(std::move(snapshot)), next_(next) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) noexcept override {
    if (fetched != nullptr) *fetched = 0;
    if (count == 0) return S_OK;
    if (items == nullptr) return E_POINTER;
    if (fetched == nullptr && count != 1) return E_INVALIDARG;
    const std::vector<Variant>& all = snapshot_->items;
    ULONG n = 0;
    for (; n < count && next_ + n < all.size(); ++n) {
      VariantInit(&items[n]);
      HRESULT hr = VariantCopy(&items[n], all[next_ + n].ptr());
      if (FAILED(hr)) {
        for (ULONG i = 0; i < n; ++i) VariantClear(&items[i]);
        return hr;
      }
    }
    next_ += n;
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override {
    std::size_t left = snapshot_->items.size() - next_;
    if (count > left) {
      next_ = snapshot_->items.size();
      return S_FALSE;
    }
    next_ += count;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() noexcept override {
    next_ = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) noexcept override {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    return com::Guarded([&] { *copy = com::Make<VariantEnumerator>(snapshot_, next_).detach(); });
  }

 private:
  std::shared_ptr<const Snapshot> snapshot_;
  std::size_t next_;
};

}  // namespace

com::ComPtr<IEnumVARIANT> MakeVariantEnumerator(std::vector<Variant> items, com::ComPtr<IUnknown> owner) {
  auto snapshot = std::make_shared<Snapshot>(Snapshot{std::move(items), std::move(owner)});
  return com::Make<VariantEnumerator>(std::move(snapshot), 0);
}

}  // namespace zarvo::automation
