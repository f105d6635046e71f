#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <string>

#include "registry/unique_key.h"
#include "support/temp_dir.h"

namespace zarvo::platform {
namespace {

using RegistryStoreTest = testing::RegistrySandbox;

constexpr std::uint32_t kCurrentUser = 0x80000001u;
constexpr std::uint32_t kLocalMachine = 0x80000002u;

bool KeyExists(HKEY root, const char* path) {
  registry::UniqueKey key;
  return RegOpenKeyExA(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void SetRaw(const char* path, const char* name, DWORD type, const void* data, DWORD size) {
  registry::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

TEST_F(RegistryStoreTest, WrittenTextReadsBackAndMissingValuesReadEmpty) {
  RegistryStore store;
  ASSERT_TRUE(store.OpenPath("Software\\Orvo\\{A}", true));
  store.WriteText("Creada por", "Ana");
  store.WriteText("Descripci\xF3n", "Conexi\xF3n principal");
  EXPECT_EQ(store.ReadText("Creada por"), "Ana");
  EXPECT_EQ(store.ReadText("Descripci\xF3n"), "Conexi\xF3n principal");
  EXPECT_EQ(store.ReadText("ConnectionString"), "");
}

TEST_F(RegistryStoreTest, ReadTextEndsAtTheFirstNulAndEmptyDataReadsEmpty) {
  SetRaw("Software\\Orvo\\{A}", "Creada por", REG_SZ, "Ana\0Oculto", 11);
  SetRaw("Software\\Orvo\\{A}", "Vacio", REG_BINARY, "", 0);
  RegistryStore store;
  ASSERT_TRUE(store.OpenPath("Software\\Orvo\\{A}", false));
  EXPECT_EQ(store.ReadText("Creada por"), "Ana");
  EXPECT_EQ(store.ReadText("Vacio"), "");
}

TEST_F(RegistryStoreTest, ValueOfAnotherTypeRaisesWithTheNameAsUtf8) {
  const DWORD number = 7;
  SetRaw("Software\\Orvo\\{A}", "Descripci\xF3n", REG_DWORD, &number, sizeof number);
  RegistryStore store;
  ASSERT_TRUE(store.OpenPath("Software\\Orvo\\{A}", false));
  try {
    store.ReadText("Descripci\xF3n");
    FAIL() << "a DWORD read as text";
  } catch (const ERegistryException& error) {
    EXPECT_EQ(error.message(), "Invalid data type for 'Descripción'");
  }
}

TEST_F(RegistryStoreTest, WithoutACurrentKeyReadsAndWritesFail) {
  RegistryStore store;
  EXPECT_FALSE(store.OpenPath("Software\\Missing", false));
  EXPECT_FALSE(store.has_current_key());
  try {
    store.WriteText("Creada por", "Ana");
    FAIL() << "a write without a key succeeded";
  } catch (const ERegistryException& error) {
    EXPECT_EQ(error.message(), "Failed to set data for 'Creada por'");
  }
  EXPECT_TRUE(store.ListSubkeys().empty());
}

TEST_F(RegistryStoreTest, PathsAreRelativeToTheCurrentKeyUnlessTheyStartWithABackslash) {
  RegistryStore store;
  ASSERT_TRUE(store.OpenPath("Software\\Orvo", true));
  EXPECT_EQ(store.current_path(), "Software\\Orvo");
  ASSERT_TRUE(store.OpenPath("Conexiones", true));
  EXPECT_EQ(store.current_path(), "Software\\Orvo\\Conexiones");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Orvo\\Conexiones"));
  ASSERT_TRUE(store.OpenPath("\\Software\\Otra", true));
  EXPECT_EQ(store.current_path(), "Software\\Otra");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Otra"));

  // A failed open keeps the current key.
  EXPECT_FALSE(store.OpenPath("Missing", false));
  EXPECT_EQ(store.current_path(), "Software\\Otra");
  store.ClosePath();
  EXPECT_EQ(store.current_path(), "");
  EXPECT_FALSE(store.has_current_key());
}

TEST_F(RegistryStoreTest, SelectRootChoosesTheHiveAndClosesTheCurrentKey) {
  RegistryStore store;
  store.SelectRoot(kLocalMachine);
  ASSERT_TRUE(store.OpenPath("Software\\Orvo", true));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Orvo"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Orvo"));
  store.SelectRoot(kLocalMachine);
  EXPECT_TRUE(store.has_current_key());
  store.SelectRoot(kCurrentUser);
  EXPECT_FALSE(store.has_current_key());
}

TEST_F(RegistryStoreTest, ARootThatNamesNoHiveOpensNothing) {
  RegistryStore store;
  store.SelectRoot(0x12345678u);
  EXPECT_FALSE(store.OpenPath("Software", true));
}

TEST_F(RegistryStoreTest, ListSubkeysGivesTheEnumerationOrder) {
  RegistryStore store;
  for (const char* name : {"\\Software\\Orvo\\{B}", "\\Software\\Orvo\\{A}", "\\Software\\Orvo\\{C}"}) {
    ASSERT_TRUE(store.OpenPath(name, true));
  }
  ASSERT_TRUE(store.OpenPath("\\Software\\Orvo", false));
  EXPECT_EQ(store.ListSubkeys(), (std::vector<std::string>{"{B}", "{A}", "{C}"}));
}

TEST_F(RegistryStoreTest, DeleteTreeRemovesTheSubtreeAndKeepsTheCurrentKey) {
  RegistryStore store;
  ASSERT_TRUE(store.OpenPath("\\Software\\Orvo\\{A}\\Sub\\Deeper", true));
  ASSERT_TRUE(store.OpenPath("\\Software\\Orvo\\{A}\\Other", true));
  ASSERT_TRUE(store.OpenPath("\\Software\\Orvo\\{B}", true));
  ASSERT_TRUE(store.OpenPath("\\Software\\Orvo", false));

  EXPECT_TRUE(store.DeleteTree("{A}"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Orvo\\{A}"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Orvo\\{B}"));
  EXPECT_EQ(store.current_path(), "Software\\Orvo");
  EXPECT_EQ(store.ListSubkeys(), std::vector<std::string>{"{B}"});

  EXPECT_FALSE(store.DeleteTree("{A}"));
  EXPECT_TRUE(store.DeleteTree("\\Software\\Orvo\\{B}"));
  EXPECT_TRUE(store.ListSubkeys().empty());
}

}  // namespace
}  // namespace zarvo::platform
