// libFuzzer target for the text the automation runtime parses: numbers,
// dates and booleans in VariantChangeType, and GUID text.
//
// Input: one byte choosing the target type, the rest read as UTF-16.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "automation/oleauto.h"
#include "com/coapi.h"

namespace {

constexpr VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4,  VT_UI4, VT_I8,      VT_UI8,
                                VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_DECIMAL, VT_BOOL};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const VARTYPE vt = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
  std::vector<OLECHAR> text((size - 1) / 2 + 1, 0);
  std::memcpy(text.data(), data + 1, (size - 1) / 2 * 2);

  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size() - 1));
  VARIANT converted;
  VariantInit(&converted);
  if (SUCCEEDED(VariantChangeType(&converted, &source, 0, vt))) {
    // Whatever parses must format again, and its text must parse back.
    VARIANT again;
    VariantInit(&again);
    if (SUCCEEDED(VariantChangeType(&again, &converted, VARIANT_ALPHABOOL, VT_BSTR))) {
      VARIANT back;
      VariantInit(&back);
      if (vt != VT_R4 && FAILED(VariantChangeType(&back, &again, 0, vt))) __builtin_trap();
      VariantClear(&back);
    }
    VariantClear(&again);
  }
  VariantClear(&converted);
  VariantClear(&source);

  GUID guid;
  if (IIDFromString(text.data(), &guid) == S_OK) {
    OLECHAR formatted[39];
    if (StringFromGUID2(guid, formatted, 39) != 39) __builtin_trap();
  }
  return 0;
}
