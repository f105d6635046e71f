// The description records one type serves in one view, and the builder
// that makes them from the library's data.
//
// A dual interface has two views, as on the platform: the dispatch view
// (TKIND_DISPATCH: all members including those of IUnknown and IDispatch,
// each [retval] parameter turned into the result) and the interface view
// (TKIND_INTERFACE: the function table). Records are built once per type
// and view, on first use, and live as long as their library.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/typeinfo.h"
#include "typelib/library_data.h"

namespace zarvo::automation::typelib {

class TypeLibrary;
// Call plans are internal to the dispatch code (call_plan.h).
struct CallPlan;
struct CallPlanDeleter {
  void operator()(CallPlan* plan) const noexcept;
};

// One member as a view shows it: its record, the names GetNames reports and
// the call plan Invoke builds for it on first use.
struct FuncEntry {
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  std::vector<std::u16string> names;  // member, then its parameters (up to the first unnamed one)
  const FuncData* data = nullptr;
  const TypeLibrary* owner = nullptr;  // library whose reference table the data uses
  // Built on the first Invoke; `plan_ready` publishes it without a lock.
  std::mutex plan_mutex;
  std::unique_ptr<CallPlan, CallPlanDeleter> plan;
  std::atomic<const CallPlan*> plan_ready{nullptr};
  HRESULT plan_error = S_OK;
};

struct VarEntry {
  VARDESC desc{};
  VARIANT value{};
  std::u16string name;
  const VarData* data = nullptr;
};

// One type in one view: the records and lookup tables its ITypeInfo serves.
struct TypeView {
  TYPEATTR attr{};
  const TypeData* data = nullptr;
  std::uint32_t index = 0;
  bool interface_view = false;  // the function-table view of a dual interface
  std::deque<FuncEntry> funcs;
  // The same members in one contiguous table, for Invoke's lookup.
  struct Member {
    MEMBERID memid;
    INVOKEKIND kind;
    FuncEntry* func;
  };
  std::vector<Member> members;
  // Invoke's lookup table: the members callable through this view, its own
  // and those it inherits, sorted by DISPID. A DISPID belongs to the most
  // derived interface that declares it. Built on the first Invoke.
  std::once_flag dispatch_once;
  std::vector<Member> dispatch_members;
  std::deque<VarEntry> vars;
  std::vector<HREFTYPE> impl_refs;
  std::vector<INT> impl_flags;
  std::u16string name;
  // A dual interface's dispatch view: its function-table view, once looked up.
  std::atomic<TypeView*> function_table{nullptr};
};

// True for an interface with a dispatch view besides its function table.
inline bool IsDual(const TypeData& t) { return t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL) != 0; }

// Fills a TypeView from its library's data: its attributes, members
// (FUNCDESC and the names GetNames reports), variables and implemented
// types. Records that outlive the view (type-description nodes, default
// values) are kept by the library they describe.
class ViewBuilder {
 public:
  explicit ViewBuilder(TypeLibrary& library) : library_(library) {}

  // REQUIRES: `view.data`, `view.index` and `view.interface_view` are set.
  // Throws HResultError when a base in an imported library cannot be read.
  void Build(TypeView& view);

 private:
  void AddFunc(TypeView& view, const TypeLibrary& owner, const FuncData& f, bool dispatch_view, bool dispinterface);
  void BuildTypeDesc(const TypeSpec& type_spec, std::size_t at, TYPEDESC& out, const TypeLibrary& owner);
  // The members a dual interface's dispatch view inherits: every function
  // of every base, outermost first.
  void AddInheritedDispatchFuncs(TypeView& view, const TypeData& type, int depth);

  TypeLibrary& library_;
};

}  // namespace zarvo::automation::typelib
