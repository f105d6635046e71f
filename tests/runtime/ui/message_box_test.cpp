#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/last_error.h"
#include "support/temp_dir.h"
#include "ui/message_box.h"
#include "ui/modal.h"

extern char** environ;

namespace {

using zarvo::ui::ModalDialogObserver;
using zarvo::ui::SetModalDialogObserver;

// Installs an observer for one test and removes it afterwards, so that a
// failing test cannot leave a stale observer to the next one.
class ObserverScope {
 public:
  explicit ObserverScope(ModalDialogObserver observer) { SetModalDialogObserver(std::move(observer)); }
  ~ObserverScope() { SetModalDialogObserver({}); }
};

QAbstractButton* ButtonFor(QMessageBox& box, int answer) {
  switch (answer) {
    case IDOK: return box.button(QMessageBox::Ok);
    case IDCANCEL: return box.button(QMessageBox::Cancel);
    case IDABORT: return box.button(QMessageBox::Abort);
    case IDRETRY: return box.button(QMessageBox::Retry);
    case IDIGNORE: return box.button(QMessageBox::Ignore);
    case IDYES: return box.button(QMessageBox::Yes);
    case IDNO: return box.button(QMessageBox::No);
    default: break;
  }
  const QString wanted = answer == IDTRYAGAIN ? "&Try Again" : answer == IDCONTINUE ? "&Continue" : "";
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == wanted) return button;
  }
  return nullptr;
}

// What a test saw of the box it was shown.
struct SeenBox {
  int shown = 0;
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
  std::vector<int> answers_present;
  bool stays_on_top = false;
  uint style = 0;
};

constexpr int kAllAnswers[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE};

// Records the box and then lets `act` close it.
ModalDialogObserver Recording(SeenBox& seen, std::function<void(QMessageBox&)> act) {
  return [&seen, act = std::move(act)](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    ++seen.shown;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = static_cast<int>(box->buttons().size());
    for (int answer : kAllAnswers) {
      if (ButtonFor(*box, answer) != nullptr) seen.answers_present.push_back(answer);
    }
    seen.stays_on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.style = box->property("zarvoMessageBoxStyle").toUInt();
    act(*box);
  };
}

ModalDialogObserver Clicking(SeenBox& seen, int answer) {
  return Recording(seen, [answer](QMessageBox& box) {
    QAbstractButton* button = ButtonFor(box, answer);
    ASSERT_NE(button, nullptr) << "no button for answer " << answer;
    QTest::mouseClick(button, Qt::LeftButton);
  });
}

ModalDialogObserver PressingKey(SeenBox& seen, Qt::Key key) {
  return Recording(seen, [key](QMessageBox& box) { QTest::keyClick(&box, key); });
}

struct ButtonCase {
  UINT style;
  std::vector<int> buttons;  // sorted like kAllAnswers
  QMessageBox::Icon icon;
};

const ButtonCase kButtonCases[] = {
    {MB_OK, {IDOK}, QMessageBox::NoIcon},
    {MB_OKCANCEL | MB_ICONINFORMATION, {IDOK, IDCANCEL}, QMessageBox::Information},
    {MB_ABORTRETRYIGNORE | MB_ICONWARNING, {IDABORT, IDRETRY, IDIGNORE}, QMessageBox::Warning},
    {MB_YESNOCANCEL | MB_ICONQUESTION, {IDCANCEL, IDYES, IDNO}, QMessageBox::Question},
    {MB_YESNO | MB_ICONSTOP, {IDYES, IDNO}, QMessageBox::Critical},
    {MB_RETRYCANCEL | MB_ICONERROR, {IDCANCEL, IDRETRY}, QMessageBox::Critical},
    {MB_CANCELTRYCONTINUE | MB_ICONEXCLAMATION, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, QMessageBox::Warning},
    {MB_OK | MB_USERICON, {IDOK}, QMessageBox::NoIcon},
};

TEST(MessageBox, EveryButtonOfEveryCombinationAnswersItsIdentifier) {
  for (const ButtonCase& c : kButtonCases) {
    for (int answer : c.buttons) {
      SCOPED_TRACE(testing::Message() << "style " << c.style << " clicking " << answer);
      SeenBox seen;
      ObserverScope scope(Clicking(seen, answer));
      EXPECT_EQ(MessageBoxW(nullptr, u"Text", u"Caption", c.style), answer);
      EXPECT_EQ(seen.shown, 1);
      EXPECT_EQ(seen.answers_present, c.buttons);
      EXPECT_EQ(seen.buttons, static_cast<int>(c.buttons.size()));
      EXPECT_EQ(seen.icon, c.icon);
      EXPECT_EQ(seen.style, c.style);
    }
  }
}

