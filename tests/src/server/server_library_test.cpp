// A server library built from the frame, driven the way clients drive it:
// through its entry points, class objects, vtables and IDispatch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZarvoFrameTest.h"
#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/coapi.h"
#include "com/initialization.h"
#include "frame_classes.h"
#include "support/temp_dir.h"
#include "test_objects.h"
#include "ui/modal.h"

// After the frame's headers: Qt's keyword macros would rename their members.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
}

namespace zarvo::server::testing {
namespace {

using ::testing::_;
using ::testing::Return;
using com::ComPtr;

std::u16string Text(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string GuidText(REFGUID guid) {
  char16_t text[39];
  StringFromGUID2(guid, text, 39);
  return Utf8(text);
}

// The error information the calling thread holds, taken.
struct PublishedError {
  bool present = false;
  std::u16string description;
  std::u16string source;
  IID iid{};
};
PublishedError TakeErrorInfo() {
  PublishedError out;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return out;
  out.present = true;
  BSTR text = nullptr;
  info->GetDescription(&text);
  out.description = Text(text);
  SysFreeString(text);
  info->GetSource(&text);
  out.source = Text(text);
  SysFreeString(text);
  info->GetGUID(&out.iid);
  return out;
}

class ServerLibraryTest : public ::zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override {
    ::zarvo::testing::RegistrySandbox::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "an object, class-object reference or lock was left behind";
    CoUninitialize();
    ::zarvo::testing::RegistrySandbox::TearDown();
  }

  ComPtr<IClassFactory> Factory(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
  }

  ComPtr<IFrameWidget> NewWidget() {
    ComPtr<IFrameWidget> widget;
    EXPECT_EQ(Factory(CLSID_FrameWidget)->CreateInstance(nullptr, IID_IFrameWidget, widget.put_void()), S_OK);
    return widget;
  }
};

TEST_F(ServerLibraryTest, ClassObjectsAnswerKnownClassesOnly) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(IID_IFrameWidget, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);

  for (const CLSID* clsid : {&CLSID_FrameWidget, &CLSID_FrameGadget}) {
    for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
      ComPtr<IUnknown> factory;
      EXPECT_EQ(DllGetClassObject(*clsid, *iid, factory.put_void()), S_OK);
      EXPECT_NE(factory.get(), nullptr);
    }
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*clsid, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(DllGetClassObject(CLSID_FrameWidget, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ServerLibraryTest, CanUnloadOnlyWithoutObjectsReferencesAndLocks) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory = Factory(CLSID_FrameWidget);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "class-object reference held";

  ComPtr<IFrameWidget> widget;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IFrameWidget, widget.put_void()), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "object and lock held";

  ExpectLastRelease(widget);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "lock held";

  ComPtr<IClassFactory> again = Factory(CLSID_FrameWidget);
  ASSERT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "class-object reference held";
  again.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ServerLibraryTest, AnUnlockWithoutALockDoesNotHideALiveObject) {
  ComPtr<IClassFactory> factory = Factory(CLSID_FrameWidget);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  ComPtr<IFrameWidget> widget = NewWidget();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "an object is alive";
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, ClassObjectCountsReferencesOnTheServer) {
  ComPtr<IClassFactory> factory = Factory(CLSID_FrameWidget);
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  ComPtr<IClassFactory> other = Factory(CLSID_FrameGadget);
  EXPECT_EQ(factory->AddRef(), 3u) << "one count for every class object of the server";
  EXPECT_EQ(factory->Release(), 2u);
}

// An outer object that owns an aggregated inner object.
class Outer final : public com::Implements<Outer, ITestThing> {
 public:
  int STDMETHODCALLTYPE Value() override { return 1; }
  ComPtr<IUnknown> inner;
};

TEST_F(ServerLibraryTest, CreateInstanceAggregatesOnlyForIUnknown) {
  ComPtr<IClassFactory> factory = Factory(CLSID_FrameWidget);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFrameWidget, nullptr), E_POINTER);

  ComPtr<Outer> outer = com::Make<Outer>();
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IFrameWidget, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory

  ASSERT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, outer->inner.put_void()), S_OK);
  // The inner object's interfaces count on the outer object and answer its
  // identity; its own IUnknown does not delegate.
  ComPtr<IFrameWidget> widget;
  ASSERT_EQ(outer->inner->QueryInterface(IID_IFrameWidget, widget.put_void()), S_OK);
  const ULONG outer_references = References(outer.get());
  widget->AddRef();
  EXPECT_EQ(References(outer.get()), outer_references + 1);
  widget->Release();
  ComPtr<ITestThing> thing;
  EXPECT_EQ(widget->QueryInterface(IID_ITestThing, thing.put_void()), S_OK);
  thing.reset();
  widget.reset();

  void* unknown = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestThing, &unknown), E_NOINTERFACE) << "the new object goes";
  EXPECT_EQ(unknown, nullptr);
  factory.reset();
  EXPECT_EQ(outer->inner.detach()->Release(), 0u);
  ExpectLastRelease(outer);
}

