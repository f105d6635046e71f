// A widget from the dispatch test server and helpers to call it late-bound.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "automation/variant.h"
#include "com/com_ptr.h"
#include "widget_server.h"

namespace zarvo::testing {

using automation::Variant;
using com::ComPtr;

inline std::u16string Text(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

// A BSTR variant by value.
inline Variant Str(const char16_t* text) { return Variant(std::u16string_view(text)); }

// A VT_BYREF variant pointing at `target`.
template <typename T>
VARIANT ByRef(VARTYPE vt, T* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  v.byref = target;
  return v;
}

// Owns the strings an EXCEPINFO carries.
struct Exception {
  EXCEPINFO info{};
  ~Exception() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
};

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateWidget(u"alpha", widget_.put()), S_OK);
    objects_before_ = WidgetObjectCount() - 1;
  }
  void TearDown() override {
    if (widget_) {
      EXPECT_EQ(widget_.detach()->Release(), 0u);
    }
    EXPECT_EQ(WidgetObjectCount(), objects_before_);
  }

  IDispatch* dispatch() const { return widget_.get(); }

  DISPID Id(const char16_t* name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXPECT_EQ(dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "name resolution";
    return id;
  }

  // Calls member `id` with `args` in their natural order (Invoke takes them
  // reversed) and `named` ids for the last ones given.
  HRESULT Call(DISPID id, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result = nullptr,
               std::vector<DISPID> named = {}) {
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    // Named arguments sit first in rgvarg, in the order of their ids.
    std::vector<VARIANT> ordered;
    std::size_t positional = reversed.size() - named.size();
    for (std::size_t i = 0; i < named.size(); ++i) ordered.push_back(args.begin()[positional + i]);
    for (std::size_t i = named.size(); i < reversed.size(); ++i) ordered.push_back(reversed[i]);
    DISPPARAMS params{ordered.empty() ? nullptr : ordered.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(ordered.size()), static_cast<UINT>(named.size())};
    arg_error_ = 12345;
    return dispatch()->Invoke(id, IID_NULL, 0, flags, &params, result, &exception_.info, &arg_error_);
  }

  ComPtr<IWidget> widget_;
  LONG objects_before_ = 0;
  Exception exception_;
  UINT arg_error_ = 0;
};

}  // namespace zarvo::testing
