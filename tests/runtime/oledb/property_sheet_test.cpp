// IDBPromptInitialize::PromptDataSource and the "Data Link Properties"
// sheet, driven offscreen through the modal-dialog observer the way a user
// drives it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sheet_fixture.h"
#include "ui/modal.h"

namespace zarvo::oledb::testing {
namespace {

constexpr const char* kServerString =
    "Provider=PostgreSQL;Host=db.example;Port=5432;Database=sales;User ID=ana;Password=s3cret";

TEST_F(PropertySheet, TheSystemsRoadEditsTheStringOfTheGivenDataSource) {
  // GetDataSource on one DataLinks object, the prompt on a second one, the
  // answer read with the password: how the system composes a string.
  ComPtr<IDataInitialize> initialize = NewDataInitialize();
  const std::u16string initial = W(kServerString);
  IUnknown* data_source = nullptr;
  ASSERT_EQ(initialize->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, initial.c_str(), IID_IUnknown, &data_source),
            S_OK);
  IUnknown* const given = data_source;
  ComPtr<IUnknown> keep_given(given);  // to see that the sheet let its reference go

  HRESULT hr = Prompt(&data_source, [](QDialog* sheet) {
    EXPECT_EQ(sheet->windowTitle(), "Data Link Properties");
    auto* tabs = Child<QTabWidget>(sheet, "tabs");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Provider");
    EXPECT_EQ(tabs->tabText(1), "Connection");
    EXPECT_EQ(tabs->tabText(2), "All");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(Child<QListWidget>(sheet, "providerList")->currentRow(), 1);
    EXPECT_EQ(Field(sheet, "pgHost")->text(), "db.example");
    EXPECT_EQ(Field(sheet, "pgPort")->text(), "5432");
    EXPECT_EQ(Field(sheet, "pgDatabase")->text(), "sales");
    EXPECT_EQ(Field(sheet, "pgUser")->text(), "ana");
    EXPECT_EQ(Field(sheet, "pgPassword")->text(), "s3cret");
    EXPECT_EQ(Field(sheet, "pgPassword")->echoMode(), QLineEdit::Password);
    auto* buttons = Child<QDialogButtonBox>(sheet, "buttons");
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Help}) {
      EXPECT_NE(buttons->button(which), nullptr);
    }
    Retype(Field(sheet, "pgDatabase"), "archive");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  ASSERT_NE(data_source, nullptr);
  EXPECT_NE(data_source, given);
  EXPECT_EQ(FinalRelease(keep_given), 0u);

