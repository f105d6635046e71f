// The manager's activation, lookup, deactivation and Delete.
#include <gtest/gtest.h>

#include "com/coapi.h"
#include "manager_fixture.h"

namespace zarvo::connection::testing {
namespace {

constexpr char kRegistryInfo[] =
    "Necesita especificar la raiz y llave del registro en donde se va a grabar y/o cargar la información de la "
    "conexión";
constexpr char kNotActive[] = "Es necesario que active el manager para que pueda realizar esta acción";
constexpr char kQuestion[] = "Orvo Corp: Hay conexiones abiertas, ¿desea desactivar el manager de cualquier modo?";

constexpr char kA[] = "{A0000000-0000-4000-8000-00000000000A}";
constexpr char kB[] = "{B0000000-0000-4000-8000-00000000000B}";
constexpr char kC[] = "{C0000000-0000-4000-8000-00000000000C}";

TEST_F(ManagerTest, ActivationLoadsEveryRecordInEnumerationOrderThenRaisesActivated) {
  StoreRecord(kB, "segunda");
  StoreRecord(kA, "primera");
  StoreRecord(kC, "tercera");
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_EQ(log_, (EventLog{"mgr:201(0)(0)", "mgr:201(0)(1)", "mgr:201(0)(2)", "mgr:202"}));
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(GuidOf(Item(0).get()), kB);
  EXPECT_EQ(GuidOf(Item(1).get()), kA);
  EXPECT_EQ(GuidOf(Item(2).get()), kC);
  Bstr description;
  ASSERT_EQ(Item(1)->get_Description(description.put()), S_OK);
  EXPECT_EQ(description.view(), u"primera");

  // Twice true loads once; Load while active reloads without Activated.
  log_.clear();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(manager_->Load(), S_OK);
  EXPECT_EQ(log_, (EventLog{"mgr:201(0)(0)", "mgr:201(0)(1)", "mgr:201(0)(2)"}));

  log_.clear();
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(log_, EventLog{"mgr:203"});
  EXPECT_EQ(Count(), 0);
}

TEST_F(ManagerTest, EmptyAndMissingKeyPathsActivateWithNoConnections) {
  for (const char* key_path : {"Software\\Orvo\\Missing", "Software\\Orvo\\Empty"}) {
    SCOPED_TRACE(key_path);
    ASSERT_EQ(RunTool("reg add 'HKCU\\Software\\Orvo\\Empty' /f", nullptr), 0);
    MakeManager(true, key_path);
    ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    EXPECT_EQ(log_, EventLog{"mgr:202"});
    EXPECT_EQ(Count(), 0);
    ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
    EXPECT_EQ(FinalRelease(manager_), 0u);
    EXPECT_EQ(FinalRelease(subscriber_), 0u);
    log_.clear();
  }
}

TEST_F(ManagerTest, ActivationWithoutALocationFailsAndLeavesTheManagerActive) {
  struct Case {
    const char* what;
    automation::Variant root;
    std::u16string key_path;
  };
  const Case cases[] = {
      {"nothing set", automation::Variant(), u""},
      {"root 0", automation::Variant(LONG{0}), u"Software\\Orvo"},
      {"blank key path", automation::Variant(static_cast<LONG>(0x80000001u)), u" \t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeManager(false);
    ASSERT_EQ(manager_->put_RootKey(c.root.get()), S_OK);
    ASSERT_EQ(manager_->put_RegistryKey(Bstr(c.key_path).get()), S_OK);
    EXPECT_EQ(manager_->put_Active(VARIANT_TRUE), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), kRegistryInfo);
    EXPECT_EQ(Active(), VARIANT_TRUE);
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(log_.empty());
    ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
    EXPECT_EQ(FinalRelease(manager_), 0u);
    EXPECT_EQ(FinalRelease(subscriber_), 0u);
    log_.clear();
  }
}

TEST_F(ManagerTest, ARecordThatFailsToLoadStopsActivationAfterTheEarlierOnes) {
  StoreRecord(kA);
  StoreRecord(kB);
  StoreRecord(kC);
  // The second record's connection string is not protected text.
  ASSERT_EQ(RunTool(std::string("reg add 'HKCU\\") + kKeyPath + "\\" + kB + "' /v ConnectionString /d '@@' /f",
                    nullptr),
            0);
  MakeManager();
  EXPECT_EQ(manager_->put_Active(VARIANT_TRUE), E_UNEXPECTED);
  EXPECT_EQ(LastErrorText(), "ERROR!!, tipo de datos incorrecto, el registro se cargó incorrectamente");
  EXPECT_EQ(log_, EventLog{"mgr:201(0)(0)"});
  EXPECT_EQ(Active(), VARIANT_TRUE);
  EXPECT_EQ(Count(), 1);
}

TEST_F(ManagerTest, ActivationFailsWhenTheConnectionClassIsNotRegistered) {
  StoreRecord(kA);
  MakeManager();
  // The manager's class stays; the connection's goes, as a broken
  // installation would leave it.
  ASSERT_EQ(RunTool("reg delete 'HKLM\\Software\\Classes\\CLSID\\{429C2821-BAD4-4C4B-B726-D7492B65579F}' /f",
                    nullptr),
            0);
  EXPECT_EQ(manager_->put_Active(VARIANT_TRUE), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ManagerTest, RecordsWrittenByTheToolsLoad) {
  std::string protected_text;
  ASSERT_EQ(RunTool("zarvo encrypt", &protected_text, "Provider=SQLite;Data Source=/importada.db"), 0);
  while (!protected_text.empty() && protected_text.back() == '\n') protected_text.pop_back();
  const std::string file = (registry_dir() / "records.reg").string();
  FILE* out = fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fprintf(out,
          "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orvo\\Conexiones\\%s]\r\n"
          "\"Creada por\"=\"Importador\"\r\n\"ConnectionString\"=\"%s\"\r\n",
          kA, protected_text.c_str());
  fclose(out);
  ASSERT_EQ(RunTool("reg import '" + file + "'", nullptr), 0);
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  ASSERT_EQ(Count(), 1);
  Bstr text;
  ASSERT_EQ(Item(0)->get_ConnectionString(text.put()), S_OK);
  EXPECT_EQ(text.view(), u"Provider=SQLite;Data Source=/importada.db");
}

TEST_F(ManagerTest, ActiveKeepsTheValueStoredAndChangesOfLocationWaitForTheNextLoad) {
  StoreRecord(kA);
  StoreRecord(kB, "otra", "Software\\Orvo\\Otras");
  MakeManager();
  ASSERT_EQ(manager_->put_Active(static_cast<VARIANT_BOOL>(1)), S_OK) << LastErrorText();
  EXPECT_EQ(Active(), 1);
  ASSERT_EQ(manager_->put_RegistryKey(Bstr(u"Software\\Orvo\\Otras").get()), S_OK);
  EXPECT_EQ(GuidOf(Item(0).get()), kA);
  ASSERT_EQ(manager_->Load(), S_OK);
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(GuidOf(Item(0).get()), kB);
}

TEST_F(ManagerTest, ItemsAndItemByNameFollowIndexAndExactIdentifier) {
  StoreRecord(kA);
  StoreRecord(kB);
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  ComPtr<IOrvoConnection> item;
  for (LONG index : {2L, -1L}) {
    EXPECT_EQ(manager_->get_Items(index, item.put()), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), "List index out of bounds (" + std::to_string(index) + ")");
    EXPECT_FALSE(item);
  }
  ASSERT_EQ(manager_->get_ItemByName(Bstr(Wide(kB)).get(), item.put()), S_OK);
  EXPECT_EQ(item.get(), Item(1).get());
  item.reset();
  std::string lower = kB;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(manager_->get_ItemByName(Bstr(Wide(lower)).get(), item.put()), S_OK);
  EXPECT_FALSE(item);

  // Two entries with one identifier: the lower index answers.
  ASSERT_EQ(Item(1)->put_GUID(Bstr(Wide(kA)).get()), S_OK);
  ASSERT_EQ(manager_->get_ItemByName(Bstr(Wide(kA)).get(), item.put()), S_OK);
  EXPECT_EQ(item.get(), Item(0).get());
}

class ManagerDeactivationTest : public ManagerTest {
 protected:
  void OpenFirst() {
    StoreRecord(kA, "d", kKeyPath,
                "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (registry_dir() / "open.db").string());
    StoreRecord(kB);
    MakeManager();
    ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    ASSERT_EQ(Item(0)->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    log_.clear();
  }
};

TEST_F(ManagerDeactivationTest, AnsweringNoLeavesEverythingOpen) {
  OpenFirst();
  AnswerQuestions(false);
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(questions_, std::vector<std::string>{kQuestion});
  EXPECT_EQ(Active(), VARIANT_TRUE);
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(log_.empty());
  AnswerQuestions(true);
}

TEST_F(ManagerDeactivationTest, AnsweringYesClosesAndEmptiesTheList) {
  OpenFirst();
  AnswerQuestions(true);
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(Active(), VARIANT_FALSE);
  EXPECT_EQ(Count(), 0);
  // The open connection closes on its way out; the list reads empty by then.
  EXPECT_EQ(log_, (EventLog{"mgr:209(-1)", "mgr:203"}));
}

TEST_F(ManagerDeactivationTest, NothingOpenAsksNothing) {
  StoreRecord(kA);
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK);
  AnswerQuestions(false);
  ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Count(), 0);
}

class ManagerDeleteTest : public ManagerTest {
 protected:
  void ActivateOverThree(const std::string& key_path = kKeyPath) {
    StoreRecord(kA, "a", key_path);
    StoreRecord(kB, "b", key_path);
    StoreRecord(kC, "c", key_path);
    MakeManager(true, key_path);
    ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
    log_.clear();
  }
  bool Delete(LONG index, HRESULT expected = S_OK) {
    VARIANT_BOOL deleted = VARIANT_TRUE;
    EXPECT_EQ(manager_->Delete(index, &deleted), expected) << LastErrorText();
    return deleted == VARIANT_TRUE;
  }
  bool RecordExists(const std::string& guid, const std::string& key_path = kKeyPath) {
    return RunTool("reg query 'HKCU\\" + key_path + "\\" + guid + "'", nullptr) == 0;
  }
};

TEST_F(ManagerDeleteTest, DeletingEntryOneOfThreeRemovesItsSubtree) {
  ActivateOverThree();
  ASSERT_EQ(RunTool(std::string("reg add 'HKCU\\") + kKeyPath + "\\" + kB + "\\Extra\\Deeper' /f", nullptr), 0);
  EXPECT_TRUE(Delete(1));
  EXPECT_EQ(log_, EventLog{"mgr:201(4)(1)"});
  EXPECT_FALSE(RecordExists(kB));
  EXPECT_TRUE(RecordExists(kA));
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(GuidOf(Item(1).get()), kC);
}

TEST_F(ManagerDeleteTest, OutOfRangeIndexesAnswerFalseAndChangeNothing) {
  ActivateOverThree();
  for (LONG index : {-1L, 3L, 100L}) EXPECT_FALSE(Delete(index));
  EXPECT_EQ(Count(), 3);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ManagerDeleteTest, AnInactiveManagerRefusesBeforeAnyOtherCheck) {
  MakeManager(false);
  for (LONG index : {0L, -1L}) {
    EXPECT_FALSE(Delete(index, E_UNEXPECTED));
    EXPECT_EQ(LastErrorText(), kNotActive);
  }
  VARIANT_BOOL added = VARIANT_TRUE;
  EXPECT_EQ(manager_->New(0, &added), E_UNEXPECTED);
  EXPECT_EQ(LastErrorText(), kNotActive);
}

TEST_F(ManagerDeleteTest, AnOpenConnectionIsNotDeleted) {
  StoreRecord(kA, "d", kKeyPath,
              "Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + (registry_dir() / "open.db").string());
  MakeManager();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Item(0)->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_FALSE(Delete(0, E_UNEXPECTED));
  EXPECT_EQ(LastErrorText(),
            "No se puede borrar el registro de la conexión cuando está se encuentra conectada con la base de datos");
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(RecordExists(kA));
  ASSERT_EQ(Item(0)->put_Active(VARIANT_FALSE), S_OK);
}

TEST_F(ManagerDeleteTest, AKeyRemovedBeforehandAnswersFalseAndStillLeavesTheList) {
  ActivateOverThree();
  ASSERT_EQ(RunTool(std::string("reg delete 'HKCU\\") + kKeyPath + "\\" + kA + "' /f", nullptr), 0);
  EXPECT_FALSE(Delete(0));
  EXPECT_EQ(log_, EventLog{"mgr:201(4)(0)"});
  EXPECT_EQ(Count(), 2);
}

TEST_F(ManagerDeleteTest, AKeyPathWithALeadingBackslashIsTakenFromTheRoot) {
  ActivateOverThree("\\Software\\Orvo\\Raiz");
  EXPECT_TRUE(Delete(2));
  EXPECT_FALSE(RecordExists(kC, "Software\\Orvo\\Raiz"));
  EXPECT_TRUE(RecordExists(kA, "Software\\Orvo\\Raiz"));
}

TEST_F(ManagerDeleteTest, APathWithAnEmptyComponentDeletesNothingInTheRegistry) {
  ActivateOverThree();
  // Entry 0 loses its identifier: its path would be the key path itself.
  ASSERT_EQ(Item(0)->put_GUID(Bstr(u"").get()), S_OK);
  EXPECT_FALSE(Delete(0));
  EXPECT_EQ(log_, EventLog{"mgr:201(4)(0)"});
  EXPECT_TRUE(RecordExists(kA));
  EXPECT_TRUE(RecordExists(kB));
  // An empty component inside the key path.
  ASSERT_EQ(Item(0)->put_RegistryKey(Bstr(u"Software\\\\Orvo").get()), S_OK);
  EXPECT_FALSE(Delete(0));
  EXPECT_TRUE(RecordExists(kB));
  // An empty key path: joined with the identifier it would name a key right
  // below the root, here one that is not a record at all.
  ASSERT_EQ(RunTool("reg add 'HKCU\\Intocable\\Dentro' /f", nullptr), 0);
  ASSERT_EQ(Item(0)->put_RegistryKey(Bstr(u"").get()), S_OK);
  ASSERT_EQ(Item(0)->put_GUID(Bstr(u"Intocable").get()), S_OK);
  EXPECT_FALSE(Delete(0));
  EXPECT_EQ(RunTool("reg query 'HKCU\\Intocable\\Dentro'", nullptr), 0);
  EXPECT_TRUE(RecordExists(kC));
  // A client deleting entry 0 until Count is 0 ends.
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace zarvo::connection::testing