TEST_F(ServerLibraryTest, ObjectAnswersItsInterfacesAndNotItsEvents) {
  ComPtr<IFrameWidget> widget = NewWidget();
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IFrameWidget, &IID_ISupportErrorInfo,
                         &IID_IProvideClassInfo, &IID_IConnectionPointContainer}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(widget->QueryInterface(*iid, answer.put_void()), S_OK) << GuidText(*iid);
  }
  for (const IID* iid : {&DIID_IFrameWidgetEvents, &IID_IFrameGadget, &IID_IClassFactory}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(widget->QueryInterface(*iid, answer.put_void()), E_NOINTERFACE) << GuidText(*iid);
  }
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, SupportsErrorInfoForTheInterfacesItAnswers) {
  ComPtr<IFrameWidget> widget = NewWidget();
  ComPtr<ISupportErrorInfo> support = widget.as<ISupportErrorInfo>();
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFrameWidget), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IFrameGadget), S_FALSE);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(DIID_IFrameWidgetEvents), S_FALSE);
  support.reset();
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, TypeInformationOfTheDispatchInterfaceAndTheClass) {
  ComPtr<IFrameWidget> widget = NewWidget();
  UINT count = 0;
  EXPECT_EQ(widget->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(widget->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IFrameWidget);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  info->ReleaseTypeAttr(attr);

  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(widget->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
  EXPECT_EQ(none, nullptr);

  ComPtr<ITypeInfo> class_info;
  ASSERT_EQ(widget.as<IProvideClassInfo>()->GetClassInfo(class_info.put()), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(class_info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"FrameWidget");
  SysFreeString(name);
  info.reset();
  class_info.reset();
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, PropertiesThroughIDispatchIncludingPutByReference) {
  ComPtr<IFrameWidget> widget = NewWidget();
  LPOLESTR name = const_cast<LPOLESTR>(u"name");  // case-insensitive
  DISPID dispid = 0;
  ASSERT_EQ(widget->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), S_OK);
  EXPECT_EQ(dispid, DISPID_IFrameWidget_Name);

  for (WORD flags : {WORD{DISPATCH_PROPERTYPUT}, WORD{DISPATCH_PROPERTYPUTREF}}) {
    const std::u16string value = flags == DISPATCH_PROPERTYPUT ? u"uno" : u"dos";
    VARIANT argument{};
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocString(value.c_str());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    EXPECT_EQ(widget->Invoke(dispid, IID_NULL, 0, flags, &params, nullptr, nullptr, nullptr), S_OK) << flags;
    VariantClear(&argument);

    DISPPARAMS none{};
    VARIANT result{};
    ASSERT_EQ(widget->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(Text(result.bstrVal), value);
    VariantClear(&result);
  }
  DISPPARAMS none{};
  EXPECT_EQ(widget->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, FailuresThroughTheVtableCarryTheClassErrorInformation) {
  ComPtr<IFrameWidget> widget = NewWidget();
  BSTR message = SysAllocString(u"Falta la clave del registro");
  EXPECT_EQ(widget->Fail(message), E_UNEXPECTED);
  SysFreeString(message);
  PublishedError error = TakeErrorInfo();
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.description, u"Falta la clave del registro");
  EXPECT_EQ(error.source, u"ZarvoFrameTest.FrameWidget");
  EXPECT_EQ(error.iid, IID_IFrameWidget);

  // The object stays usable.
  BSTR name = nullptr;
  EXPECT_EQ(widget->get_Name(&name), S_OK);
  EXPECT_EQ(Text(name), u"");
  SysFreeString(name);
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, AFurtherDualInterfaceSharesTheClassDispatchAndErrorInformation) {
  ComPtr<IFrameWidget> widget = NewWidget();
  ComPtr<IFrameNotify> notify = widget.as<IFrameNotify>();
  EXPECT_EQ(widget.as<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IID_IFrameNotify), S_OK);

  EXPECT_EQ(notify->Touch(nullptr), E_UNEXPECTED);
  PublishedError error = TakeErrorInfo();
  EXPECT_EQ(error.description, u"Nadie tocó");
  EXPECT_EQ(error.iid, IID_IFrameWidget) << "the class's error-information interface";

  EXPECT_EQ(notify->Touch(widget.get()), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(notify->GetTypeInfo(0, 0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_IFrameWidget);
  info->ReleaseTypeAttr(attr);
  DISPPARAMS none{};
  VARIANT result{};
  ASSERT_EQ(notify->Invoke(DISPID_IFrameWidget_Name, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Text(result.bstrVal), u"touched");
  VariantClear(&result);
  info.reset();
  notify.reset();
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, FailedCallsKeepTheirOwnCodeWhenNegative) {
  const struct {
    HRESULT raised;
    HRESULT returned;
  } cases[] = {
      {E_ACCESSDENIED, E_ACCESSDENIED},
      {ZARVO_HR(0x800A0E7A), ZARVO_HR(0x800A0E7A)},
      {S_FALSE, E_UNEXPECTED},
  };
  ComPtr<IFrameWidget> widget = NewWidget();
  for (const auto& c : cases) {
    EXPECT_EQ(widget->FailWithCode(c.raised), c.returned) << std::hex << c.raised;
    PublishedError error = TakeErrorInfo();
    EXPECT_EQ(error.description, u"Component failure");
    EXPECT_EQ(error.source, u"ZarvoFrameTest.FrameWidget") << "the class's ProgID, not the component's source";
    EXPECT_EQ(error.iid, IID_IFrameWidget);
  }
  ExpectLastRelease(widget);
}

TEST_F(ServerLibraryTest, FailuresThroughIDispatchBecomeExceptionInformation) {
  ComPtr<IFrameWidget> widget = NewWidget();
  const struct {
    DISPID dispid;
    VARIANT argument;
    HRESULT scode;
    std::u16string description;
  } cases[] = {
      {DISPID_IFrameWidget_Fail, [] { VARIANT v{}; v.vt = VT_BSTR; v.bstrVal = SysAllocString(u"Sin conexión"); return v; }(),
       E_UNEXPECTED, u"Sin conexión"},
      {DISPID_IFrameWidget_FailWithCode, [] { VARIANT v{}; v.vt = VT_I4; v.lVal = E_ACCESSDENIED; return v; }(),
       E_ACCESSDENIED, u"Component failure"},
  };
  for (auto c : cases) {
    DISPPARAMS params{&c.argument, nullptr, 1, 0};
    EXCEPINFO exception{};
    EXPECT_EQ(widget->Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, c.scode);
    EXPECT_EQ(Text(exception.bstrDescription), c.description);
    EXPECT_EQ(Text(exception.bstrSource), u"ZarvoFrameTest.FrameWidget");
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    VariantClear(&c.argument);
    TakeErrorInfo();
  }
  ExpectLastRelease(widget);
}

class ConstructionFailureTest : public ServerLibraryTest {
 protected:
  void SetUp() override {
    ServerLibraryTest::SetUp();
    ui::SetModalDialogObserver([this](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      shown_.push_back(box->windowTitle() + "|" + box->text());
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
  }
  void TearDown() override {
    ui::SetModalDialogObserver({});
    FrameTestFailConstruction(nullptr);
    ServerLibraryTest::TearDown();
  }
  std::vector<QString> shown_;
};

TEST_F(ConstructionFailureTest, ShowsTheBoxAndFailsWithoutLeavingTheObject) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"No se pudo crear la conexión", "RER Error|No se pudo crear la conexión."},
      {"Clave incorrecta.", "RER Error|Clave incorrecta."},
      {"Error (5)", "RER Error|Error (5)"},
  };
  ComPtr<IClassFactory> factory = Factory(CLSID_FrameGadget);
  for (const auto& c : cases) {
    shown_.clear();
    FrameTestFailConstruction(c.message);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFrameGadget, &object), E_UNEXPECTED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], QString::fromUtf8(c.shown));
  }
  factory.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the object that failed to construct is gone";
}

// Connection points through the frame: each object has one, for its class's
// event interface.
class FrameEventsTest : public ServerLibraryTest {
 protected:
  void TearDown() override {
    if (widget_) ExpectLastRelease(widget_);
    for (auto& subscriber : subscribers_) ExpectLastRelease(subscriber);
    ServerLibraryTest::TearDown();
  }
  ComPtr<IConnectionPoint> Point() {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(widget_.as<IConnectionPointContainer>()->FindConnectionPoint(DIID_IFrameWidgetEvents, point.put()), S_OK);
    return point;
  }
  ComPtr<StrictSubscriber> NewSubscriber() {
    subscribers_.push_back(com::Make<StrictSubscriber>());
    subscribers_.back()->set_events_iid(DIID_IFrameWidgetEvents);
    return subscribers_.back();
  }
  ComPtr<IFrameWidget> widget_ = NewWidget();
  std::vector<ComPtr<StrictSubscriber>> subscribers_;
};

TEST_F(FrameEventsTest, FindsOnlyItsOwnClassEventInterface) {
  ComPtr<IConnectionPointContainer> container = widget_.as<IConnectionPointContainer>();
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(DIID_IFrameGadgetEvents, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  IID iid{};
  EXPECT_EQ(Point()->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_IFrameWidgetEvents);
}

TEST_F(FrameEventsTest, CookiesAreSlotsAndAreReused) {
  ComPtr<IConnectionPoint> point = Point();
  DWORD first = 0, second = 0, third = 0;
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &first), S_OK);
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &second), S_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(point->Unadvise(1), S_OK);
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &third), S_OK);
  EXPECT_EQ(third, 1u);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(3), CONNECT_E_NOCONNECTION);

  auto plain = com::Make<PlainObject>();
  DWORD cookie = 7;
  EXPECT_EQ(point->Advise(plain.get(), &cookie), E_NOINTERFACE);
  EXPECT_EQ(point->Unadvise(1), S_OK);
  EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(2), S_OK);
  ExpectLastRelease(plain);
}