  LPOLESTR text = nullptr;
  ASSERT_EQ(initialize->GetInitializationString(data_source, 1, &text), S_OK);
  EXPECT_EQ(U(text), "Provider=PostgreSQL;Host=db.example;Port=5432;Database=archive;User ID=ana;Password=s3cret");
  CoTaskMemFree(text);
  EXPECT_EQ(data_source->Release(), 0u);
}

TEST_F(PropertySheet, WithoutADataSourceTheSheetStartsEmptyOnSqlite) {
  ComPtr<IUnknown> data_source;
  HRESULT hr = Prompt(data_source.put(), [](QDialog* sheet) {
    EXPECT_EQ(Child<QListWidget>(sheet, "providerList")->currentRow(), 0);
    EXPECT_EQ(Field(sheet, "sqliteDataSource")->text(), "");
    Retype(Field(sheet, "sqliteDataSource"), "/data/new.db");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=SQLite;Data Source=/data/new.db");
  EXPECT_EQ(FinalRelease(data_source), 0u);
}

TEST_F(PropertySheet, OkWithoutChangesKeepsTheStringAndNamesItsProvider) {
  const struct {
    const char* given;
    const char* answered;
  } cases[] = {
      {kServerString, kServerString},
      {"Provider=MSDASQL.1;DSN=books;UID=ana;PWD=x", "Provider=MSDASQL.1;DSN=books;UID=ana;PWD=x"},
      {"Data Source=/x.db;Mode=Read", "Provider=SQLite;Data Source=/x.db;Mode=Read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ComPtr<IUnknown> data_source = DataSourceFor(c.given);
    ASSERT_EQ(PromptOn(data_source, [](QDialog* sheet) { Press(sheet, QDialogButtonBox::Ok); }), S_OK);
    EXPECT_EQ(InitializationStringOf(data_source.get()), c.answered);
  }
}

TEST_F(PropertySheet, CancelEscAndTheCloseBoxLeaveTheArgumentAsItWas) {
  const std::vector<std::pair<const char*, std::function<void(QDialog*)>>> ways = {
      {"Cancel", [](QDialog* sheet) { Press(sheet, QDialogButtonBox::Cancel); }},
      {"Esc", [](QDialog* sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
      {"close box", [](QDialog* sheet) { sheet->close(); }},
  };
  for (const auto& [name, close] : ways) {
    SCOPED_TRACE(name);
    ComPtr<IUnknown> data_source = DataSourceFor(kServerString);
    IUnknown* const given = data_source.get();
    IUnknown* argument = given;
    HRESULT hr = Prompt(&argument, [&close = close](QDialog* sheet) {
      Retype(Field(sheet, "pgDatabase"), "changed");
      close(sheet);
    });
    EXPECT_EQ(hr, DB_E_CANCELED);
    EXPECT_EQ(argument, given);
    EXPECT_EQ(InitializationStringOf(given), kServerString);
    EXPECT_EQ(FinalRelease(data_source), 0u);  // the cancelled sheet took no reference and dropped none

    IUnknown* empty = nullptr;
    EXPECT_EQ(Prompt(&empty, [&close = close](QDialog* sheet) { close(sheet); }), DB_E_CANCELED);
    EXPECT_EQ(empty, nullptr);
  }
}

TEST_F(PropertySheet, OnlyThePropertySheetOptionIsServed) {
  const DBPROMPTOPTIONS refused[] = {
      DBPROMPTOPTIONS_NONE,
      DBPROMPTOPTIONS_WIZARDSHEET,
      DBPROMPTOPTIONS_PROPERTYSHEET | DBPROMPTOPTIONS_WIZARDSHEET,
      DBPROMPTOPTIONS_PROPERTYSHEET | DBPROMPTOPTIONS_BROWSEONLY,
      DBPROMPTOPTIONS_PROPERTYSHEET | DBPROMPTOPTIONS_DISABLE_PROVIDER_SELECTION,
      DBPROMPTOPTIONS_PROPERTYSHEET | 0x1000,
  };
  for (DBPROMPTOPTIONS options : refused) {
    SCOPED_TRACE(options);
    IUnknown* data_source = nullptr;
    EXPECT_EQ(Prompt(&data_source, {}, options), E_INVALIDARG);
    EXPECT_NE(LastErrorText().find("DBPROMPTOPTIONS_PROPERTYSHEET"), std::string::npos);
    EXPECT_EQ(data_source, nullptr);
  }
  EXPECT_EQ(sheets_shown_, 0);
  // The sheet has no "allow saving password" choice to disable.
  IUnknown* data_source = nullptr;
  EXPECT_EQ(Prompt(&data_source, [](QDialog* sheet) { sheet->reject(); },
                   DBPROMPTOPTIONS_PROPERTYSHEET | DBPROMPTOPTIONS_DISABLESAVEPASSWORD),
            DB_E_CANCELED);
  EXPECT_EQ(sheets_shown_, 1);
}

TEST_F(PropertySheet, BadArgumentsAreRefusedBeforeTheSheetShows) {
  ComPtr<IDBPromptInitialize> prompt = NewPromptInitialize();
  EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr,
                                     IID_IUnknown, nullptr),
            E_INVALIDARG);
  IUnknown* data_source = nullptr;
  EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 2, nullptr, nullptr,
                                     IID_IUnknown, &data_source),
            E_INVALIDARG);
  EXPECT_EQ(prompt->PromptDataSource(prompt.get(), nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr,
                                     IID_IUnknown, &data_source),
            CLASS_E_NOAGGREGATION);
  // An object of someone else's in the in/out argument is neither used nor released.
  ComPtr<IUnknown> foreign = prompt.as<IUnknown>();
  IUnknown* argument = foreign.get();
  EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr,
                                     IID_IUnknown, &argument),
            E_NOINTERFACE);
  EXPECT_EQ(argument, foreign.get());
  EXPECT_EQ(sheets_shown_, 0);
  // Filters are accepted: every provider here is a relational data source.
  DBSOURCETYPE types[] = {DBSOURCETYPE_DATASOURCE_TDP};
  drive_ = [](QDialog* sheet) { sheet->reject(); };
  EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 1, types, u"SQLite\0\0",
                                     IID_IUnknown, &data_source),
            DB_E_CANCELED);
  // An interface the data source does not answer: refused before the user
  // fills in a sheet whose result could not be handed out; the argument stays.
  const int shown = sheets_shown_;
  drive_ = [](QDialog* sheet) { Press(sheet, QDialogButtonBox::Ok); };
  EXPECT_EQ(prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr,
                                     IID_IDataInitialize, &data_source),
            E_NOINTERFACE);
  EXPECT_EQ(data_source, nullptr);
  EXPECT_EQ(sheets_shown_, shown);
}

