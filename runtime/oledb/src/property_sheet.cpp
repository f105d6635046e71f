#include "property_sheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ado/engine/session.h"
#include "text/code_page.h"
#include "ui/message_box.h"
#include "ui/modal.h"

namespace zarvo::oledb {

namespace {

using ado::engine::ConnectionString;
using ado::engine::EqualsIgnoreCase;

// One field of the Connection tab: the keys it stands for (the first is the
// one written when the string has none of them) and whether it is secret.
enum class FieldKind { Text, Secret, Port, File };

struct FieldEntry {
  const char* object_name;
  const char* label;
  std::vector<std::string_view> keys;
  FieldKind kind = FieldKind::Text;
};

// One provider the sheet offers: the engine's name for it, the Provider=
// value written when the user picks it, and its fields.
struct ProviderEntry {
  std::string_view engine_name;
  const char* provider_value;
  const char* title;
  const char* description;
  std::vector<FieldEntry> fields;
};

const std::array<ProviderEntry, 3>& Providers() {
  const std::vector<std::string_view> kUserKeys = {"User ID", "UID", "User"};
  const std::vector<std::string_view> kPasswordKeys = {"Password", "PWD"};
  static const std::array<ProviderEntry, 3> providers = {{
      {"SQLite", "SQLite", "SQLite", "An embedded database in one file on this computer.",
       {{"sqliteDataSource", "Database &file:", {"Data Source"}, FieldKind::File}}},
      {"PostgreSQL", "PostgreSQL", "PostgreSQL", "A PostgreSQL server, through libpq.",
       {{"pgHost", "&Host:", {"Host", "Server", "Data Source"}},
        {"pgPort", "P&ort:", {"Port"}, FieldKind::Port},
        {"pgDatabase", "&Database:", {"Database", "Initial Catalog"}},
        {"pgUser", "&User name:", kUserKeys},
        {"pgPassword", "&Password:", kPasswordKeys, FieldKind::Secret}}},
      {"ODBC", "MSDASQL", "ODBC", "Any ODBC data source, through the unixODBC driver manager.",
       {{"odbcDsn", "Data source &name (DSN):", {"DSN"}},
        {"odbcDriver", "Or d&river:", {"Driver"}},
        {"odbcUser", "&User name:", kUserKeys},
        {"odbcPassword", "&Password:", kPasswordKeys, FieldKind::Secret}}},
  }};
  return providers;
}

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
std::string U(const QString& text) { return text.toStdString(); }

bool Contains(const std::vector<std::string_view>& keys, std::string_view key) {
  for (std::string_view k : keys) {
    if (EqualsIgnoreCase(k, key)) return true;
  }
  return false;
}

// The value of the first of `keys` the string has.
std::string FirstValue(const ConnectionString& settings, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    if (auto value = settings.Get(key)) return *value;
  }
  return {};
}

// The index in Providers() of the provider `settings` names, or -1 when the
// engine does not know it.
int ProviderIndex(const ConnectionString& settings) {
  const ado::engine::Driver* driver = ado::engine::FindDriver(settings.Get("Provider").value_or(""));
  if (driver == nullptr) return -1;
  for (std::size_t i = 0; i < Providers().size(); ++i) {
    if (Providers()[i].engine_name == driver->name()) return static_cast<int>(i);
  }
  return -1;
}

// Port numbers: digits only, at most 65535. (QIntValidator lets a user type
// any number with as many digits as its top, 99999 among them.)
class PortValidator final : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    if (input.size() > 5) return Invalid;
    for (QChar c : input) {
      if (!c.isDigit() || c.unicode() > '9') return Invalid;
    }
    const int value = input.toInt();
    if (value > 65535) return Invalid;
    return value == 0 ? Intermediate : Acceptable;
  }
};

constexpr int kRealValueRole = Qt::UserRole + 1;

// Values of password keys in the All tab: shown as bullets, edited in a
// password field; the value itself lives in kRealValueRole.
class SecretDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* editor = new QLineEdit(parent);
    editor->setEchoMode(QLineEdit::Password);
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QLineEdit*>(editor)->setText(index.data(kRealValueRole).toString());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    const QString value = static_cast<QLineEdit*>(editor)->text();
    model->setData(index, value, kRealValueRole);
    model->setData(index, Masked(value), Qt::DisplayRole);
  }

  static QString Masked(const QString& value) { return QString(value.size(), QChar(0x2022)); }
};

// The All tab's table, which can say whether a cell editor is open.
class SettingsTable final : public QTableWidget {
 public:
  SettingsTable() : QTableWidget(0, 2) {}
  bool editing() const { return state() == QAbstractItemView::EditingState; }
};

