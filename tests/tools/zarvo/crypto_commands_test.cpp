// Runs the zarvo binary as a user would: text on standard input, pass phrase
// from a file or the environment, and no controlling terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "crypto/orvo_crypto_utils.h"
#include "run_zarvo.h"
#include "support/temp_dir.h"
#include "text/code_page.h"

namespace {

using zarvo::testing::RunZarvo;
using Result = zarvo::testing::ZarvoResult;

// Drops at most one trailing '\n', so "a\n\n" becomes "a\n", and an empty string stays empty.
std::string WithoutNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ZarvoCryptoCommands : public ::testing::Test {
 protected:
  // Writes the content byte for byte in binary mode, replacing any earlier "pass" file in the same
  // directory, and returns the path for use as a command-line argument.
  std::string PasswordFile(const std::string& content) {
    const auto path = dir_.path() / "pass";
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  zarvo::testing::TempDir dir_;
};

TEST_F(ZarvoCryptoCommands, RoundTripWithEnvironmentPassPhrase) {
  const std::string plain = "Provider=SQLite;Data Source=/tmp/app.db";
  // The input's trailing newline is not encrypted: the library decrypts the stored text back to
  // plain with no newline.
  const Result encrypted = RunZarvo({"encrypt"}, plain + "\n", {"ZARVO_PASSWORD=secreto"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.err, "");
  EXPECT_EQ(encrypted.out.back(), '\n');
  // The output is the protected text plus one newline. Removing that newline gives the exact
  // stored form, which AnsiToWide widens for DecryptString.
  const std::string stored = WithoutNewline(encrypted.out);
  // What the tool prints is what the server stores: the library reads it.
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(stored), u"secreto"), plain);

  // decrypt accepts the encrypt output as is, including its trailing newline, and prints the text
  // followed by one newline.
  const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD=secreto"});
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, plain + "\n");
}

TEST_F(ZarvoCryptoCommands, RoundTripWithPasswordFile) {
  // One trailing newline of the file is not part of the pass phrase.
  const std::string file = PasswordFile("clave larga\n");
  // ZARVO_PASSWORD is set to a different value, so a successful decryption with "clave larga"
  // shows that --password-file wins over the environment. The trailing "\r\n" of the input is
  // dropped as a whole, not just the '\n'.
  const Result encrypted = RunZarvo({"encrypt", "--password-file", file}, "Host=db;Password=x\r\n",
                                    {"ZARVO_PASSWORD=ignored"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"clave larga"),
            "Host=db;Password=x");
  // The "--password-file=FILE" form works too, and no environment is needed here.
  const Result decrypted = RunZarvo({"decrypt", "--password-file=" + file}, encrypted.out);
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "Host=db;Password=x\n");
}

TEST_F(ZarvoCryptoCommands, TextKeepsItsLinesExceptOneTrailingNewline) {
  // Only the last newline of "a\nb\n\n" is dropped before encryption, so decrypt prints "a\nb\n"
  // plus its own newline, giving back the input. The decrypt input also lacks a final newline,
  // which is accepted.
  const Result encrypted = RunZarvo({"encrypt"}, "a\nb\n\n", {"ZARVO_PASSWORD=p"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  const Result decrypted = RunZarvo({"decrypt"}, WithoutNewline(encrypted.out), {"ZARVO_PASSWORD=p"});
  EXPECT_EQ(decrypted.out, "a\nb\n\n");
}

TEST_F(ZarvoCryptoCommands, NonAsciiTextRoundTripsThroughTheAnsiCodePage) {
  struct Case {
    std::string input;
    std::string output;
  };
  // Input is UTF-8 that passes through the ANSI code page both ways. A character without a byte in
  // that page becomes '?', one per code point even when it needs four UTF-8 bytes.
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and € have bytes of their own
      {"x\xE4\xB8\xADy", "x?y"},                                 // U+4E2D has none
      {"\xF0\x9F\x98\x80", "?"},                                 // one '?' per code point
  };
  for (const auto& c : cases) {
    const Result encrypted = RunZarvo({"encrypt"}, c.input, {"ZARVO_PASSWORD=p\xC3\xA9"});
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD=p\xC3\xA9"});
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, c.output + "\n") << c.input;
  }
  // The pass phrase goes through the code page too: é is one byte 0xE9.
  const Result encrypted = RunZarvo({"encrypt"}, "t", {"ZARVO_PASSWORD=p\xC3\xA9"});
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"p\u00e9"), "t");
}

TEST_F(ZarvoCryptoCommands, EmptyEnvironmentPassPhraseIsAPassPhrase) {
  // An empty but set variable counts as a pass phrase rather than a missing one. Encrypting empty
  // text still gives 44 characters plus the newline, and decrypting prints just "\n".
  const Result encrypted = RunZarvo({"encrypt"}, "", {"ZARVO_PASSWORD="});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out.size(), 45u);
  EXPECT_EQ(RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD="}).out, "\n");
}

