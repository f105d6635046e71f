// A manager activating over many records while another process adds and
// deletes records under the same key path.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "manager_fixture.h"

namespace zarvo::connection::testing {
namespace {

std::string GuidFor(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", i, i);
  return text;
}

TEST_F(ManagerTest, ActivationSurvivesAnotherProcessChangingTheRecords) {
  std::string protected_text;
  ASSERT_EQ(RunTool("zarvo encrypt", &protected_text, "Provider=SQLite;Data Source=/compartida.db"), 0);
  while (!protected_text.empty() && protected_text.back() == '\n') protected_text.pop_back();
  const std::string file = (registry_dir() / "many.reg").string();
  {
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < 1000; ++i) {
      out << "[HKEY_CURRENT_USER\\" << kKeyPath << "\\" << GuidFor(i) << "]\r\n\"Creada por\"=\"a\"\r\n"
          << "\"ConnectionString\"=\"" << protected_text << "\"\r\n\r\n";
    }
  }
  ASSERT_EQ(RunTool("reg import '" + file + "'", nullptr), 0);

  // The other process: adds a record value by value (a reader may see it
  // half-written) and deletes an old one, over and over.
  const std::string reg = (zarvo::testing::BuildDir() / "bin" / "reg").string();
  const std::string script = "for i in $(seq 1000 1059); do k=$(printf '{%08X-0000-4000-8000-%012X}' $i $i); "
                             "\"$0\" add \"HKCU\\\\" + std::string(kKeyPath) + "\\\\$k\" /v 'Creada por' /d b /f; "
                             "\"$0\" add \"HKCU\\\\" + std::string(kKeyPath) + "\\\\$k\" /v ConnectionString /d '" +
                             protected_text + "' /f; j=$((i - 1000)); "
                             "\"$0\" delete \"HKCU\\\\" + std::string(kKeyPath) +
                             "\\\\$(printf '{%08X-0000-4000-8000-%012X}' $j $j)\" /f; done >/dev/null 2>&1";
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), reg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  MakeManager();
  const std::set<std::string> allowed = {
      "ERROR!!, tipo de datos incorrecto, el registro se cargó incorrectamente",
  };
  int rounds = 0;
  int status = 0;
  bool writer_done = false;
  while (!writer_done || rounds < 2) {
    writer_done = writer_done || waitpid(writer, &status, WNOHANG) == writer;
    const HRESULT activation = manager_->put_Active(VARIANT_TRUE);
    if (activation != S_OK) {
      EXPECT_EQ(activation, E_UNEXPECTED);
      EXPECT_TRUE(allowed.count(LastErrorText())) << LastErrorText();
    }
    LONG count = 0;
    ASSERT_EQ(manager_->get_Count(&count), S_OK);
    EXPECT_LE(count, 1060);
    ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
    ++rounds;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  log_.clear();
}

}  // namespace
}  // namespace zarvo::connection::testing