class DataLinkSheet final : public QDialog {
 public:
  explicit DataLinkSheet(const ConnectionString& initial) : settings_(WithProviderFirst(initial)) {
    setObjectName("dataLinkProperties");
    setWindowTitle("Data Link Properties");
    setModal(true);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    tabs_->addTab(BuildProviderTab(), "Provider");
    tabs_->addTab(BuildConnectionTab(), "Connection");
    tabs_->addTab(BuildAllTab(), "All");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->setObjectName("buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { ShowHelp(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);

    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
      if (index == 2) FillAllTab();
    });

    // A string whose provider the engine does not know opens on the All tab
    // with no provider chosen, so the user sees what is there.
    current_ = ProviderIndex(settings_);
    {
      QSignalBlocker block(provider_list_);
      provider_list_->setCurrentRow(current_);
    }
    ShowProviderFields();
    FillAllTab();
    tabs_->setCurrentIndex(current_ < 0 ? 2 : 1);
    resize(440, 480);
  }

  const ConnectionString& settings() const { return settings_; }

 private:
  // Provider= present and first, as the sheet always writes it; a string
  // without one means the engine's default provider.
  static ConnectionString WithProviderFirst(const ConnectionString& initial) {
    std::string key = "Provider";
    std::string value = Providers()[0].provider_value;
    for (const auto& entry : initial.entries()) {
      if (EqualsIgnoreCase(entry.key, "Provider")) {
        key = entry.key;  // the caller's spelling
        value = entry.value;
      }
    }
    ConnectionString ordered;
    ordered.Set(key, value);
    for (const auto& entry : initial.entries()) {
      if (!EqualsIgnoreCase(entry.key, "Provider")) ordered.Set(entry.key, entry.value);
    }
    return ordered;
  }

  QWidget* BuildProviderTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Select the data you want to connect to:"));
    provider_list_ = new QListWidget;
    provider_list_->setObjectName("providerList");
    for (const ProviderEntry& provider : Providers()) {
      auto* item = new QListWidgetItem(QString("%1 \u2014 %2").arg(provider.title, provider.description));
      item->setData(Qt::UserRole, QString(provider.title));
      provider_list_->addItem(item);
    }
    layout->addWidget(provider_list_);
    connect(provider_list_, &QListWidget::currentRowChanged, this, [this](int row) { ChooseProvider(row); });
    return page;
  }

  QWidget* BuildConnectionTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    connection_title_ = new QLabel;
    connection_title_->setObjectName("connectionTitle");
    connection_title_->setWordWrap(true);
    layout->addWidget(connection_title_);
    fields_stack_ = new QStackedWidget;
    for (const ProviderEntry& provider : Providers()) {
      auto* fields = new QWidget;
      auto* form = new QFormLayout(fields);
      for (const FieldEntry& field : provider.fields) {
        auto* edit = new QLineEdit;
        edit->setObjectName(field.object_name);
        if (field.kind == FieldKind::Secret) edit->setEchoMode(QLineEdit::Password);
        if (field.kind == FieldKind::Port) edit->setValidator(new PortValidator(edit));
        if (field.kind == FieldKind::File) {
          auto* row = new QHBoxLayout;
          row->addWidget(edit);
          auto* browse = new QPushButton("...");
          browse->setObjectName(QString(field.object_name) + "Browse");
          browse->setAutoDefault(false);
          browse->setToolTip("Choose the database file");
          browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(browse->text()) + 24);
          connect(browse, &QPushButton::clicked, this, [this, edit, &field] { ChooseFile(field, edit); });
          row->addWidget(browse);
          // A label for a row that is a layout takes its buddy by hand, or
          // its '&' shows instead of underlining the access key.
          auto* label = new QLabel(field.label);
          label->setBuddy(edit);
          form->addRow(label, row);
        } else {
          form->addRow(field.label, edit);
        }
        connect(edit, &QLineEdit::textEdited, this, [this, &field](const QString& text) { SetField(field, text); });
        field_edits_.push_back({&field, edit});
      }
      fields_stack_->addWidget(fields);
    }
    layout->addWidget(fields_stack_);
    layout->addStretch(1);
    auto* test_row = new QHBoxLayout;
    test_row->addStretch(1);
    auto* test = new QPushButton("&Test Connection");
    test->setObjectName("testConnection");
    test->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, [this] { TestConnection(); });
    test_row->addWidget(test);
    layout->addLayout(test_row);
    return page;
  }

  QWidget* BuildAllTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("These are the settings of the connection. To change a value, double-click it;\n"
                                 "to add a setting, type its name in the empty last row."));
    all_table_ = new SettingsTable;
    all_table_->setObjectName("allTable");
    all_table_->setHorizontalHeaderLabels({"Name", "Value"});
    all_table_->horizontalHeader()->setStretchLastSection(true);
    all_table_->verticalHeader()->setVisible(false);
    all_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(all_table_);
    connect(all_table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { AllItemChanged(item); });
    return page;
  }

  // The user picked another provider: its Provider= value replaces the old
  // one, and the settings of the old provider's fields that the new one
  // does not have are dropped (an engine refuses keys it does not know). A
  // field is shared when both name it first by the same key: a synonym is
  // no proof (SQLite's "Data Source" is a file, PostgreSQL's a host).
  void ChooseProvider(int row) {
    if (row < 0 || row == current_) return;
    const ProviderEntry& chosen = Providers()[static_cast<std::size_t>(row)];
    if (current_ >= 0) {
      for (const FieldEntry& old_field : Providers()[static_cast<std::size_t>(current_)].fields) {
        bool kept = false;
        for (const FieldEntry& new_field : chosen.fields) {
          kept = kept || EqualsIgnoreCase(new_field.keys.front(), old_field.keys.front());
        }
        if (kept) continue;
        for (std::string_view key : old_field.keys) {
          while (settings_.Remove(key)) {
          }
        }
      }
    }
    settings_.Set(KeySpelling({"Provider"}), chosen.provider_value);
    current_ = row;
    ShowProviderFields();
    FillAllTab();
  }

  // The spelling of the first of `keys` the string has, else the first key.
  std::string KeySpelling(const std::vector<std::string_view>& keys) const {
    for (const auto& entry : settings_.entries()) {
      if (Contains(keys, entry.key)) return entry.key;
    }
    return std::string(keys.front());
  }

  void SetField(const FieldEntry& field, const QString& text) {
    const std::string key = KeySpelling(field.keys);
    if (text.isEmpty()) {
      for (std::string_view synonym : field.keys) {
        while (settings_.Remove(synonym)) {
        }
      }
    } else {
      // One key per field: a synonym left behind would override the edit.
      for (std::string_view synonym : field.keys) {
        if (!EqualsIgnoreCase(synonym, key)) {
          while (settings_.Remove(synonym)) {
          }
        }
      }
      settings_.Set(key, U(text));
    }
  }

  // The file dialog of the "..." button, starting where the field points.
  void ChooseFile(const FieldEntry& field, QLineEdit* edit) {
    QFileDialog dialog(this, "Select Database File");
    dialog.setObjectName("chooseFile");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"SQLite databases (*.db *.sqlite *.sqlite3 *.db3)", "All files (*)"});
    if (!edit->text().isEmpty()) {
      const QFileInfo current(edit->text());
      dialog.setDirectory(current.absolutePath());
      dialog.selectFile(current.fileName());
    }
    if (ui::RunModal(dialog, OwnHandle()) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    edit->setText(dialog.selectedFiles().front());
    SetField(field, edit->text());
  }

  void ShowProviderFields() {
    if (current_ < 0) {
      connection_title_->setText("The provider of this connection is not one this computer knows. "
                                 "Choose one on the Provider tab.");
      fields_stack_->setVisible(false);
      return;
    }
    const ProviderEntry& provider = Providers()[static_cast<std::size_t>(current_)];
    connection_title_->setText(QString("Specify the following to connect to %1 data:").arg(provider.title));
    fields_stack_->setVisible(true);
    fields_stack_->setCurrentIndex(current_);
    for (auto& [field, edit] : field_edits_) {
      edit->setText(Q(FirstValue(settings_, field->keys)));
    }
  }

  void FillAllTab() {
    QSignalBlocker block(all_table_);
    for (int row = 0; row < all_table_->rowCount(); ++row) all_table_->setItemDelegateForRow(row, nullptr);
    const auto& entries = settings_.entries();
    all_table_->setRowCount(static_cast<int>(entries.size()) + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int row = static_cast<int>(i);
      const QString value = Q(entries[i].value);
      auto* value_item = new QTableWidgetItem;
      value_item->setData(kRealValueRole, value);
      if (ConnectionString::IsPasswordKey(entries[i].key)) {
        value_item->setData(Qt::DisplayRole, SecretDelegate::Masked(value));
        all_table_->setItemDelegateForRow(row, &secret_delegate_);
      } else {
        value_item->setData(Qt::DisplayRole, value);
      }
      all_table_->setItem(row, 0, new QTableWidgetItem(Q(entries[i].key)));
      all_table_->setItem(row, 1, value_item);
    }
    const int last = static_cast<int>(entries.size());
    all_table_->setItem(last, 0, new QTableWidgetItem);
    auto* empty_value = new QTableWidgetItem;
    empty_value->setData(kRealValueRole, QString());
    all_table_->setItem(last, 1, empty_value);
  }

  // An edit in the All tab: a value changes in place, a renamed key moves
  // its value to the new name, an emptied name removes the setting, a name
  // typed in the last row adds one.
  void AllItemChanged(QTableWidgetItem* item) {
    const int row = item->row();
    const auto& entries = settings_.entries();
    QTableWidgetItem* name_item = all_table_->item(row, 0);
    QTableWidgetItem* value_item = all_table_->item(row, 1);
    if (name_item == nullptr || value_item == nullptr) return;
    if (item == value_item && value_item->data(Qt::DisplayRole) != value_item->data(kRealValueRole) &&
        all_table_->itemDelegateForRow(row) == nullptr) {
      QSignalBlocker block(all_table_);
      value_item->setData(kRealValueRole, value_item->text());
    }
    const std::string name = U(name_item->text().trimmed());
    const std::string value = U(value_item->data(kRealValueRole).toString());
    if (row < static_cast<int>(entries.size())) {
      const std::string old_name = entries[static_cast<std::size_t>(row)].key;
      if (name.empty() || !EqualsIgnoreCase(name, old_name)) settings_.Remove(old_name);
      if (!name.empty()) settings_.Set(name, value);
    } else if (!name.empty()) {
      settings_.Set(name, value);
    } else {
      return;
    }
    // The table is rebuilt once this edit is over: its items may still be
    // in use by whoever changed them (a delegate writes two roles in turn).
    QMetaObject::invokeMethod(this, [this] { SettingsEditedInTable(); }, Qt::QueuedConnection);
  }

  // A changed provider or field shows on the other tabs too.
  void SettingsEditedInTable() {
    const int provider = ProviderIndex(settings_);
    if (provider != current_) {
      current_ = provider;
      QSignalBlocker block(provider_list_);
      provider_list_->setCurrentRow(current_);
    }
    ShowProviderFields();
    FillAllTab();
  }

  HWND OwnHandle() { return ui::HandleFromWindowId(static_cast<std::uintptr_t>(winId())); }

  void Say(const std::string& message, UINT icon) {
    const std::u16string text = text::Utf8ToWide(message);
    MessageBoxW(OwnHandle(), text.c_str(), u"Data Link", MB_OK | icon);
  }

  // Opens and closes a session through the engine. The engine's messages
  // never carry the password.
  void TestConnection() {
    auto session = ado::engine::OpenSession(settings_.ToString());
    if (session.ok()) {
      Say("Test connection succeeded.", MB_ICONINFORMATION);
    } else {
      Say("Test connection failed because of an error in initializing provider. " + session.error().message,
          MB_ICONERROR);
    }
  }

  void Accept() {
    // Enter in a cell editor of the All tab reaches the default button too,
    // before the editor has handed its text over: it finishes the edit and
    // leaves the sheet open, so that the edit is not lost.
    if (all_table_->editing()) return;
    if (ProviderIndex(settings_) < 0) {
      Say("The provider '" + settings_.Get("Provider").value_or("") +
              "' is not known. Choose SQLite, PostgreSQL or ODBC on the Provider tab.",
          MB_ICONERROR);
      return;
    }
    accept();
  }

  void ShowHelp() {
    Say("Provider: choose the kind of database.\n"
        "Connection: fill in where the database is and how to sign in; Test Connection tries it.\n"
        "All: every setting of the connection string, which you can change one by one.",
        MB_ICONINFORMATION);
  }

  ConnectionString settings_;
  int current_ = -1;
  QTabWidget* tabs_ = nullptr;
  QListWidget* provider_list_ = nullptr;
  QLabel* connection_title_ = nullptr;
  QStackedWidget* fields_stack_ = nullptr;
  std::vector<std::pair<const FieldEntry*, QLineEdit*>> field_edits_;
  SettingsTable* all_table_ = nullptr;
  SecretDelegate secret_delegate_;
};

}  // namespace

std::optional<ConnectionString> RunDataLinkSheet(const ConnectionString& initial, HWND owner) {
  DataLinkSheet sheet(initial);
  if (ui::RunModal(sheet, owner) != QDialog::Accepted) return std::nullopt;
  return sheet.settings();
}

}  // namespace zarvo::oledb