// Exit status 1 for a failure, 2 for a command line that is wrong.
TEST_F(ZarvoCryptoCommands, FailuresPrintOneLineAndExitWithOneOrTwoForUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> env;
    std::string message;
    // Defaults to 1; only command-line mistakes set 2.
    int status = 1;
  };
  // The first input has five 8-character chunks plus "Zm9", 43 characters in all, and fails on its
  // Base64. "Zm9vYmFy" is valid Base64 but too short for the format. Cases with no environment
  // have no terminal either, so no pass phrase source exists.
  const Case cases[] = {
      {{"decrypt"}, "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9\n", {"ZARVO_PASSWORD=p"},
       "zarvo decrypt: Invalid Base64 Character"},  // 44 - 1 characters
      {{"decrypt"}, "Zm9vYmFy\n", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid file format"},
      {{"decrypt"}, "", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid file format"},
      {{"decrypt"}, "Zm9v Zm9v\n", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid Base64 Character"},
      {{"encrypt"}, "x", {}, "zarvo encrypt: no pass phrase: give --password-file FILE or set ZARVO_PASSWORD "
                            "(no terminal to ask on)"},
      {{"decrypt"}, "x", {}, "zarvo decrypt: no pass phrase: give --password-file FILE or set ZARVO_PASSWORD "
                            "(no terminal to ask on)"},
      {{"encrypt", "--password", "x"}, "x", {}, "zarvo encrypt: pass phrases are never taken from the command "
                                              "line; use --password-file FILE or ZARVO_PASSWORD", 2},
      {{"encrypt", "--password-file"}, "x", {}, "zarvo encrypt: --password-file needs a file name", 2},
      {{"encrypt", "--password-file", "/nonexistent/pass"}, "x", {},
       "zarvo encrypt: cannot read password file '/nonexistent/pass': No such file or directory"},
      {{"encrypt", "--password-file", "/"}, "x", {},
       "zarvo encrypt: cannot read password file '/': Is a directory"},  // never an empty pass phrase
      {{"encrypt", "extra"}, "x", {"ZARVO_PASSWORD=p"}, "zarvo encrypt: unexpected argument 'extra'", 2},
      {{"frobnicate"}, "", {}, "zarvo: unknown command 'frobnicate' (see 'zarvo --help')", 2},
  };
  // For each failure, standard output stays empty and standard error is exactly the message plus
  // one newline.
  for (const auto& c : cases) {
    const Result result = RunZarvo(c.args, c.input, c.env);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "") << c.message;
  }
}

TEST_F(ZarvoCryptoCommands, WrongLengthProtectedTextIsRejected) {
  const Result encrypted = RunZarvo({"encrypt"}, "Data Source=a.db", {"ZARVO_PASSWORD=p"});
  ASSERT_EQ(encrypted.status, 0);
  const std::string stored = WithoutNewline(encrypted.out);
  // The three variants are one character short, one extra 'A', and the first 40 characters. Each
  // must fail with status 1 and a single-line error.
  for (const std::string& text : {stored.substr(0, stored.size() - 1), stored + "A", stored.substr(0, 40)}) {
    const Result result = RunZarvo({"decrypt"}, text, {"ZARVO_PASSWORD=p"});
    EXPECT_EQ(result.status, 1) << text;
    EXPECT_NE(result.err, "") << text;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

TEST_F(ZarvoCryptoCommands, PromptsOnTheTerminalWithoutEcho) {
  // The fourth argument is what the test types at the prompt, and screen is what appears on the
  // terminal. The typed phrase must be absent from screen while the "Pass phrase: " prompt is
  // present.
  const Result encrypted = RunZarvo({"encrypt"}, "Data Source=t.db\n", {}, "de la terminal");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.screen.find("de la terminal"), std::string::npos) << encrypted.screen;
  EXPECT_NE(encrypted.screen.find("Pass phrase: "), std::string::npos);
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"de la terminal"),
            "Data Source=t.db");

  const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {}, "de la terminal");
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "Data Source=t.db\n");
}

TEST_F(ZarvoCryptoCommands, EnvironmentPassPhraseIsPreferredToThePrompt) {
  // Even with typed input available, the environment value is used and nothing is written to the
  // screen.
  const Result encrypted = RunZarvo({"encrypt"}, "x", {"ZARVO_PASSWORD=env"}, "typed");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.screen, "");
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"env"), "x");
}

TEST_F(ZarvoCryptoCommands, HelpListsTheCommands) {
  // Top-level and per-command help exit 0 and print to standard output, while running with no
  // arguments is a usage error with status 2.
  const Result help = RunZarvo({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("encrypt"), std::string::npos);
  EXPECT_NE(help.out.find("decrypt"), std::string::npos);
  const Result command_help = RunZarvo({"decrypt", "--help"}, "");
  EXPECT_EQ(command_help.status, 0);
  EXPECT_NE(command_help.out.find("usage: zarvo decrypt"), std::string::npos);
  EXPECT_EQ(RunZarvo({}, "").status, 2);
}

}  // namespace
