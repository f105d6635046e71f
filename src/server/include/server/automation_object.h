// The object base of the server's automation classes: identity, counting,
// aggregation (com::Implements), plus what every automation object answers
// in the same way:
//   - IDispatch for the class's dual interface, served through its type
//     description by the runtime's automation::DispatchObject (its answers
//     for every bad argument are documented there);
//   - ISupportErrorInfo: S_OK for every interface the object answers;
//   - IProvideClassInfo: the class's type description;
//   - IConnectionPointContainer with one connection point for the class's
//     event interface (when its description names one);
//   - one unit of the server's object count for its lifetime.
//
//   class TWidget : public AutomationObject<TWidget, IWidget, IOtherDual> {
//    public:
//     HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) noexcept override {
//       return Member([&] { ... }, value);
//     }
//    private:
//     friend class AutomationObject;
//     void Initialize();   // optional: the class's own initialisation
//   };
//
// The first listed interface is the class's dual interface, the one whose
// IDispatch the object serves; every further dual interface shares these
// IDispatch functions.
#pragma once

#include <optional>

#include "automation/connection_points.h"
#include "automation/dispatch_object.h"
#include "automation/error_info.h"
#include "automation/typelib.h"
#include "com/implements.h"
#include "com/module.h"
#include "server/class_object.h"
#include "server/event_points.h"
#include "server/failure.h"

namespace zarvo::server {

namespace detail {

template <typename Interface>
bool ChainAnswers(REFIID iid) noexcept {
  if constexpr (std::is_void_v<Interface>) {
    return false;
  } else {
    if (iid == com::IidOf<Interface>()) return true;
    return ChainAnswers<typename com::InterfaceTraits<Interface>::Base>(iid);
  }
}

}  // namespace detail

template <typename Derived, typename Dual, typename... Others>
class AutomationObject
    : public automation::DispatchObject<Derived, Dual, ISupportErrorInfo, IProvideClassInfo, Others...> {
 public:
  // Whether objects of this class answer `iid` (not counting the
  // connection-point container, which every object has).
  static bool ImplementsInterface(REFIID iid) noexcept {
    return (detail::ChainAnswers<Dual>(iid) || ... || detail::ChainAnswers<Others>(iid)) ||
           detail::ChainAnswers<ISupportErrorInfo>(iid) || detail::ChainAnswers<IProvideClassInfo>(iid);
  }

  // The initialisation step, run by the class object after construction:
  // records the class object, makes the connection point, then runs
  // Derived::Initialize() when the class has one. May raise.
  void StartAutomation(const ClassObject& class_object) {
    class_ = &class_object;
    events_.emplace(static_cast<IUnknown*>(static_cast<Dual*>(this)));
    if (class_object.event_iid()) point_ = &events_->Add(*class_object.event_iid());
    // Checked here, where a class's private Initialize is reachable.
    if constexpr (requires(Derived& object) { object.Initialize(); }) static_cast<Derived*>(this)->Initialize();
  }

  // For com::Implements: the connection-point container.
  void* QueryExtraInterface(REFIID iid) noexcept { return events_ ? events_->QueryContainer(iid) : nullptr; }

  // For the runtime's IDispatch (automation::DispatchObject): the class's
  // dispatch interface.
  ITypeInfo* DispatchTypeInfo() const noexcept { return class_->dispatch_info(); }

  // ISupportErrorInfo.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    com::ComPtr<IUnknown> answer;
    if (this->NonDelegatingUnknown()->QueryInterface(iid, answer.put_void()) != S_OK) return S_FALSE;
    return S_OK;
  }

  // IProvideClassInfo.
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) noexcept override {
    if (info == nullptr) return E_POINTER;
    *info = class_->class_info();
    (*info)->AddRef();
    return S_OK;
  }

 protected:
  AutomationObject() = default;
  ~AutomationObject() override = default;

  const ClassObject& class_object() const noexcept { return *class_; }
  // The object's connection point; null when the class has no event
  // interface.
  EventPoint* event_point() const noexcept { return point_; }

  // One automation member: clears `results`, runs `work`, and converts
  // what escapes it with FailureToHResult for this class.
  template <typename Work, typename... Results>
  HRESULT Member(Work&& work, Results*... results) noexcept {
    return server::Member(class_->error_source(), std::forward<Work>(work), results...);
  }

 private:
  // Released last, after the class's own clean-up and the subscribers.
  com::ModuleReference module_reference_;
  const ClassObject* class_ = nullptr;
  std::optional<EventPoints> events_;
  EventPoint* point_ = nullptr;
};

}  // namespace zarvo::server
