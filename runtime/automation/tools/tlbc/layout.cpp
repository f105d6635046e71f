#include "layout.h"

#include <map>
#include <set>

namespace zarvo::tlbc {

using namespace automation::typelib;

namespace {

class LibraryLayout {
 public:
  LibraryLayout(ParsedLibrary& parsed, const std::string& file) : parsed_(parsed), file_(file) {}

  void Run() {
    for (std::size_t i = 0; i < parsed_.lib.refs.size(); ++i) {
      TypeRef& r = parsed_.lib.refs[i];
      auto local = parsed_.type_by_name.find(r.name);
      if (local != parsed_.type_by_name.end()) {
        r.import_index = -1;
        r.type_index = static_cast<std::uint32_t>(local->second);
        r.guid = parsed_.lib.types[local->second].guid;
        continue;
      }
      bool found = false;
      for (std::size_t k = 0; k < parsed_.imported.size() && !found; ++k) {
        for (const TypeData& t : parsed_.imported[k]->types) {
          if (t.name == r.name) {
            r.import_index = static_cast<std::int32_t>(k);
            r.guid = t.guid;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        throw CompileError(file_ + ":" + std::to_string(parsed_.ref_lines[i]) + ": undefined type '" + r.name + "'");
      }
    }
    for (std::size_t i = 0; i < parsed_.lib.types.size(); ++i) {
      if (parsed_.lib.types[i].name.empty()) Fail("an unnamed type");
    }
    std::vector<int> state(parsed_.lib.types.size(), 0);
    for (std::size_t i = 0; i < parsed_.lib.types.size(); ++i) Layout(i, state);
  }

  // The target of a reference: the type and the library it lives in.
  std::pair<const TypeData*, const LibraryData*> Target(std::uint32_t ref) const {
    const TypeRef& r = parsed_.lib.refs[ref];
    if (r.import_index < 0) return {&parsed_.lib.types[r.type_index], &parsed_.lib};
    const LibraryData* other = parsed_.imported[static_cast<std::size_t>(r.import_index)];
    for (const TypeData& t : other->types) {
      if (t.name == r.name) return {&t, other};
    }
    return {nullptr, nullptr};
  }

  // Derives from IDispatch, here or in an imported library.
  bool DispatchDerived(const TypeData& t, const LibraryData& owner, int depth = 0) const {
    if (depth > 64) return false;
    if (t.name == "IDispatch" || t.kind == TKIND_DISPATCH) return true;
    if (t.kind != TKIND_INTERFACE || t.impls.empty()) return false;
    const TypeRef& r = owner.refs[t.impls[0].ref];
    if (&owner == &parsed_.lib) {
      auto [base, base_lib] = Target(t.impls[0].ref);
      return base != nullptr && DispatchDerived(*base, *base_lib, depth + 1);
    }
    if (r.import_index < 0) return DispatchDerived(owner.types[r.type_index], owner, depth + 1);
    return r.name == "IDispatch";
  }

  // Slots, default DISPIDs and flags that depend on the base interface.
  void Layout(std::size_t index, std::vector<int>& state) {
    if (state[index] == 2) return;
    TypeData& t = parsed_.lib.types[index];
    if (state[index] == 1) Fail("interface " + t.name + " derives from itself");
    state[index] = 1;
    std::uint32_t depth = 0;
    if (t.kind == TKIND_INTERFACE || t.kind == TKIND_DISPATCH) {
      if (!t.impls.empty()) {
        const TypeRef& r = parsed_.lib.refs[t.impls[0].ref];
        if (r.import_index < 0) Layout(r.type_index, state);
        auto [base, base_lib] = Target(t.impls[0].ref);
        if (base == nullptr || (base->kind != TKIND_INTERFACE && base->kind != TKIND_DISPATCH)) {
          Fail(t.name + ": base '" + r.name + "' is not an interface");
        }
        if (t.kind == TKIND_INTERFACE && base->kind == TKIND_DISPATCH) {
          Fail(t.name + ": an interface cannot derive from dispinterface " + base->name);
        }
        t.inherited_slots = static_cast<std::uint16_t>(base->inherited_slots + base->funcs.size());
        depth = InterfaceDepth(*base, *base_lib) + 1;
        if (DispatchDerived(t, parsed_.lib)) t.flags |= TYPEFLAG_FDISPATCHABLE;
      }
      if ((t.flags & TYPEFLAG_FDUAL) != 0 && (t.flags & TYPEFLAG_FDISPATCHABLE) == 0) {
        Fail("dual interface " + t.name + " must derive from IDispatch");
      }
      AssignIds(t, t.kind == TKIND_DISPATCH ? 0x60000000u : 0x60000000u | (depth << 16));
    } else if (t.kind == TKIND_COCLASS) {
      for (const ImplData& i : t.impls) {
        auto [target, owner] = Target(i.ref);
        if (target == nullptr || (target->kind != TKIND_INTERFACE && target->kind != TKIND_DISPATCH)) {
          Fail("coclass " + t.name + ": '" + parsed_.lib.refs[i.ref].name + "' is not an interface");
        }
      }
    }
    state[index] = 2;
  }

  std::uint32_t InterfaceDepth(const TypeData& t, const LibraryData& owner) const {
    std::uint32_t depth = 0;
    const TypeData* at = &t;
    const LibraryData* in = &owner;
    while (!at->impls.empty() && depth < 64) {
      const TypeRef& r = in->refs[at->impls[0].ref];
      if (r.import_index >= 0) {
        // Imported bases: IDispatch sits at depth 1 and IUnknown at 0.
        return depth + (r.name == "IUnknown" ? 1 : r.name == "IDispatch" ? 2 : 1);
      }
      at = &in->types[r.type_index];
      ++depth;
    }
    return depth;
  }

  void AssignIds(TypeData& t, std::uint32_t base_id) {
    std::map<std::string, MEMBERID> by_name;
    std::uint32_t next = 0;
    std::set<std::pair<MEMBERID, int>> seen;
    for (std::size_t i = 0; i < t.funcs.size(); ++i) {
      FuncData& f = t.funcs[i];
      f.vtable_slot = static_cast<std::uint16_t>(t.inherited_slots + i);
      if (f.memid == MEMBERID_NIL) {
        auto it = by_name.find(f.name);
        f.memid = it != by_name.end() ? it->second : static_cast<MEMBERID>(base_id + next++);
      }
      by_name[f.name] = f.memid;
      if (!seen.insert({f.memid, f.invkind}).second) {
        Fail(t.name + "." + f.name + ": DISPID " + std::to_string(f.memid) + " is used twice for the same kind of member");
      }
    }
    for (VarData& v : t.vars) {
      if (v.memid == MEMBERID_NIL) v.memid = static_cast<MEMBERID>(base_id + next++);
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const {
    throw CompileError(file_ + ":" + std::to_string(parsed_.last_line) + ": " + message);
  }

  ParsedLibrary& parsed_;
  const std::string& file_;
};

}  // namespace

void LayOut(ParsedLibrary& parsed, const std::string& file) { LibraryLayout(parsed, file).Run(); }

}  // namespace zarvo::tlbc