TEST_F(PropertySheet, TheSheetIsTransientForItsOwnerWindow) {
  QWidget owner;
  owner.show();
  QWindow* parent = nullptr;
  IUnknown* data_source = nullptr;
  EXPECT_EQ(Prompt(
                &data_source,
                [&parent](QDialog* sheet) {
                  parent = sheet->windowHandle()->transientParent();
                  sheet->reject();
                },
                DBPROMPTOPTIONS_PROPERTYSHEET, ui::HandleFromWindowId(owner.winId())),
            DB_E_CANCELED);
  EXPECT_EQ(parent, owner.windowHandle());
}

TEST_F(PropertySheet, ChoosingAnotherProviderKeepsWhatItSharesAndDropsTheRest) {
  ComPtr<IUnknown> data_source = DataSourceFor(kServerString);
  HRESULT hr = PromptOn(data_source, [](QDialog* sheet) {
    Child<QListWidget>(sheet, "providerList")->setCurrentRow(2);
    EXPECT_TRUE(Child<QLabel>(sheet, "connectionTitle")->text().contains("ODBC"));
    EXPECT_EQ(Field(sheet, "odbcUser")->text(), "ana");
    EXPECT_EQ(Field(sheet, "odbcPassword")->text(), "s3cret");
    EXPECT_EQ(Field(sheet, "odbcDsn")->text(), "");
    Retype(Field(sheet, "odbcDsn"), "books");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=MSDASQL;User ID=ana;Password=s3cret;DSN=books");

  hr = PromptOn(data_source, [](QDialog* sheet) {
    Child<QListWidget>(sheet, "providerList")->setCurrentRow(0);
    Retype(Field(sheet, "sqliteDataSource"), "/data/a.db");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=SQLite;Data Source=/data/a.db");

  // The same key can name different things: SQLite's database file is no
  // PostgreSQL host (a path there would name a socket directory).
  hr = PromptOn(data_source, [](QDialog* sheet) {
    Child<QListWidget>(sheet, "providerList")->setCurrentRow(1);
    EXPECT_EQ(Field(sheet, "pgHost")->text(), "");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=PostgreSQL");
}

TEST_F(PropertySheet, ClearingAFieldRemovesItsSettingWhateverItsSpelling) {
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=PostgreSQL;Server=db;Initial Catalog=sales;PWD=x");
  HRESULT hr = PromptOn(data_source, [](QDialog* sheet) {
    EXPECT_EQ(Field(sheet, "pgHost")->text(), "db");
    EXPECT_EQ(Field(sheet, "pgDatabase")->text(), "sales");
    Retype(Field(sheet, "pgHost"), "db2");  // written under the string's own spelling
    Retype(Field(sheet, "pgPassword"), "");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=PostgreSQL;Server=db2;Initial Catalog=sales");
}

TEST_F(PropertySheet, TheAllTabShowsAndEditsEverySetting) {
  ComPtr<IUnknown> data_source = DataSourceFor(kServerString);
  HRESULT hr = PromptOn(data_source, [](QDialog* sheet) {
    EXPECT_EQ(AllRows(sheet), (std::vector<std::string>{"Provider=PostgreSQL", "Host=db.example", "Port=5432",
                                                         "Database=sales", "User ID=ana",
                                                         "Password=\u2022\u2022\u2022\u2022\u2022\u2022", "="}));
    EditCell(sheet, 1, 1, "db2.example");              // a value
    EXPECT_EQ(Field(sheet, "pgHost")->text(), "db2.example");
    // The password is edited in a password field and stays hidden.
    QTableWidget* table = AllTab(sheet);
    table->setCurrentCell(5, 1);
    table->editItem(table->item(5, 1));
    auto* editor = table->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    EXPECT_EQ(editor->text(), "s3cret");
    editor->selectAll();
    QTest::keyClicks(editor, "n3w");
    // Enter finishes the edit; it does not also close the sheet.
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(AllRows(sheet)[5], "Password=\u2022\u2022\u2022");
    EXPECT_EQ(Field(sheet, "pgPassword")->text(), "n3w");
    EditCell(sheet, 2, 0, "");                         // an emptied name removes Port
    EditCell(sheet, 5, 0, "sslmode");                  // the empty last row adds a setting
    EditCell(sheet, 5, 1, "require");
    EXPECT_EQ(AllRows(sheet).back(), "=");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()),
            "Provider=PostgreSQL;Host=db2.example;Database=sales;User ID=ana;Password=n3w;sslmode=require");
}

TEST_F(PropertySheet, AProviderTypedInTheAllTabIsChosenOnTheProviderTab) {
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=SQLite;Data Source=/a.db");
  HRESULT hr = PromptOn(data_source, [this](QDialog* sheet) {
    EditCell(sheet, 0, 1, "Oracle");
    EXPECT_EQ(Child<QListWidget>(sheet, "providerList")->currentRow(), -1);
    // OK refuses a provider the engine does not know, and the sheet stays.
    Press(sheet, QDialogButtonBox::Ok);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find("'Oracle' is not known"), std::string::npos) << boxes_[0];
    EditCell(sheet, 0, 1, "PostgreSQL");
    EXPECT_EQ(Child<QListWidget>(sheet, "providerList")->currentRow(), 1);
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=PostgreSQL;Data Source=/a.db");
}

TEST_F(PropertySheet, AStringWithAnUnknownProviderCannotReachTheSheet) {
  // GetDataSource refuses it, so the system's prompt opens empty instead.
  ComPtr<IDataInitialize> initialize = NewDataInitialize();
  IUnknown* data_source = nullptr;
  EXPECT_EQ(initialize->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, u"Provider=Oracle;Data Source=x", IID_IUnknown,
                                      &data_source),
            DB_E_BADINITSTRING);
  EXPECT_EQ(Prompt(&data_source, [](QDialog* sheet) {
              EXPECT_EQ(Child<QListWidget>(sheet, "providerList")->currentRow(), 0);
              sheet->reject();
            }),
            DB_E_CANCELED);
}

TEST_F(PropertySheet, TheDatabaseFileCanBeChosenInAFileDialog) {
  zarvo::testing::TempDir dir;
  const std::string chosen = (dir.path() / "chosen.db").string();
  std::fclose(std::fopen(chosen.c_str(), "w"));
  QString started_in;
  choose_file_ = [&](QFileDialog* files) {
    started_in = files->directory().absolutePath();
    files->selectFile(QString::fromStdString(chosen));
    static_cast<QDialog*>(files)->accept();  // as the Open button does
  };
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=SQLite;Data Source=" + (dir.path() / "old.db").string());
  HRESULT hr = PromptOn(data_source, [&](QDialog* sheet) {
    Child<QPushButton>(sheet, "sqliteDataSourceBrowse")->click();
    EXPECT_EQ(Field(sheet, "sqliteDataSource")->text().toStdString(), chosen);
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(started_in.toStdString(), dir.path().string());
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=SQLite;Data Source=" + chosen);

  // Cancelling the file dialog leaves the field as it was.
  choose_file_ = [](QFileDialog* files) { files->reject(); };
  hr = PromptOn(data_source, [&](QDialog* sheet) {
    Child<QPushButton>(sheet, "sqliteDataSourceBrowse")->click();
    EXPECT_EQ(Field(sheet, "sqliteDataSource")->text().toStdString(), chosen);
    sheet->reject();
  });
  EXPECT_EQ(hr, DB_E_CANCELED);
}

TEST_F(PropertySheet, ThePortTakesOnlyAPortNumber) {
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=PostgreSQL;Host=db");
  HRESULT hr = PromptOn(data_source, [](QDialog* sheet) {
    QLineEdit* port = Field(sheet, "pgPort");
    Retype(port, "54x3z2");
    EXPECT_EQ(port->text(), "5432");
    Retype(port, "99999");
    EXPECT_EQ(port->text(), "9999");
    Press(sheet, QDialogButtonBox::Ok);
  });
  ASSERT_EQ(hr, S_OK) << LastErrorText();
  EXPECT_EQ(InitializationStringOf(data_source.get()), "Provider=PostgreSQL;Host=db;Port=9999");
}

TEST_F(PropertySheet, EveryLabelWithAnAccessKeyLeadsToItsField) {
  IUnknown* data_source = nullptr;
  EXPECT_EQ(Prompt(&data_source, [](QDialog* sheet) {
              int with_key = 0;
              for (QLabel* label : sheet->findChildren<QLabel*>()) {
                if (!label->text().contains('&')) continue;
                ++with_key;
                EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();  // else the '&' shows
              }
              EXPECT_GE(with_key, 10);  // the fields of the three providers
              sheet->reject();
            }),
            DB_E_CANCELED);
}

TEST_F(PropertySheet, HelpExplainsTheTabsAndKeepsTheSheetOpen) {
  IUnknown* data_source = nullptr;
  EXPECT_EQ(Prompt(&data_source, [](QDialog* sheet) {
              Press(sheet, QDialogButtonBox::Help);
              EXPECT_TRUE(sheet->isVisible());
              sheet->reject();
            }),
            DB_E_CANCELED);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("Test Connection"), std::string::npos);
}

// A picture of the sheet for review: saved in ZARVO_SCREENSHOT_DIR when the
// caller names one, else in a temporary directory.
TEST_F(PropertySheet, APictureOfTheSheetCanBeTaken) {
  zarvo::testing::TempDir temp;
  const char* chosen = std::getenv("ZARVO_SCREENSHOT_DIR");
  const std::filesystem::path dir = chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen) : temp.path();
  ComPtr<IUnknown> data_source = DataSourceFor(kServerString);
  std::vector<std::filesystem::path> saved;
  EXPECT_EQ(PromptOn(data_source,
                   [&](QDialog* sheet) {
                     auto* tabs = Child<QTabWidget>(sheet, "tabs");
                     auto take = [&](const std::string& name) {
                       Settle();
                       const auto path = dir / ("data_link_properties_" + name + ".png");
                       EXPECT_TRUE(sheet->grab().save(QString::fromStdString(path.string())));
                       saved.push_back(path);
                     };
                     tabs->setCurrentIndex(0);
                     take("Provider");
                     tabs->setCurrentIndex(2);
                     take("All");
                     auto* providers = Child<QListWidget>(sheet, "providerList");
                     for (int row : {1, 2, 0}) {  // the given PostgreSQL first, before its settings go
                       providers->setCurrentRow(row);
                       tabs->setCurrentIndex(1);
                       take("Connection_" + providers->item(row)->data(Qt::UserRole).toString().toStdString());
                     }
                     sheet->reject();
                   }),
            DB_E_CANCELED);
  for (const auto& path : saved) {
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
    std::printf("screenshot: %s\n", path.c_str());
  }
}

struct ProbeRun {
  bool exited_normally = false;
  int status = -1;
  std::string output;
};

// Runs the probe program on the service's library in an environment of its
// own: `environment` is given to env(1), `mode` follows the library.
ProbeRun RunProbe(const std::string& environment, const std::string& mode = {}) {
  const std::string command = "env " + environment + " " + ZARVO_DATA_LINKS_PROBE + " " + ServiceLibraryPath() +
                              (mode.empty() ? "" : " " + mode) + " 2>&1";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exited_normally = WIFEXITED(status);
  run.status = run.exited_normally ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PropertySheetHost, WithoutADisplayThePromptFailsClearlyAndTheHostRuns) {
  const ProbeRun run = RunProbe("-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb");
  EXPECT_TRUE(run.exited_normally && run.status == 0) << run.output;
  EXPECT_NE(run.output.find("80004005"), std::string::npos) << run.output;
}

TEST(PropertySheetHost, TheServerLibraryCanBeUnloadedAfterItMadeTheApplicationObject) {
  // A host with no Qt of its own: the application object the sheet needs
  // lives on after the host lets the service's library go, and the process
  // still ends cleanly.
  const ProbeRun run = RunProbe("QT_QPA_PLATFORM=offscreen", "unload");
  EXPECT_TRUE(run.exited_normally && run.status == 0) << run.output;
  EXPECT_NE(run.output.find("unloaded"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace zarvo::oledb::testing
