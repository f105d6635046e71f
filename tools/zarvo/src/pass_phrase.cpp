/*
 * Finds a pass phrase without ever taking it from an argument: a file named by an option, else an
 * environment variable, else a prompt on the controlling terminal. ParsePassPhraseOption takes the
 * file option out of a command's arguments and refuses the forms that would put the phrase on the
 * command line. ReadPassPhrase then picks the first source present. Terminal owns the /dev/tty
 * descriptor and keeps the settings it found, and its destructor puts them back, so echo returns
 * even when ReadLine throws.
 */
#include "pass_phrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command.h"

namespace zarvo::tool {
namespace {

// Closes the terminal and puts its echo back on every path.
class Terminal {
 public:
  // /dev/tty rather than standard input, so the prompt works while standard input is redirected;
  // O_NOCTTY keeps it from becoming the controlling terminal. A failed open leaves fd_ at -1,
  // which is_open reports.
  Terminal() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Terminal() {
    if (echo_off_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (fd_ >= 0) close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool is_open() const { return fd_ >= 0; }

  void Write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void EchoOff() {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the cursor moves on after Enter although the phrase
    // stays hidden.
    quiet.c_lflag |= ECHONL;
    // echo_off_ is set only when the settings really changed, so the destructor restores them only
    // then.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) == 0) echo_off_ = true;
  }

  // One line without its newline; UsageError at end of input before one.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      char c;
      const ssize_t n = read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      // End of input after some characters returns them as the phrase; end of input with nothing
      // read is an error.
      if (n <= 0) {
        if (line.empty()) throw UsageError("no pass phrase entered");
        return line;
      }
      if (c == '\n') break;
      line += c;
    }
    // A line typed with CR LF loses its carriage return as well.
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

 private:
  int fd_;
  bool echo_off_ = false;
  termios saved_{};
};

std::string PromptOnTerminal(const PassPhraseSource& source) {
  Terminal terminal;
  if (!terminal.is_open()) {
    const std::string variable = source.variable.empty() ? "" : " or set " + std::string(source.variable);
    throw UsageError("no " + std::string(source.what) + ": give " + std::string(source.file_option) + " FILE" +
                     variable + " (no terminal to ask on)");
  }
  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  terminal.EchoOff();
  terminal.Write(source.prompt);
  return terminal.ReadLine();
}

}  // namespace

bool ParsePassPhraseOption(std::span<const std::string_view> args, std::size_t& i, PassPhraseOptions& options) {
  if (TakeValueOption(args, i, kStorePassPhrase.file_option, options.password_file)) return true;
  const std::string_view arg = args[i];
  // The short -p and both forms of --password are refused outright, as usage errors.
  if (arg == "--password" || arg.starts_with("--password=") || arg == "-p") {
    throw BadUsage("pass phrases are never taken from the command line; use --password-file FILE or ZARVO_PASSWORD");
  }
  return false;
}

std::string ReadPassPhrase(const PassPhraseOptions& options) {
  return ReadPassPhrase(options.password_file, kStorePassPhrase);
}

std::string ReadPassPhrase(const std::optional<std::string>& file, const PassPhraseSource& source) {
  if (file) return ReadSecretFile(*file, "password file");
  if (!source.variable.empty()) {
    // A variable that is set but empty gives an empty pass phrase; only an unset one falls through
    // to the prompt.
    if (const char* value = std::getenv(std::string(source.variable).c_str())) return value;
  }
  return PromptOnTerminal(source);
}

}  // namespace zarvo::tool
