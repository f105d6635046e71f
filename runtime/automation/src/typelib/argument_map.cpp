/*
 * Maps each formal parameter of a call plan to the rgvarg index that feeds it, or -1, in three
 * passes: a put's value, then named arguments, then positional ones, so later passes catch clashes
 * with earlier ones.
 */
#include "typelib/argument_map.h"

#include <algorithm>

namespace zarvo::automation::typelib {

HRESULT ArgumentMap::Map(const CallPlan& plan, bool is_put, const DISPPARAMS& params, UINT* arg_error) {
  const std::size_t formal = plan.formal.size();
  const UINT args = params.cArgs;
  const UINT named = params.cNamedArgs;
  auto fail_at = [&](HRESULT hr, UINT index) {
    if (arg_error != nullptr) *arg_error = index;
    return hr;
  };
  if (formal > kInlineArgs) {
    heap_source_.resize(formal);
    source_ = heap_source_.data();
  }
  std::fill(source_, source_ + formal, -1);
  std::size_t put_slots = 0;
  if (is_put) {
    if (formal == 0) return DISP_E_BADPARAMCOUNT;
    int put_index = -1;
    for (UINT k = 0; k < named; ++k) {
      // Named arguments fill rgvarg from index 0, so k is the put value's index; if
      // DISPID_PROPERTYPUT appears twice, the later one wins.
      if (params.rgdispidNamedArgs[k] == DISPID_PROPERTYPUT) put_index = static_cast<int>(k);
    }
    if (put_index < 0) return DISP_E_PARAMNOTFOUND;
    source_[formal - 1] = put_index;
    put_slots = 1;
  }
  for (UINT k = 0; k < named; ++k) {
    DISPID id = params.rgdispidNamedArgs[k];
    if (is_put && id == DISPID_PROPERTYPUT) continue;
    // Fails for a negative DISPID, one at or beyond the parameters a caller may name, or a
    // parameter already filled.
    if (id < 0 || static_cast<std::size_t>(id) >= formal - put_slots || source_[id] != -1) {
      return fail_at(DISP_E_PARAMNOTFOUND, k);
    }
    source_[id] = static_cast<int>(k);
  }
  const UINT positional = args - named;
  if (positional > formal - put_slots) return DISP_E_BADPARAMCOUNT;
  for (UINT j = 0; j < positional; ++j) {
    if (source_[j] != -1) return fail_at(DISP_E_PARAMNOTFOUND, static_cast<UINT>(source_[j]));
    // Positionals run last to first: with 3 arguments and 1 named, parameters 0 and 1 take
    // rgvarg[2] and rgvarg[1].
    source_[j] = static_cast<int>(args - 1 - j);
  }
  positional_ = named == put_slots;
  return S_OK;
}

}  // namespace zarvo::automation::typelib