TEST(MessageBox, ShowsCaptionAndTextAsGiven) {
  SeenBox seen;
  ObserverScope scope(Clicking(seen, IDOK));
  EXPECT_EQ(MessageBoxW(nullptr, u"Line one\nLine <b>two</b> ñ", u"Orvo Corp", MB_OK), IDOK);
  EXPECT_EQ(seen.caption, QString("Orvo Corp"));
  EXPECT_EQ(seen.text, QString::fromUtf8("Line one\nLine <b>two</b> ñ"));
}

TEST(MessageBox, NullTextAndCaptionShowEmptyTextUnderError) {
  SeenBox seen;
  ObserverScope scope(Clicking(seen, IDOK));
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, nullptr, MB_OK), IDOK);
  EXPECT_EQ(seen.caption, QString("Error"));
  EXPECT_EQ(seen.text, QString());
}

TEST(MessageBox, AnsiVersionConvertsFromTheAnsiCodePage) {
  SeenBox seen;
  ObserverScope scope(Clicking(seen, IDNO));
  EXPECT_EQ(MessageBoxA(nullptr, "Descripci\xF3n \x80", "Orvo Corp", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(seen.text, QString::fromUtf8("Descripción €"));
  EXPECT_EQ(seen.caption, QString("Orvo Corp"));
}

TEST(MessageBox, ClosingTheBoxAnswersCancelNoOrTheOnlyButton) {
  const struct {
    UINT style;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_YESNOCANCEL, IDCANCEL},
      {MB_YESNO, IDNO},
      {MB_RETRYCANCEL, IDCANCEL},
      {MB_CANCELTRYCONTINUE, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    SeenBox seen;
    ObserverScope scope(PressingKey(seen, Qt::Key_Escape));
    EXPECT_EQ(MessageBoxW(nullptr, u"Close me", u"Caption", c.style), c.answer);
    EXPECT_EQ(seen.shown, 1);
  }
}

TEST(MessageBox, EnterPressesTheDefaultButtonTheStyleNames) {
  const struct {
    UINT style;
    int answer;
  } cases[] = {
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_OKCANCEL | MB_DEFBUTTON4, IDOK},  // no fourth button: the first
      {MB_OK | MB_DEFBUTTON3, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    SeenBox seen;
    ObserverScope scope(PressingKey(seen, Qt::Key_Return));
    EXPECT_EQ(MessageBoxW(nullptr, u"Enter", u"Caption", c.style), c.answer);
  }
}

TEST(MessageBox, SystemTaskModalAndTopmostBoxesStayOnTop) {
  const struct {
    UINT style;
    bool on_top;
  } cases[] = {
      {MB_OK | MB_APPLMODAL, false},
      {MB_OK | MB_SYSTEMMODAL, true},
      {MB_OK | MB_TASKMODAL, true},
      {MB_OK | MB_TOPMOST, true},
      {MB_OK | MB_SETFOREGROUND, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    SeenBox seen;
    ObserverScope scope(Clicking(seen, IDOK));
    EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", c.style), IDOK);
    EXPECT_EQ(seen.stays_on_top, c.on_top);
  }
}

TEST(MessageBox, ButtonCombinationsThatDoNotExistFailWithoutShowingABox) {
  for (UINT style : {7u, 8u, 15u, 15u | MB_ICONSTOP}) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    SeenBox seen;
    ObserverScope scope(Clicking(seen, IDOK));
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", style), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
    EXPECT_EQ(seen.shown, 0);
  }
}

TEST(MessageBox, PictureOfTheBoxCanBeSavedForReview) {
  // ZARVO_SCREENSHOT_DIR keeps the picture for a person to look at;
  // otherwise it goes to a directory removed after the test.
  zarvo::testing::TempDir temp;
  const char* keep = std::getenv("ZARVO_SCREENSHOT_DIR");
  const std::filesystem::path file =
      std::filesystem::path(keep != nullptr && *keep != '\0' ? keep : temp.path().string()) / "message_box.png";
  bool saved = false;
  ObserverScope scope([&](QDialog* dialog) {
    saved = dialog->grab().save(QString::fromStdString(file.string()));
    dialog->accept();
  });
  MessageBoxW(nullptr, u"No se pudo abrir la conexión.", u"RER Error", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
  EXPECT_TRUE(saved);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
}

// Runs the probe with the display variables removed, plus `extra`, and
// collects its exit code and standard error.
struct ProbeResult {
  int answer = -1;
  std::string error_output;
};

ProbeResult RunProbeWithoutDisplay(const std::map<std::string, std::string>& extra, UINT style, const std::string& text,
                                   const std::string& caption, const std::string& host_kind = "") {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || extra.count(name) != 0) continue;
    environment.push_back(variable);
  }
  for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::string program = ZARVO_MESSAGE_BOX_PROBE;
  std::string style_text = std::to_string(style);
  std::vector<std::string> args = {program, style_text, text, caption};
  if (!host_kind.empty()) args.push_back(host_kind);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  ProbeResult result;
  if (spawned != 0) {
    close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.error_output.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the probe did not exit normally; status " << status;
  if (WIFEXITED(status)) result.answer = WEXITSTATUS(status);
  return result;
}

TEST(MessageBoxWithoutDisplay, AnswersTheChoiceThatChangesNothingAndWritesOneLine) {
  const struct {
    UINT style;
    int answer;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, IDNO},   {MB_OK | MB_ICONSTOP, IDOK},     {MB_OKCANCEL, IDCANCEL},
      {MB_YESNOCANCEL, IDCANCEL},           {MB_RETRYCANCEL, IDCANCEL},      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_CANCELTRYCONTINUE, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    ProbeResult result = RunProbeWithoutDisplay({}, c.style, "¿Desea borrar la conexión?", "Orvo Corp");
    EXPECT_EQ(result.answer, c.answer);
    EXPECT_NE(result.error_output.find("Orvo Corp: ¿Desea borrar la conexión?\n"), std::string::npos)
        << result.error_output;
  }
}

TEST(MessageBoxWithoutDisplay, MultiLineTextStaysOnOneLine) {
  ProbeResult result = RunProbeWithoutDisplay({}, MB_OK, "first\r\nsecond", "Caption");
  EXPECT_EQ(result.answer, IDOK);
  EXPECT_NE(result.error_output.find("Caption: first  second\n"), std::string::npos) << result.error_output;
}

TEST(MessageBoxWithoutDisplay, UnreachableOrUnusableDisplaysDoNotAbortTheHost) {
  const std::map<std::string, std::string> environments[] = {
      {{"QT_QPA_PLATFORM", "xcb"}},
      {{"DISPLAY", ":97"}},
      {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":97"}},
      {{"QT_QPA_PLATFORM", "no-such-platform"}},
      {{"QT_QPA_PLATFORM", "wayland"}},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(testing::Message() << "environment entries " << environment.size() << " first "
                                    << environment.begin()->first << "=" << environment.begin()->second);
    ProbeResult result = RunProbeWithoutDisplay(environment, MB_YESNO, "Question", "Caption");
    EXPECT_EQ(result.answer, IDNO);
    EXPECT_NE(result.error_output.find("Caption: Question\n"), std::string::npos) << result.error_output;
  }
}

