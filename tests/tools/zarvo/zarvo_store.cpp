/*
 * Gives the transfer tests a store of their own: SetUp readies a fresh sandbox and registers both
 * libraries, and every later helper runs against it. Zarvo supplies the pass phrase "clave" unless
 * the caller gives one, Add feeds a connection string through `zarvo add` and returns the printed
 * identifier, and Database builds SQLite connection strings inside dir_. Reg runs the build's reg
 * tool, and ExpectFailure checks the shape of a one-line failure.
 */
#include "zarvo_store.h"

#include <algorithm>
#include <cstdlib>

#include "support/regsvr.h"

namespace zarvo::testing {

void ZarvoStore::SetUp() {
  // The base SetUp runs first so the registrations land in the sandbox's registry; a failing
  // regsvr stops SetUp, and gtest then skips the test body.
  RegistrySandbox::SetUp();
  for (const char* library : {"libzado.so", "libZarvoConnections.so"}) {
    std::string output;
    ASSERT_EQ(RunRegsvr("/s " + (BuildDir() / "lib" / library).string(), &output), 0) << output;
  }
}

ZarvoResult ZarvoStore::Zarvo(const std::vector<std::string>& args, const std::string& input,
                              const std::vector<std::string>& env) {
  std::vector<std::string> environment = env;
  // Any ZARVO_PASSWORD entry, even an empty one, keeps the default from being added at all.
  const bool own_pass_phrase =
      std::ranges::any_of(env, [](const std::string& entry) { return entry.starts_with("ZARVO_PASSWORD="); });
  if (!own_pass_phrase) environment.push_back("ZARVO_PASSWORD=clave");
  return RunZarvo(args, input, environment);
}

std::string ZarvoStore::Add(const std::string& description, const std::string& connection_string,
                            const std::vector<std::string>& options) {
  std::vector<std::string> args{"add", "--description", description};
  args.insert(args.end(), options.begin(), options.end());
  const ZarvoResult added = Zarvo(args, connection_string + "\n");
  EXPECT_EQ(added.status, 0) << added.err;
  // A braced identifier is 32 hex digits, 4 dashes and 2 braces, 38 characters, plus the newline
  // gives 39; the newline is dropped from the returned identifier.
  EXPECT_EQ(added.out.size(), 39u) << added.out;  // {8-4-4-4-12} and a newline
  return added.out.substr(0, added.out.size() - 1);
}

std::string ZarvoStore::Database(const std::string& name) const {
  return "Provider=SQLite;Data Source=" + (dir_.path() / name).string() + ";Mode=ReadWriteCreate";
}

int ZarvoStore::Reg(const std::string& arguments) {
  // Output is discarded; std::system answers a wait status, so a run that did not exit normally
  // gives -1.
  const std::string command = (BuildDir() / "bin" / "reg").string() + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExpectFailure(const ZarvoResult& result, int status, const std::string& message) {
  EXPECT_EQ(result.status, status) << message << ": " << result.err;
  EXPECT_EQ(result.out, "") << message;
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  // Exactly one newline, and it is the last character, so the message is a single line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
}

}  // namespace zarvo::testing