TEST_F(FrameEventsTest, EventsReachEverySubscriberWithArgumentsInDeclaredOrder) {
  ComPtr<IConnectionPoint> point = Point();
  std::vector<ComPtr<StrictSubscriber>> joined = {NewSubscriber(), NewSubscriber(), NewSubscriber()};
  ::testing::InSequence order;
  const ReceivedEvent expected{DISPID_IFrameWidgetEvents_RecordNotify, {LONG{3}, LONG{7}}};
  EXPECT_CALL(*joined[0].get(), OnEvent(expected)).WillOnce(Return(S_OK));
  EXPECT_CALL(*joined[1].get(), OnEvent(expected)).WillOnce(Return(E_FAIL));
  EXPECT_CALL(*joined[2].get(), OnEvent(expected)).WillOnce(Return(S_OK));
  for (auto& subscriber : joined) {
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(subscriber.get(), &cookie), S_OK);
  }
  EXPECT_EQ(widget_->Notify(3, 7), S_OK) << "a failing subscriber is nothing to the event's cause";
  EXPECT_EQ(joined[0]->last_shape().flags, DISPATCH_METHOD);
  EXPECT_FALSE(joined[0]->last_shape().result_requested);
}

TEST_F(FrameEventsTest, EnumerationSkipsSubscribersThatLeft) {
  ComPtr<IConnectionPoint> point = Point();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &cookie), S_OK);
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &cookie), S_OK);
  ASSERT_EQ(point->Unadvise(1), S_OK);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA records[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(2, records, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(records[0].dwCookie, 2u);
  EXPECT_EQ(records[0].pUnk, static_cast<IUnknown*>(subscribers_[1].get()));
  records[0].pUnk->Release();
}

TEST_F(FrameEventsTest, WithoutSubscribersAnEventDoesNothing) { EXPECT_EQ(widget_->Notify(0, 0), S_OK); }

TEST_F(FrameEventsTest, SubscribersLeaveWithTheObject) {
  ComPtr<IConnectionPoint> point = Point();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(NewSubscriber().get(), &cookie), S_OK);
  point.reset();
  ExpectLastRelease(widget_);  // releases its subscriber; TearDown checks it is the test's last reference
}

