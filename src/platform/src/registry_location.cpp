#include "platform/registry_location.h"

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "server/hresult_error.h"

namespace zarvo::platform {

std::uint32_t RootValue(const VARIANT& root) {
  // Through 64 bits: a root such as 0x80000001 arrives as a negative VT_I4
  // from some clients and as a positive double or VT_I8 from others.
  automation::Variant number;
  server::CheckPlatformCall(VariantChangeType(number.ptr(), &root, 0, VT_I8));
  return static_cast<std::uint32_t>(number.get().llVal);
}

bool LocationGiven(const VARIANT& root, std::u16string_view key_path) {
  bool blank = true;
  for (char16_t c : key_path) blank = blank && c <= u' ';
  return !blank && RootValue(root) != 0;
}

}  // namespace zarvo::platform
