#include "platform/orvo_utilidades.h"

#include <gtest/gtest.h>

#include <set>

#include "com/initialization.h"
#include "errors/exception.h"
#include "platform/orvo_ado_utils.h"
#include "support/temp_dir.h"

namespace zarvo::platform {
namespace {

TEST(NewGuidStringTest, GivesDistinctUpperCaseRegistryFormIdentifiers) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::u16string id = NewGuidString();
    ASSERT_EQ(id.size(), 38u);
    EXPECT_EQ(id.front(), u'{');
    EXPECT_EQ(id.back(), u'}');
    for (size_t at : {9u, 14u, 19u, 24u}) EXPECT_EQ(id[at], u'-');
    for (char16_t c : id) EXPECT_FALSE(c >= u'a' && c <= u'z');
    EXPECT_TRUE(seen.insert(id).second);
  }
}

class CreateDatabaseObjectTest : public testing::RegistrySandbox {
 protected:
  com::ThreadInitialization com_;
};

TEST_F(CreateDatabaseObjectTest, AnUnregisteredClassGivesTheInstallationMessage) {
  const CLSID connection_class = {0x00000514, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
  try {
    CreateDatabaseObject(connection_class);
    FAIL() << "an unregistered class was created";
  } catch (const Exception& error) {
    EXPECT_EQ(error.message(), kDatabaseComponentMissingMessage);
  }
}

}  // namespace
}  // namespace zarvo::platform
