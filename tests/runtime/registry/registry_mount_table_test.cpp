// The machine's mount table: what it accepts, what it refuses (and how it
// says so), and how a key path walks into a mount through the Reg* calls.
// The mounts here name a server that cannot be reached, so a call that
// reaches one fails with ERROR_REGISTRY_IO_FAILED while its neighbours work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mount_table.h"
#include "reg_error.h"
#include "registry/failure_text.h"
#include "registry/registry.h"
#include "registry_test_keys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zarvo::registry::LastFailureText;
using zarvo::registry::MountTable;
using zarvo::registry::ParseMountTable;
using zarvo::registry::RegError;
using zarvo::registry::Root;
using zarvo::testing::CreateKeyW;
using zarvo::testing::Key;
using zarvo::testing::OpenKeyW;
using zarvo::testing::SetString;

// A server nobody listens on: connecting fails at once.
constexpr const char* kUnreachable = "host=127.0.0.1 port=1 dbname=registry connect_timeout=2";

// What one accepted line must parse to: the root, the path lower-cased and without a trailing
// backslash (the form used for matching), the path for messages with the long root name and the
// written case, and the connection as written.
struct ParsedMount {
  Root root;
  std::u16string folded_path;
  std::string display;
  std::string connection;
};

// `name` becomes the ending of the generated test name.
struct AcceptedCase {
  const char* name;
  std::string content;
  std::vector<ParsedMount> mounts;
};

class MountTableAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(MountTableAccepts, ParsesEveryMount) {
  // "mounts.conf" is the file name the parser puts into failure texts.
  const MountTable table = ParseMountTable(GetParam().content, "mounts.conf");
  ASSERT_EQ(table.mounts.size(), GetParam().mounts.size());
  for (std::size_t i = 0; i < table.mounts.size(); ++i) {
    const auto& got = table.mounts[i];
    const auto& want = GetParam().mounts[i];
    EXPECT_EQ(got.root, want.root) << i;
    EXPECT_TRUE(got.folded_path == want.folded_path) << i;
    EXPECT_EQ(got.display, want.display) << i;
    EXPECT_EQ(got.connection, want.connection) << i;
  }
}

