#include "test_objects.h"

namespace zarvo::server::testing {

EventSource::EventSource(std::vector<IID> event_iids, bool* destroyed) : destroyed_(destroyed) {
  for (const IID& iid : event_iids) events_.Add(iid);
}

EventSource::~EventSource() {
  if (destroyed_ != nullptr) *destroyed_ = true;
}

void PrintTo(const ReceivedEvent& event, std::ostream* os) {
  *os << "event " << event.dispid << "(";
  for (std::size_t i = 0; i < event.arguments.size(); ++i) {
    if (i > 0) *os << ", ";
    if (const LONG* value = std::get_if<LONG>(&event.arguments[i])) {
      *os << *value;
    } else {
      *os << "unknown@" << std::get<IUnknown*>(event.arguments[i]);
    }
  }
  *os << ")";
}

HRESULT Subscriber::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* arg_error) {
  last_shape_ = CallShape{iid == IID_NULL, lcid, flags, params != nullptr ? params->cNamedArgs : 0, result != nullptr,
                          exception != nullptr, VT_EMPTY};
  ReceivedEvent event{id, {}};
  if (params != nullptr) {
    if (params->cArgs > 0) last_shape_.first_raw_type = params->rgvarg[0].vt;
    // rgvarg holds the last argument first.
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      if (v.vt == VT_I4) {
        event.arguments.emplace_back(v.lVal);
      } else if (v.vt == VT_UNKNOWN) {
        event.arguments.emplace_back(v.punkVal);
      } else {
        ADD_FAILURE() << "argument of unexpected type " << v.vt;
      }
    }
  }
  return OnEvent(event);
}

}  // namespace zarvo::server::testing
