// Late-bound calls through the runtime's type-description dispatch.
#include <gtest/gtest.h>

#include "dispatch_fixture.h"

namespace zarvo::testing {
namespace {

using DispatchTest = WidgetTest;

TEST_F(DispatchTest, NamesResolveCaseInsensitivelyWithParameterPositions) {
  struct Case {
    std::vector<const char16_t*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  const Case cases[] = {
      {{u"Name"}, S_OK, {201}},
      {{u"NAME"}, S_OK, {201}},
      {{u"add", u"second", u"FIRST"}, S_OK, {203, 1, 0}},
      {{u"Split", u"counter"}, S_OK, {204, 2}},
      {{u"Nope"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Add", u"Third", u"First"}, DISP_E_UNKNOWNNAME, {203, DISPID_UNKNOWN, 0}},
  };
  for (const Case& c : cases) {
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    std::vector<DISPID> ids(names.size(), 777);
    EXPECT_EQ(dispatch()->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()), c.hr)
        << std::string(c.names[0], c.names[0] + std::char_traits<char16_t>::length(c.names[0]));
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(DispatchTest, PropertyGetAnswersGetAndTheMethodFlagsVisualBasicSends) {
  for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
    Variant result;
    ASSERT_EQ(Call(Id(u"Name"), flags, {}, result.put()), S_OK);
    ASSERT_EQ(result.vt(), VT_BSTR);
    EXPECT_EQ(Text(result.get().bstrVal), u"alpha");
  }
}

TEST_F(DispatchTest, PropertyPutNeedsTheNamedPutArgument) {
  Variant seven(LONG{7});
  EXPECT_EQ(Call(202, DISPATCH_PROPERTYPUT, {seven.get()}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(202, DISPATCH_PROPERTYPUT, {seven.get()}, nullptr, {0}), DISP_E_PARAMNOTFOUND);
  ASSERT_EQ(Call(202, DISPATCH_PROPERTYPUT, {seven.get()}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
  LONG count = 0;
  widget_->get_Count(&count);
  EXPECT_EQ(count, 7);

  // Both put flags at once, as servers pass puts on.
  Variant text = Str(u"12");
  ASSERT_EQ(Call(202, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, {text.get()}, nullptr, {DISPID_PROPERTYPUT}),
            S_OK);
  widget_->get_Count(&count);
  EXPECT_EQ(count, 12);

  Variant name = Str(u"renamed");
  ASSERT_EQ(Call(201, DISPATCH_PROPERTYPUT, {name.get()}, nullptr, {DISPID_PROPERTYPUT}), S_OK);
  Variant result;
  ASSERT_EQ(Call(201, DISPATCH_PROPERTYGET, {}, result.put()), S_OK);
  EXPECT_EQ(Text(result.get().bstrVal), u"renamed");
}

TEST_F(DispatchTest, ArgumentsAreCoercedToParameterTypes) {
  struct Case {
    Variant first;
    Variant second;
    LONG sum;
  };
  Variant r8;
  r8.put()->vt = VT_R8;
  r8.ptr()->dblVal = 3.0;
  Case cases[] = {
      {Str(u"42"), Variant(LONG{8}), 50},
      {Variant(LONG{-5}), Variant(r8), -2},
      {Variant(true), Str(u"1"), 0},
  };
  for (Case& c : cases) {
    Variant result;
    ASSERT_EQ(Call(203, DISPATCH_METHOD, {c.first.get(), c.second.get()}, result.put()), S_OK);
    ASSERT_EQ(result.vt(), VT_I4);
    EXPECT_EQ(result.get().lVal, c.sum);
  }
}

TEST_F(DispatchTest, SmallAndFloatingTypesTravelThroughTheCall) {
  Variant on(true), small = Str(u"7"), ratio = Str(u"0.5"), result;
  ASSERT_EQ(Call(213, DISPATCH_METHOD, {on.get(), small.get(), ratio.get()}, result.put()), S_OK);
  EXPECT_EQ(Text(result.get().bstrVal), u"on=-1 small=7 ratio=0.5");
}

TEST_F(DispatchTest, AnArgumentThatDoesNotConvertNamesItsPosition) {
  Variant one(LONG{1}), bad = Str(u"abc"), result;
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {bad.get(), one.get()}, result.put()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error_, 1u);  // the first argument sits last in rgvarg
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {one.get(), bad.get()}, result.put()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error_, 0u);
  EXPECT_EQ(result.vt(), VT_EMPTY);
}

TEST_F(DispatchTest, IntegersThatDoNotFitOverflow) {
  Variant on(true), ratio = Str(u"1"), result;
  for (auto [value, hr] : {std::pair<LONG, HRESULT>{70000, DISP_E_OVERFLOW}, {-32768, S_OK}, {32767, S_OK}}) {
    Variant small(value);
    EXPECT_EQ(Call(213, DISPATCH_METHOD, {on.get(), small.get(), ratio.get()}, result.put()), hr) << value;
    if (FAILED(hr)) {
      EXPECT_EQ(arg_error_, 1u);
    }
    result.clear();
  }
  Variant text = Str(u"99999");
  EXPECT_EQ(Call(213, DISPATCH_METHOD, {on.get(), text.get(), ratio.get()}, result.put()), DISP_E_OVERFLOW);
}

TEST_F(DispatchTest, WrongArgumentCountsAreRefused) {
  Variant one(LONG{1}), result;
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {one.get()}, result.put()), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {one.get(), one.get(), one.get()}, result.put()), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(201, DISPATCH_PROPERTYGET, {one.get()}, result.put()), DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, UnknownMembersAndKindsAreNotFound) {
  Variant one(LONG{1}), result;
  EXPECT_EQ(Call(999, DISPATCH_METHOD, {}, result.put()), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(203, DISPATCH_PROPERTYPUT, {one.get()}, nullptr, {DISPID_PROPERTYPUT}), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(206, DISPATCH_PROPERTYPUT, {one.get()}, nullptr, {DISPID_PROPERTYPUT}), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, NamedArgumentsGoToTheirParameters) {
  Variant first(LONG{100}), second(LONG{5}), result;
  ASSERT_EQ(Call(203, DISPATCH_METHOD, {second.get(), first.get()}, result.put(), {1, 0}), S_OK);
  EXPECT_EQ(result.get().lVal, 105);
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {first.get(), second.get()}, nullptr, {0, 7}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(arg_error_, 1u);
  // Only one of the two named: the other is required.
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {second.get()}, result.put(), {1}), DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(DispatchTest, AFailingMemberBecomesAnExceptionWithItsErrorInformation) {
  Variant message = Str(u"the widget broke");
  EXPECT_EQ(Call(205, DISPATCH_METHOD, {message.get()}), DISP_E_EXCEPTION);
  EXPECT_EQ(exception_.info.scode, kWidgetFailure);
  EXPECT_EQ(Text(exception_.info.bstrDescription), u"the widget broke");
  EXPECT_EQ(Text(exception_.info.bstrSource), kWidgetSource);
  EXPECT_EQ(Text(exception_.info.bstrHelpFile), kWidgetHelpFile);
  EXPECT_EQ(exception_.info.dwHelpContext, kWidgetHelpContext);
  // The error information was handed over, not left behind.
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
}

TEST_F(DispatchTest, OutAndInOutParametersNeedReferences) {
  Variant text = Str(u"hello world"), result;
  BSTR head = nullptr;
  LONG counter = 5;
  ASSERT_EQ(Call(204, DISPATCH_METHOD, {text.get(), ByRef(VT_BSTR, &head), ByRef(VT_I4, &counter)}, result.put()),
            S_OK);
  EXPECT_EQ(result.vt(), VT_BOOL);
  EXPECT_EQ(result.get().boolVal, VARIANT_TRUE);
  EXPECT_EQ(Text(head), u"hello");
  EXPECT_EQ(counter, 6);
  SysFreeString(head);

  // A value where the member writes: a type mismatch on that argument.
  Variant by_value(LONG{1});
  Variant result2;
  EXPECT_EQ(Call(204, DISPATCH_METHOD, {text.get(), by_value.get(), ByRef(VT_I4, &counter)}, result2.put()),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error_, 1u);
  // A reference of another type: also a mismatch.
  SHORT small = 0;
  head = nullptr;
  EXPECT_EQ(Call(204, DISPATCH_METHOD, {text.get(), ByRef(VT_BSTR, &head), ByRef(VT_I2, &small)}, result2.put()),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error_, 0u);
  EXPECT_EQ(head, nullptr);
}

TEST_F(DispatchTest, VariantReferencesReceiveOutValuesInTheMembersTypes) {
  // What scripting clients pass: every argument a reference to a VARIANT.
  Variant text = Str(u"single"), head, counter = Str(u"41"), result;
  ASSERT_EQ(Call(204, DISPATCH_METHOD, {text.get(), ByRef(VT_VARIANT, head.ptr()), ByRef(VT_VARIANT, counter.ptr())},
                 result.put()),
            S_OK);
  EXPECT_EQ(result.get().boolVal, VARIANT_FALSE);
  ASSERT_EQ(head.vt(), VT_BSTR);
  EXPECT_EQ(Text(head.get().bstrVal), u"single");
  ASSERT_EQ(counter.vt(), VT_I4);
  EXPECT_EQ(counter.get().lVal, 42);
}

TEST_F(DispatchTest, InterfaceResultsArriveAsDispatchForDualInterfaces) {
  Variant child;
  ASSERT_EQ(Call(206, DISPATCH_PROPERTYGET, {}, child.put()), S_OK);
  ASSERT_EQ(child.vt(), VT_DISPATCH);
  IDispatch* object = child.get().pdispVal;
  Variant name;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object->Invoke(201, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, name.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name.get().bstrVal), u"alpha.child");
  VARIANT raw = child.release();
  EXPECT_EQ(raw.pdispVal->Release(), 0u);
}

TEST_F(DispatchTest, InterfaceArgumentsPassAndReturnIdentity) {
  Variant self(static_cast<IUnknown*>(widget_.get())), result;
  ASSERT_EQ(Call(212, DISPATCH_METHOD, {self.get()}, result.put()), S_OK);
  ASSERT_EQ(result.vt(), VT_UNKNOWN);
  EXPECT_EQ(result.get().punkVal, static_cast<IUnknown*>(widget_.get()));

  Variant number(LONG{3});
  EXPECT_EQ(Call(212, DISPATCH_METHOD, {number.get()}, result.put()), DISP_E_TYPEMISMATCH);
}

TEST_F(DispatchTest, InOutInterfaceReferencesAreReplacedAndReleased) {
  ComPtr<IWidget> beta;
  ASSERT_EQ(CreateWidget(u"beta", beta.put()), S_OK);
  IDispatch* slot = beta.detach();
  Variant result;
  ASSERT_EQ(Call(211, DISPATCH_METHOD, {ByRef(VT_DISPATCH, &slot)}, result.put()), S_OK);
  EXPECT_EQ(Text(result.get().bstrVal), u"beta");
  ASSERT_NE(slot, nullptr);
  BSTR name = nullptr;
  ComPtr<IWidget> adopted = com::Adopt(slot).as<IWidget>();
  adopted->get_Name(&name);
  EXPECT_EQ(Text(name), u"adopted");
  SysFreeString(name);

  // An empty reference goes in as null.
  IDispatch* empty = nullptr;
  Variant result2;
  ASSERT_EQ(Call(211, DISPATCH_METHOD, {ByRef(VT_DISPATCH, &empty)}, result2.put()), S_OK);
  EXPECT_EQ(Text(result2.get().bstrVal), u"(none)");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Release(), 0u);
}

TEST_F(DispatchTest, VariantAndEnumerationParameters) {
  Variant x = Str(u"x"), echoed;
  ASSERT_EQ(Call(207, DISPATCH_METHOD, {x.get()}, echoed.put()), S_OK);
  EXPECT_EQ(Text(echoed.get().bstrVal), u"x");

  Variant inner(LONG{3}), echoed2;
  ASSERT_EQ(Call(207, DISPATCH_METHOD, {ByRef(VT_VARIANT, inner.ptr())}, echoed2.put()), S_OK);
  ASSERT_EQ(echoed2.vt(), VT_I4);
  EXPECT_EQ(echoed2.get().lVal, 3);

  for (auto [color, painted] : {std::pair<Variant, LONG>{Variant(LONG{2}), 20}, {Str(u"4"), 40}}) {
    Variant result;
    ASSERT_EQ(Call(208, DISPATCH_METHOD, {color.get()}, result.put()), S_OK);
    EXPECT_EQ(result.get().lVal, painted);
  }
}

TEST_F(DispatchTest, OptionalAndDefaultParameters) {
  widget_->put_Count(3);
  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  Variant two = Str(u"2"), offset = Str(u"1.5");
  struct Case {
    std::vector<VARIANT> args;
    double expected;
  } cases[] = {{{two.get()}, 6.0}, {{two.get(), offset.get()}, 7.5}, {{two.get(), missing}, 6.0}};
  for (Case& c : cases) {
    Variant result;
    HRESULT hr = c.args.size() == 1 ? Call(209, DISPATCH_METHOD, {c.args[0]}, result.put())
                                    : Call(209, DISPATCH_METHOD, {c.args[0], c.args[1]}, result.put());
    ASSERT_EQ(hr, S_OK);
    EXPECT_DOUBLE_EQ(result.get().dblVal, c.expected);
  }
  Variant greeting;
  ASSERT_EQ(Call(210, DISPATCH_METHOD, {}, greeting.put()), S_OK);
  EXPECT_EQ(Text(greeting.get().bstrVal), u"Hello, World");
  Variant ann = Str(u"Ann"), greeting2;
  ASSERT_EQ(Call(210, DISPATCH_METHOD, {ann.get()}, greeting2.put()), S_OK);
  EXPECT_EQ(Text(greeting2.get().bstrVal), u"Hello, Ann");
  // A required parameter given as "missing".
  Variant result;
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {missing, two.get()}, result.put()), DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(DispatchTest, ResultsAreLeftAloneWhenNotWanted) {
  Variant one(LONG{1});
  EXPECT_EQ(Call(203, DISPATCH_METHOD, {one.get(), one.get()}, nullptr), S_OK);
  EXPECT_EQ(Call(201, DISPATCH_PROPERTYGET, {}, nullptr), S_OK);  // the BSTR is freed, not leaked
  EXPECT_EQ(Call(206, DISPATCH_PROPERTYGET, {}, nullptr), S_OK);  // the child is released
}

TEST_F(DispatchTest, StandardDispatchServesAnInterfaceDescription) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch()->GetTypeInfo(0, 0, info.put()), S_OK);
  ComPtr<IUnknown> standard;
  ASSERT_EQ(CreateStdDispatch(nullptr, widget_.get(), info.get(), standard.put()), S_OK);
  ComPtr<IDispatch> d = standard.as<IDispatch>();
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 2;
  args[1].vt = VT_I4;
  args[1].lVal = 40;
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  ASSERT_EQ(d->Invoke(203, IID_NULL, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result.get().lVal, 42);
  ComPtr<ITypeInfo> again;
  EXPECT_EQ(d->GetTypeInfo(1, 0, again.put()), DISP_E_BADINDEX);
  d.reset();
  EXPECT_EQ(standard.detach()->Release(), 0u);
}

TEST_F(DispatchTest, TheVtableAnswersWhatDispatchAnswers) {
  LONG sum = 0;
  ASSERT_EQ(widget_->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  Variant a(LONG{40}), b(LONG{2}), result;
  ASSERT_EQ(Call(203, DISPATCH_METHOD, {a.get(), b.get()}, result.put()), S_OK);
  EXPECT_EQ(result.get().lVal, sum);
}

}  // namespace
}  // namespace zarvo::testing
