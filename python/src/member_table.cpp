/*
 * Builds, per interface GUID, a case-insensitive table of an interface's members from its type
 * information. The table is cached for the process and shared. Of builds it once by walking the
 * interface and then its base interfaces. AddFunction merges every get, put, putref or method
 * description of one name into a single Member.
 */
#include "member_table.h"

#include <map>

#include "automation/bstr.h"
#include "com/com_ptr.h"
#include "com_failure.h"

namespace zarvo::python {

using automation::Bstr;
using com::ComPtr;

namespace {

// These bases are skipped, so QueryInterface, Invoke and their siblings never appear as members.
bool IsBaseOfEveryDispatch(const GUID& id) { return id == IID_IDispatch || id == IID_IUnknown; }

struct TypeAttr {
  ITypeInfo* info;
  TYPEATTR* attr = nullptr;
  explicit TypeAttr(ITypeInfo* i) : info(i) { ThrowIfFailed(info->GetTypeAttr(&attr)); }
  ~TypeAttr() { info->ReleaseTypeAttr(attr); }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
};

struct FuncDesc {
  ITypeInfo* info;
  FUNCDESC* desc = nullptr;
  FuncDesc(ITypeInfo* i, UINT index) : info(i) { ThrowIfFailed(info->GetFuncDesc(index, &desc)); }
  ~FuncDesc() { info->ReleaseFuncDesc(desc); }
  FuncDesc(const FuncDesc&) = delete;
  FuncDesc& operator=(const FuncDesc&) = delete;
};

}  // namespace

// Only ASCII letters are folded: "Find" becomes "find", and other characters stay unchanged.
std::u16string FoldCase(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

const Member* MemberTable::Find(std::u16string_view name) const {
  auto found = members_.find(FoldCase(name));
  return found == members_.end() ? nullptr : &found->second;
}

// A linear scan over the table that returns the first member, in folded-name order, with that
// DISPID.
const Member* MemberTable::FindById(DISPID id) const {
  for (const auto& [key, member] : members_) {
    if (member.id == id) return &member;
  }
  return nullptr;
}

std::shared_ptr<const MemberTable> MemberTable::Of(ITypeInfo* info) {
  // Types never change while a process runs; the key is the identifier.
  static auto* tables = new std::map<std::string, std::shared_ptr<const MemberTable>>();
  TypeAttr attr(info);
  std::string key(reinterpret_cast<const char*>(&attr.attr->guid), sizeof(GUID));
  // The key is the raw 16 bytes of the GUID. If the build throws, the entry stays null and is
  // rebuilt on the next call.
  auto& table = (*tables)[key];
  if (!table) {
    auto built = std::make_shared<MemberTable>();
    Bstr name;
    info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
    built->type_name_ = std::u16string(name.view());
    built->Add(info);
    table = std::move(built);
  }
  return table;
}

// Derived functions are added before bases, so the first name and DISPID seen are kept.
void MemberTable::Add(ITypeInfo* info) {
  TypeAttr attr(info);
  if (IsBaseOfEveryDispatch(attr.attr->guid)) return;
  for (UINT i = 0; i < attr.attr->cFuncs; ++i) {
    FuncDesc function(info, i);
    AddFunction(info, *function.desc);
  }
  for (UINT i = 0; i < attr.attr->cImplTypes; ++i) {
    HREFTYPE reference = 0;
    ComPtr<ITypeInfo> base;
    ThrowIfFailed(info->GetRefTypeOfImplType(i, &reference));
    ThrowIfFailed(info->GetRefTypeInfo(reference, base.put()));
    Add(base.get());
  }
}

void MemberTable::AddFunction(ITypeInfo* info, const FUNCDESC& function) {
  Bstr name;
  UINT count = 0;
  ThrowIfFailed(info->GetNames(function.memid, name.put(), 1, &count));
  Member& member = members_[FoldCase(name.view())];
  if (member.name.empty()) {
    member.name = std::u16string(name.view());
    member.id = function.memid;
  }
  switch (function.invkind) {
    // Puts only set flags and return early, so they never overwrite a get's or method's argument
    // details.
    case INVOKE_PROPERTYPUT: member.put = true; return;
    case INVOKE_PROPERTYPUTREF: member.put_reference = true; return;
    case INVOKE_PROPERTYGET: member.get = true; break;
    case INVOKE_FUNC: member.method = true; break;
  }
  member.arguments = 0;
  member.by_reference.clear();
  member.has_result = false;
  // A method (in a, out b, retval c) gives 2 arguments, by_reference {false, true} and has_result.
  for (SHORT p = 0; p < function.cParams; ++p) {
    USHORT flags = function.lprgelemdescParam[p].paramdesc.wParamFlags;
    if ((flags & PARAMFLAG_FRETVAL) != 0) {
      member.has_result = true;
      continue;
    }
    if ((flags & PARAMFLAG_FLCID) != 0) continue;
    ++member.arguments;
    member.by_reference.push_back((flags & PARAMFLAG_FOUT) != 0);
  }
  // A dispinterface method declares its result as the function's type.
  if (function.elemdescFunc.tdesc.vt != VT_VOID && function.elemdescFunc.tdesc.vt != VT_HRESULT &&
      function.funckind == FUNC_DISPATCH) {
    member.has_result = true;
  }
}

}  // namespace zarvo::python
