// What a class object reads from the type library when the server library
// loads its classes, and the load failures of a class that cannot join.
#include <gtest/gtest.h>

#include "ZarvoFrameTest.h"
#include "automation/typelib.h"
#include "errors/exception.h"
#include "frame_classes.h"
#include "server/class_object.h"

// This test is a server of its own (the frame's sources are compiled in),
// with no classes of its own to load.
std::span<const zarvo::server::ServerClass> zarvo::server::ServerClasses() noexcept { return {}; }

namespace zarvo::server::testing {
namespace {

using com::ComPtr;

bool AnswersWidget(REFIID iid) noexcept { return iid == IID_IFrameWidget; }
bool AnswersNothing(REFIID) noexcept { return false; }
ComPtr<IUnknown> NeverConstructed(const ClassObject&, IUnknown*) { throw Exception("not constructed here"); }

inline constexpr CLSID kUnknownClass = com::ParseGuid("{0B4A8E52-6F0D-4C1B-9E57-2A3C4D5E6F71}");

class ClassObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = FrameTestServerPath();
    ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), lib_.put()), S_OK);
  }
  ComPtr<ITypeLib> lib_;
};

TEST_F(ClassObjectTest, ReadsTheClassDescriptionFromTheTypeLibrary) {
  const ServerClass entry{&CLSID_FrameWidget, "TFrameWidget", &AnswersWidget, &NeverConstructed};
  ClassObject object(entry, lib_.get(), u"ZarvoFrameTest");
  EXPECT_EQ(object.clsid(), CLSID_FrameWidget);
  EXPECT_EQ(object.class_name(), u"FrameWidget");
  EXPECT_EQ(object.description(), u"FrameWidget Object");
  EXPECT_EQ(object.prog_id(), u"ZarvoFrameTest.FrameWidget");
  EXPECT_EQ(object.dispatch_iid(), IID_IFrameWidget);
  EXPECT_EQ(object.error_source().interface_id, IID_IFrameWidget);
  EXPECT_TRUE(object.error_source().help_file.empty());
  ASSERT_TRUE(object.event_iid());
  EXPECT_EQ(*object.event_iid(), DIID_IFrameWidgetEvents);
  EXPECT_TRUE(object.show_errors());
}

TEST_F(ClassObjectTest, AClassThatCannotBeDescribedFailsTheLoad) {
  const struct {
    ServerClass entry;
    const char* message;
  } cases[] = {
      {{&kUnknownClass, "TNoSuchClass", &AnswersWidget, &NeverConstructed},
       "Type information missing for class TNoSuchClass"},
      {{&IID_IFrameWidget, "TNotAClass", &AnswersWidget, &NeverConstructed},
       "Type information missing for class TNotAClass"},
      {{&CLSID_FrameHollow, "THollow", &AnswersWidget, &NeverConstructed},
       "Incorrect type information for class THollow"},
      {{&CLSID_FrameWidget, "TWrongWidget", &AnswersNothing, &NeverConstructed},
       "Dispatch interface missing from class TWrongWidget"},
  };
  for (const auto& c : cases) {
    try {
      ClassObject object(c.entry, lib_.get(), u"ZarvoFrameTest");
      ADD_FAILURE() << c.message;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zarvo::server::testing
