// The members of one automation type, read once from its type information
// and shared by every object of that type: what a name is (property,
// indexed property, method), its dispatch identifier and which of its
// parameters are by reference.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/typeinfo.h"

namespace zarvo::python {

struct Member {
  DISPID id = DISPID_UNKNOWN;
  std::u16string name;  // as the type spells it
  bool method = false;
  bool get = false;
  bool put = false;
  bool put_reference = false;
  // Of the method or property get: parameters the caller supplies (the
  // result excluded), and which of them are [out] (their values come back).
  int arguments = 0;
  std::vector<bool> by_reference;
  bool has_result = false;
};

class MemberTable {
 public:
  // The member called `name` (any case), or null.
  const Member* Find(std::u16string_view name) const;
  // The member with dispatch identifier `id`, or null.
  const Member* FindById(DISPID id) const;
  // The description's name (the interface's).
  const std::u16string& type_name() const noexcept { return type_name_; }

  // The table of the type `info` describes, with every interface it extends
  // (IDispatch's own members excluded); built once per type identifier in
  // the process. Throws ComFailure when the description cannot be read.
  static std::shared_ptr<const MemberTable> Of(ITypeInfo* info);

 private:
  void Add(ITypeInfo* info);
  void AddFunction(ITypeInfo* info, const FUNCDESC& function);

  std::u16string type_name_;
  std::unordered_map<std::u16string, Member> members_;  // by lower-case name
};

// ASCII case folding, as member names are compared.
std::u16string FoldCase(std::u16string_view name);

}  // namespace zarvo::python
