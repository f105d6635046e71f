// Argument mapping: which of a caller's DISPPARAMS entries feeds each
// parameter a member's caller supplies (positional arguments last to
// first, named ones by their DISPID, a put's value by DISPID_PROPERTYPUT).
#pragma once

#include <array>
#include <vector>

#include "automation/oleauto.h"
#include "typelib/call_plan.h"

namespace zarvo::automation::typelib {

class ArgumentMap {
 public:
  ArgumentMap() = default;
  ArgumentMap(const ArgumentMap&) = delete;
  ArgumentMap& operator=(const ArgumentMap&) = delete;

  // Maps `params` onto the formal parameters of `plan` (a property put or
  // put-by-reference when `is_put`: its value is the last formal
  // parameter). Answers S_OK; DISP_E_BADPARAMCOUNT for too many positional
  // arguments or a put without parameters; DISP_E_PARAMNOTFOUND for a put
  // without its value, a named argument that names no parameter or one
  // already given, with `*arg_error` (when not null) naming the argument.
  ZARVO_INTERNAL HRESULT Map(const CallPlan& plan, bool is_put, const DISPPARAMS& params, UINT* arg_error);

  // The rgvarg index that feeds formal parameter `formal`, or -1 when the
  // caller gave none. REQUIRES: Map succeeded.
  int source(std::size_t formal) const { return source_[formal]; }

  // True when the caller named no argument besides a put's value: a
  // required argument left out is then a wrong count rather than a missing
  // parameter.
  bool positional() const { return positional_; }

 private:
  std::array<int, kInlineArgs> inline_source_;
  std::vector<int> heap_source_;
  int* source_ = inline_source_.data();
  bool positional_ = true;
};

}  // namespace zarvo::automation::typelib
