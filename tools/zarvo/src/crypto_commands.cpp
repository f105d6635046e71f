// `zarvo encrypt` and `zarvo decrypt`: the stored form of a connection string
// and back, exactly as the server keeps it in a connection's record.
#include <iostream>

#include "command.h"
#include "crypto/orvo_crypto_utils.h"
#include "pass_phrase.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

constexpr std::string_view kPassPhraseHelp =
    "The pass phrase comes from --password-file FILE (its whole content less\n"
    "one trailing newline), else from the environment variable ZARVO_PASSWORD,\n"
    "else from a prompt on the terminal. It is never taken as an argument.\n";

PassPhraseOptions ParseOptions(std::span<const std::string_view> args) {
  PassPhraseOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!ParsePassPhraseOption(args, i, options)) throw BadUsage("unexpected argument '" + std::string(args[i]) + "'");
  }
  return options;
}

// Standard input is UTF-8; it enters the codec as wide text, the way text
// arrives through the automation interfaces.
std::u16string StdinAsWide() { return text::Utf8ToWide(WithoutTrailingNewline(ReadAllStdin())); }

int Encrypt(std::span<const std::string_view> args) {
  const PassPhraseOptions options = ParseOptions(args);
  const std::u16string plain = StdinAsWide();
  const std::u16string pass_phrase = text::Utf8ToWide(ReadPassPhrase(options));
  std::cout << crypto::EncryptString(plain, pass_phrase) << '\n';
  FlushStdout();
  return 0;
}

int Decrypt(std::span<const std::string_view> args) {
  const PassPhraseOptions options = ParseOptions(args);
  const std::u16string stored = StdinAsWide();
  const std::u16string pass_phrase = text::Utf8ToWide(ReadPassPhrase(options));
  std::cout << text::AnsiToUtf8(crypto::DecryptString(stored, pass_phrase)) << '\n';
  FlushStdout();
  return 0;
}

}  // namespace

void RegisterCryptoCommands(CommandTable& table) {
  static const std::string encrypt_help =
      "usage: zarvo encrypt [--password-file FILE] < plain.txt\n\n"
      "Reads a connection string (UTF-8) on standard input and prints its\n"
      "protected text, as stored in a connection's record. One trailing\n"
      "newline of the input is not part of the text. Characters outside the\n"
      "ANSI code page (Windows-1252) are stored as '?'.\n\n" +
      std::string(kPassPhraseHelp);
  static const std::string decrypt_help =
      "usage: zarvo decrypt [--password-file FILE] < protected.txt\n\n"
      "Reads a protected text on standard input and prints the connection\n"
      "string it holds, as UTF-8. One trailing newline of the input is\n"
      "ignored. A wrong pass phrase gives wrong text or an error: the format\n"
      "has no integrity check.\n\n" +
      std::string(kPassPhraseHelp);
  table.Add({"encrypt", "protect a connection string read on standard input",
             encrypt_help, &Encrypt});
  table.Add({"decrypt", "recover a connection string from its protected text",
             decrypt_help, &Decrypt});
}

}  // namespace zarvo::tool