const std::string kConn = "host=db dbname=registry";
// The cases show that roots may be long or short and in any case, blanks around '=' are optional,
// the last line needs no newline, CRLF endings are accepted, lines starting with '#' or ';' (after
// blanks) are comments, and a leading byte order mark (the ByteOrderMark case) is skipped. They
// also show that two mounts overlap only on a whole component: Software\SharedToo sits beside
// Software\Shared, and the same path is allowed once under each root.
INSTANTIATE_TEST_SUITE_P(
    Cases, MountTableAccepts,
    ::testing::Values(
        AcceptedCase{"Empty", "", {}},
        AcceptedCase{"OnlyCommentsAndBlanks", "# a comment\n\n   \n; another\n\t# indented\n", {}},
        AcceptedCase{"LongRoot",
                     "HKEY_LOCAL_MACHINE\\Software\\Shared = " + kConn + "\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared", kConn}}},
        AcceptedCase{"ShortRootAnyCaseNoBlanksNoFinalNewline",
                     "hklm\\Software\\Shared=" + kConn,
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared", kConn}}},
        AcceptedCase{"CurrentUserBothForms",
                     "HKCU\\Software\\A = " + kConn + "\r\nhkey_current_user\\Software\\B = " + kConn + "\r\n",
                     {{Root::CurrentUser, u"software\\a", "HKEY_CURRENT_USER\\Software\\A", kConn},
                      {Root::CurrentUser, u"software\\b", "HKEY_CURRENT_USER\\Software\\B", kConn}}},
        AcceptedCase{"TrailingBackslashAndCaseFolded",
                     "HKLM\\SOFTWARE\\Shared\\ = " + kConn + "\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared", kConn}}},
        AcceptedCase{"UriConnection",
                     "HKLM\\Software\\Shared = postgresql://app@db/registry?connect_timeout=5\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared",
                       "postgresql://app@db/registry?connect_timeout=5"}}},
        AcceptedCase{"ServiceAndPasswordFile",
                     "HKLM\\Software\\Shared = service=fleet passfile=/etc/zarvo/pgpass\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared",
                       "service=fleet passfile=/etc/zarvo/pgpass"}}},
        AcceptedCase{"SameNameUnderBothRootsAndSiblings",
                     "HKLM\\Software\\Shared = " + kConn + "\nHKCU\\Software\\Shared = " + kConn +
                         "\nHKLM\\Software\\SharedToo = " + kConn + "\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared", kConn},
                      {Root::CurrentUser, u"software\\shared", "HKEY_CURRENT_USER\\Software\\Shared", kConn},
                      {Root::LocalMachine, u"software\\sharedtoo", "HKEY_LOCAL_MACHINE\\Software\\SharedToo",
                       kConn}}},
        AcceptedCase{"ClassesNeighbours",
                     "HKLM\\Software\\ClassesShared = " + kConn + "\nHKLM\\Other\\Classes = " + kConn + "\n",
                     {{Root::LocalMachine, u"software\\classesshared", "HKEY_LOCAL_MACHINE\\Software\\ClassesShared",
                       kConn},
                      {Root::LocalMachine, u"other\\classes", "HKEY_LOCAL_MACHINE\\Other\\Classes", kConn}}},
        AcceptedCase{"ByteOrderMark",
                     "\xEF\xBB\xBFHKLM\\Software\\Shared = " + kConn + "\n",
                     {{Root::LocalMachine, u"software\\shared", "HKEY_LOCAL_MACHINE\\Software\\Shared", kConn}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One table the parser must refuse, and the reason it must give.
struct RefusedCase {
  const char* name;
  std::string content;
  std::string why;  // the failure text, after "registry mount table mounts.conf, "
};

class MountTableRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MountTableRefuses, WholeTableWithFileLineAndReason) {
  // Every refusal must throw RegError; a table that parses fails the test.
  try {
    ParseMountTable(GetParam().content, "mounts.conf");
    FAIL() << "accepted";
  } catch (const RegError& e) {
    // Every refusal carries the same code, whatever the reason.
    EXPECT_EQ(e.code, ERROR_BADDB);
  }
  // The text is left behind by the refused parse, with the file name and the line number of the
  // first bad line.
  const std::string text = LastFailureText();
  EXPECT_EQ(text, "registry mount table mounts.conf, " + GetParam().why);
  // Nothing of a refused line's connection is echoed: it may hold a secret.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

const std::string kGood = "HKLM\\Software\\Shared = " + kConn + "\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, MountTableRefuses,
    ::testing::Values(
        RefusedCase{"NoEquals", "# c\nHKLM\\Software\\Shared\n", "line 2: expected KEY-PATH = CONNECTION"},
        RefusedCase{"ClassesRoot", "HKCR\\Fleet = " + kConn + "\n",
                    "line 1: a mount lies under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER"},
        RefusedCase{"Users", kGood + "HKEY_USERS\\x\\Fleet = " + kConn + "\n",
                    "line 2: a mount lies under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER"},
        RefusedCase{"RootItself", "HKLM = " + kConn + "\n", "line 1: a mount cannot be a root itself"},
        RefusedCase{"RootWithBackslash", "HKCU\\ = " + kConn + "\n", "line 1: a mount cannot be a root itself"},
        RefusedCase{"EmptyComponent", "HKLM\\Software\\\\Shared = " + kConn + "\n",
                    "line 1: the key path is not valid"},
        RefusedCase{"LeadingBackslash", "HKLM\\\\Software = " + kConn + "\n", "line 1: the key path is not valid"},
        RefusedCase{"BelowClasses", "HKCU\\Software\\Classes\\Fleet = " + kConn + "\n",
                    "line 1: a mount cannot hold or lie in Software\\Classes (HKEY_CLASSES_ROOT reads the local "
                    "hives)"},
        RefusedCase{"AtClasses", "HKLM\\software\\CLASSES = " + kConn + "\n",
                    "line 1: a mount cannot hold or lie in Software\\Classes (HKEY_CLASSES_ROOT reads the local "
                    "hives)"},
        RefusedCase{"HoldsClasses", "HKCU\\Software = " + kConn + "\n",
                    "line 1: a mount cannot hold or lie in Software\\Classes (HKEY_CLASSES_ROOT reads the local "
                    "hives)"},
        RefusedCase{"Inside", kGood + "HKLM\\Software\\Shared\\Team = " + kConn + "\n",
                    "line 2: mounts HKEY_LOCAL_MACHINE\\Software\\Shared and "
                    "HKEY_LOCAL_MACHINE\\Software\\Shared\\Team overlap"},
        RefusedCase{"Holding", "HKLM\\Software\\Shared\\Team = " + kConn + "\n" + kGood,
                    "line 2: mounts HKEY_LOCAL_MACHINE\\Software\\Shared\\Team and "
                    "HKEY_LOCAL_MACHINE\\Software\\Shared overlap"},
        RefusedCase{"SameInOtherCase", kGood + "HKEY_LOCAL_MACHINE\\SOFTWARE\\SHARED = " + kConn + "\n",
                    "line 2: mounts HKEY_LOCAL_MACHINE\\Software\\Shared and "
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\SHARED overlap"},
        RefusedCase{"NoConnection", "HKLM\\Software\\Shared =   \n", "line 1: the mount names no connection"},
        RefusedCase{"NotLibpq", "HKLM\\Software\\Shared = s3cret nonsense\n",
                    "line 1: the connection is not a libpq connection string or URI"},
        RefusedCase{"PasswordKeyword", "HKLM\\Software\\Shared = host=db password=s3cret\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"},
        RefusedCase{"PasswordInUri", "\n\nHKLM\\Software\\Shared = postgresql://app:s3cret@db/registry\n",
                    "line 3: the connection holds a password; put it in the password file or a service file"},
        RefusedCase{"KeyPassword", "HKLM\\Software\\Shared = host=db sslkey=/k sslpassword=s3cret\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"},
        RefusedCase{"NulByte", std::string("HKLM\\Software\\Shared = host=db") + '\0' + " password=s3cret\n",
                    "line 1: the line holds a NUL byte"},
        RefusedCase{"PasswordInUriQuery", "HKLM\\Software\\Shared = postgresql://db/registry?password=s3cret\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"},
        // A database name that is itself a connection is no connection to
        // libpq here: it would reach the server as a name, and come back in
        // its "does not exist" message.
        RefusedCase{"PasswordInUriAsDatabaseName",
                    "HKLM\\Software\\Shared = dbname=postgresql://app:s3cret@db/registry\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"},
        RefusedCase{"PasswordKeywordInDatabaseName", "HKLM\\Software\\Shared = dbname='host=db password=s3cret'\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"},
        RefusedCase{"PasswordInUriDatabaseName",
                    "HKLM\\Software\\Shared = postgresql://db/?dbname=postgresql%3A%2F%2Fapp%3As3cret%40db%2Fr\n",
                    "line 1: the connection holds a password; put it in the password file or a service file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MountTableExample, MountsNothingAsShippedAndEachExampleIsAValidLine) {
  // ZARVO_EXAMPLE_MOUNT_TABLE names the example table that is shipped.
  std::ifstream in(ZARVO_EXAMPLE_MOUNT_TABLE);
  const std::string shipped{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(shipped.empty());
  // As shipped, every example is commented out, so the file mounts nothing.
  EXPECT_TRUE(ParseMountTable(shipped, "example").mounts.empty());
  std::string uncommented;
  std::size_t examples = 0;
  // Takes each line that ends in '\n'; a last line without one is dropped, so "a\nb" gives only
  // "a".
  for (std::size_t start = 0, end; (end = shipped.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = shipped.substr(start, end - start);
    // Examples are the comments that start right with a root.
    if (line.starts_with("#HK")) {
      line.erase(0, 1);
      ++examples;
    }
    uncommented += line + "\n";
  }
  EXPECT_EQ(ParseMountTable(uncommented, "example").mounts.size(), examples);
  EXPECT_GE(examples, 2u);
}

TEST(MountTableCovering, FindsTheMountOfAPathOnlyAtComponentBoundaries) {
  const MountTable table =
      ParseMountTable("HKLM\\Software\\Shared = " + kConn + "\nHKCU\\Software\\Team = " + kConn + "\n", "t");
  struct Case {
    Root root;
    std::u16string path;
    std::optional<std::size_t> mount;
  };
  // Paths are given already folded. Coverage needs the same root and a match ending on a component
  // boundary: software\sharedtoo, the parent software and the empty path are not covered, and
  // neither is the right path under another root.
  const Case cases[] = {
      {Root::LocalMachine, u"software\\shared", 0},
      {Root::LocalMachine, u"software\\shared\\a\\b", 0},
      {Root::LocalMachine, u"software\\sharedtoo", std::nullopt},
      {Root::LocalMachine, u"software", std::nullopt},
      {Root::LocalMachine, u"", std::nullopt},
      {Root::CurrentUser, u"software\\shared", std::nullopt},
      {Root::CurrentUser, u"software\\team\\x", 1},
      {Root::ClassesRoot, u"software\\team", std::nullopt},
  };
  for (const Case& c : cases) {
    // Covering returns a pointer into table.mounts or null, so the cases compare addresses.
    const auto* found = table.Covering(c.root, c.path);
    if (c.mount) {
      // The char16_t path is narrowed one unit at a time for the message, which reads correctly
      // for these ASCII paths.
      EXPECT_EQ(found, &table.mounts[*c.mount]) << std::string(c.path.begin(), c.path.end());
    } else {
      EXPECT_EQ(found, nullptr) << std::string(c.path.begin(), c.path.end());
    }
  }
}

// A test registry with a mount table of its own (ZARVO_REGISTRY_MOUNTS),
// both restored afterwards.
class MountedPaths : public zarvo::testing::RegistrySandbox {
 protected:
  // Saves any outer ZARVO_REGISTRY_MOUNTS for TearDown and points it at a file in dir_, which does
  // not exist until WriteTable, so each test starts with no table.
  void SetUp() override {
    RegistrySandbox::SetUp();
    if (const char* previous = std::getenv("ZARVO_REGISTRY_MOUNTS")) previous_ = previous;
    table_ = dir_.path() / "registry-mounts.conf";
    setenv("ZARVO_REGISTRY_MOUNTS", table_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      setenv("ZARVO_REGISTRY_MOUNTS", previous_->c_str(), 1);
    } else {
      unsetenv("ZARVO_REGISTRY_MOUNTS");
    }
    RegistrySandbox::TearDown();
  }

  // Truncates and rewrites the same file in place, which the change detection must still notice.
  void WriteTable(const std::string& content) const { std::ofstream(table_, std::ios::trunc) << content; }
  // Mounts HKCU\Software\Fleet from a server that cannot be reached.
  void MountFleet() const { WriteTable("HKCU\\Software\\Fleet = " + std::string(kUnreachable) + "\n"); }

  zarvo::testing::TempDir dir_;
  fs::path table_;
  std::optional<std::string> previous_;
};

// Open, Create, DeleteKey and DeleteTree share one signature so the walk table can call them
// alike; the Key destructors close any handle that was opened.
LSTATUS Open(HKEY base, const char16_t* path) {
  Key key;
  return RegOpenKeyExW(base, path, 0, KEY_READ, key.put());
}

LSTATUS Create(HKEY base, const char16_t* path) {
  Key key;
  return RegCreateKeyExW(base, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
}

LSTATUS DeleteKey(HKEY base, const char16_t* path) { return RegDeleteKeyW(base, path); }
LSTATUS DeleteTree(HKEY base, const char16_t* path) { return RegDeleteTreeW(base, path); }

TEST_F(MountedPaths, EveryWalkThatReachesTheMountGoesToItsServer) {
  // Opened before the table exists; walks from this handle must still cross into the mount.
  Key software = CreateKeyW(HKEY_CURRENT_USER, u"Software");
  // A local key where the mount will be: hidden by the mount, never touched.
  CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Local");
  MountFleet();
  struct Walk {
    const char* name;
    LSTATUS (*call)(HKEY, const char16_t*);
    HKEY base;
    const char16_t* path;
  };
  const Walk walks[] = {
      {"open from the root", &Open, HKEY_CURRENT_USER, u"Software\\Fleet\\Definitions"},
      {"open in another case", &Open, HKEY_CURRENT_USER, u"SOFTWARE\\fleet\\Definitions\\"},
      {"open a key the local hive has there", &Open, HKEY_CURRENT_USER, u"Software\\Fleet\\Local"},
      {"open from above the mount point", &Open, software.get(), u"Fleet\\Definitions"},
      {"create from the root", &Create, HKEY_CURRENT_USER, u"Software\\Fleet\\Definitions"},
      {"create from above the mount point", &Create, software.get(), u"Fleet\\A\\B"},
      {"delete a key", &DeleteKey, HKEY_CURRENT_USER, u"Software\\Fleet\\Local"},
      {"delete a tree", &DeleteTree, software.get(), u"Fleet\\Local"},
  };
  for (const Walk& walk : walks) {
    // Each walk reaches the mount and fails on its unreachable server, and the failure text names
    // the mount by its written path.
    EXPECT_EQ(walk.call(walk.base, walk.path), ERROR_REGISTRY_IO_FAILED) << walk.name;
    EXPECT_NE(LastFailureText().find("HKEY_CURRENT_USER\\Software\\Fleet"), std::string::npos)
        << walk.name << ": " << LastFailureText();
  }
  // Beside the mount the local hive serves, and the failure text is gone.
  EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Fleetwood\\Definitions"), ERROR_SUCCESS);
  EXPECT_EQ(LastFailureText(), "");
  EXPECT_EQ(Create(software.get(), u"Other"), ERROR_SUCCESS);
  // The local hive got nothing of what was meant for the mount, and lost
  // nothing.
  WriteTable("");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\Local"), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\Definitions"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(software.release()), ERROR_SUCCESS);
}

TEST_F(MountedPaths, AHandleInsideTheMountPointOpenedBeforeTheMountStaysLocal) {
  Key local = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet");
  MountFleet();
  // A handle opened before the mount keeps reaching the local key, while a walk from the root to
  // the same place goes to the mount.
  EXPECT_EQ(SetString(local.get(), u"v", u"local"), ERROR_SUCCESS);
  EXPECT_EQ(Create(local.get(), u"Below"), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\Below"), ERROR_REGISTRY_IO_FAILED);
}

TEST_F(MountedPaths, MissingTableMeansNoMountsAndTheTableIsReadAgainWhenItChanges) {
  // No table file means no mounts, so this key is created locally.
  EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_SUCCESS);  // no file yet
  MountFleet();
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_REGISTRY_IO_FAILED);
  // Rewritten in place at once with the same size: only the content tells.
  WriteTable("HKCU\\Software\\Fleex = " + std::string(kUnreachable) + "\n");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleex\\A"), ERROR_REGISTRY_IO_FAILED);
  // Removing the table drops every mount again.
  fs::remove(table_);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_SUCCESS);
}

TEST_F(MountedPaths, ARefusedTableFailsEveryWalkUntilItIsMended) {
  MountFleet();
  // A refused table fails every call with ERROR_BADDB, even for paths no mount could cover, and
  // the text gives the table's path and line.
  WriteTable("# fleet\nHKCU\\Software\\Fleet = host=db password=s3cret\n");
  EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Local"), ERROR_BADDB);
  EXPECT_EQ(LastFailureText(), "registry mount table " + table_.string() +
                                   ", line 2: the connection holds a password; put it in the password file or a "
                                   "service file");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Local"), ERROR_BADDB);
  // With only a comment left the table is valid again: the walk runs normally, the missing key
  // reports ERROR_FILE_NOT_FOUND and the failure text is cleared.
  WriteTable("# fleet\n");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Local"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastFailureText(), "");
}

TEST_F(MountedPaths, AnUnreadableTableIsRefusedUntilItCanBeRead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  MountFleet();
  // Unreadable, the table fails calls with ERROR_ACCESS_DENIED on every call, not only the first.
  fs::permissions(table_, fs::perms::none);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastFailureText(), "registry mount table " + table_.string() + ": cannot be read");
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software"), ERROR_ACCESS_DENIED);
  // Once readable again the table is read and its mount is in force, while other paths stay local.
  fs::permissions(table_, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Local"), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Fleet\\A"), ERROR_REGISTRY_IO_FAILED);
}

TEST_F(MountedPaths, ATableThatIsNotARegularFileIsRefused) {
  // A directory in the table's place is refused with ERROR_BADDB, not read as a missing table.
  fs::create_directory(table_);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software"), ERROR_BADDB);
  EXPECT_EQ(LastFailureText(), "registry mount table " + table_.string() + ": not a regular file");
}

}  // namespace