TEST(MessageBoxWithoutDisplay, AHostWithANonGuiApplicationObjectGetsNoBox) {
  // Qt cannot make widgets beside a QCoreApplication; the box must not try.
  ProbeResult result = RunProbeWithoutDisplay({{"QT_QPA_PLATFORM", "offscreen"}}, MB_YESNO, "Question", "Caption",
                                              "core-application");
  EXPECT_EQ(result.answer, IDNO);
  EXPECT_NE(result.error_output.find("Caption: Question\n"), std::string::npos) << result.error_output;
}

TEST(MessageBoxOnAnotherThread, NoBoxIsShownAwayFromTheApplicationThread) {
  ASSERT_TRUE(zarvo::ui::EnsureApplication());
  SeenBox seen;
  ObserverScope scope(Clicking(seen, IDYES));
  int answer = -1;
  ::testing::internal::CaptureStderr();
  std::thread worker([&answer] { answer = MessageBoxW(nullptr, u"From a worker", u"Caption", MB_YESNO); });
  worker.join();
  const std::string error_output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(seen.shown, 0);
  EXPECT_NE(error_output.find("Caption: From a worker\n"), std::string::npos) << error_output;
}

TEST(MessageBoxWithoutDisplay, OffscreenPlatformCountsAsADisplay) {
  EXPECT_TRUE(zarvo::ui::DisplayAvailable());
}

}  // namespace