TEST_F(ServerLibraryTest, RegistrationFailsWhenTheRegistryCannotBeWritten) {
  // A registry directory that is a file: no hive can be opened or made.
  const std::filesystem::path blocked = registry_dir() / "not-a-directory";
  std::ofstream(blocked) << "x";
  const std::string previous = std::getenv("ZARVO_REGISTRY_DIR");
  setenv("ZARVO_REGISTRY_DIR", blocked.c_str(), 1);
  EXPECT_EQ(DllRegisterServer(), E_FAIL);
  setenv("ZARVO_REGISTRY_DIR", previous.c_str(), 1);
}

// Registration as the regsvr tool does it, shown with the reg tool's export.
class ServerRegistrationTest : public ServerLibraryTest {
 protected:
  // The tools run without leak detection: unloading the window-system
  // runtime's Qt libraries (regsvr unloads the server library it
  // registered) leaves allocations of their static initialisation behind.
  // This process checks the server library's own leaks.
  static int Run(const std::string& command) {
    return std::system(("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + command).c_str());
  }
  static std::string Tool(const char* name) { return (::zarvo::testing::BuildDir() / "bin" / name).string(); }

  std::string Export(const std::string& key) {
    const std::filesystem::path file = registry_dir() / "export.reg";
    std::filesystem::remove(file);
    if (Run(Tool("reg") + " export '" + key + "' '" + file.string() + "' /y > /dev/null 2>&1") != 0) return "(missing)";
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ServerRegistrationTest, RegsvrWritesEveryClassAndTheTypeLibraryAndRemovesThem) {
  const std::string library = FrameTestServerPath();
  ASSERT_EQ(Run(Tool("regsvr") + " /s '" + library + "'"), 0);

  const struct {
    const CLSID* clsid;
    const char* name;
  } classes[] = {{&CLSID_FrameWidget, "FrameWidget"}, {&CLSID_FrameGadget, "FrameGadget"}};
  const std::string libid = GuidText(LIBID_ZarvoFrameTest);
  for (const auto& c : classes) {
    const std::string clsid = GuidText(*c.clsid);
    const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
    const std::string prog_id = std::string("ZarvoFrameTest.") + c.name;
    EXPECT_EQ(Export("HKCR\\CLSID\\" + clsid),
              "Windows Registry Editor Version 5.00\n\n"
              "[" + key + "]\n@=\"" + c.name + " Object\"\n\n"
              "[" + key + "\\InprocServer32]\n@=\"" + library + "\"\n\"ThreadingModel\"=\"Apartment\"\n\n"
              "[" + key + "\\ProgID]\n@=\"" + prog_id + "\"\n\n"
              "[" + key + "\\Version]\n@=\"1.0\"\n\n"
              "[" + key + "\\TypeLib]\n@=\"" + libid + "\"\n\n");
    EXPECT_EQ(Export("HKCR\\" + prog_id),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CLASSES_ROOT\\" + prog_id + "]\n@=\"" + c.name + " Object\"\n\n"
              "[HKEY_CLASSES_ROOT\\" + prog_id + "\\Clsid]\n@=\"" + clsid + "\"\n\n");
  }
  const std::string version_key = "HKEY_CLASSES_ROOT\\TypeLib\\" + libid + "\\1.0";
  const std::string library_dir = library.substr(0, library.rfind('/') + 1);
  EXPECT_EQ(Export("HKCR\\TypeLib\\" + libid + "\\1.0"),
            "Windows Registry Editor Version 5.00\n\n"
            "[" + version_key + "]\n@=\"Zarvo server frame test library\"\n\n"
            "[" + version_key + "\\0]\n\n"
            "[" + version_key + "\\0\\win32]\n@=\"" + library + "\"\n\n"
            "[" + version_key + "\\FLAGS]\n@=\"0\"\n\n"
            "[" + version_key + "\\HELPDIR]\n@=\"" + library_dir + "\"\n\n");

  // Registered: clients create by class identifier through the registry.
  ComPtr<IFrameWidget> widget;
  ASSERT_EQ(CoCreateInstance(CLSID_FrameWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IFrameWidget, widget.put_void()), S_OK);
  ExpectLastRelease(widget);

  ASSERT_EQ(Run(Tool("regsvr") + " /u /s '" + library + "'"), 0);
  for (const auto& c : classes) {
    EXPECT_EQ(Export("HKCR\\CLSID\\" + GuidText(*c.clsid)), "(missing)");
    EXPECT_EQ(Export(std::string("HKCR\\ZarvoFrameTest.") + c.name), "(missing)");
  }
  EXPECT_EQ(Export("HKCR\\TypeLib\\" + libid), "(missing)");
}

}  // namespace
}  // namespace zarvo::server::testing
