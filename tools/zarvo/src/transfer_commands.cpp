// `zarvo export` and `zarvo import`: definitions moved between stores,
// machines and pass phrases in the portable file of export_file.h, without a
// plain connection string ever written to disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "arguments.h"
#include "command.h"
#include "definition_store.h"
#include "export_file.h"
#include "pass_phrase.h"

namespace zarvo::tool {
namespace {

// The file's pass phrase has its own option, variable and prompt, so it can differ from the
// store's.
constexpr PassPhraseSource kFilePassPhrase{"--file-password-file", "ZARVO_FILE_PASSWORD", "File pass phrase: ",
                                           "file pass phrase"};

std::string FilePassPhrase(const Arguments& arguments) {
  return ReadPassPhrase(arguments.value(kFilePassPhrase.file_option), kFilePassPhrase);
}

// Writes `text` to `path` whole or not at all: a temporary file beside it
// (mode 0600) renamed over it once written and synced.
void WriteWhole(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step.
  const std::string temporary = path + ".zarvo-tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw UsageError("cannot write '" + path + "': " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // errno from the write loop is saved before fsync and close can change it.
  const int saved_errno = errno;
  const bool written = done == text.size() && fsync(fd) == 0;
  close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    // After a good write the error comes from rename; otherwise it is the saved one from the write
    // loop. The temporary file is removed in both cases.
    const int error = written ? errno : saved_errno;
    unlink(temporary.c_str());
    throw UsageError("cannot write '" + path + "': " + std::strerror(error));
  }
}

int Export(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.value_options = {kFilePassPhrase.file_option},
                                   .flags = {"--force"},
                                   .min_operands = 1,
                                   .max_operands = SIZE_MAX,
                                   .operand_name = "FILE"});
  const std::string path(arguments.operands()[0]);
  std::error_code ignored;
  // The error code is discarded, so a path whose existence cannot be checked is treated as absent.
  if (!arguments.flag("--force") && std::filesystem::exists(path, ignored)) {
    throw UsageError("'" + path + "' exists (give --force to replace it)");
  }
  DefinitionStore store(arguments.store().Location(), ReadPassPhrase(arguments.store().pass_phrase));
  std::vector<const Definition*> chosen;
  // With FILE alone every stored definition is exported; otherwise each named ID is resolved in
  // the order given.
  if (arguments.operands().size() == 1) {
    for (const Definition& definition : store.definitions()) chosen.push_back(&definition);
  } else {
    for (std::string_view name : std::span(arguments.operands()).subspan(1)) chosen.push_back(&store.Resolve(name));
  }
  std::vector<PortableDefinition> portable;
  for (const Definition* definition : chosen) {
    // Every definition is checked before anything is written, so one that cannot be read leaves no
    // file behind.
    if (!definition->usable()) {
      throw UsageError("cannot export " + definition->id + ": " + definition->problem + "; nothing written");
    }
    portable.push_back({definition->id, definition->description, definition->author, definition->connection_string});
  }
  // The file's pass phrase is asked for only once the definitions are known to be exportable,
  // after the store's.
  WriteWhole(path, WriteExportFile(portable, FilePassPhrase(arguments)));
  std::cerr << "exported " << portable.size() << " definitions to " << path << '\n';
  return 0;
}

// What an import does with each definition of the file.
struct ImportPlan {
  // Pointers into the incoming vector, which must outlive the plan.
  std::vector<const PortableDefinition*> added;
  // Each pair points into both the incoming vector and the store.
  std::vector<std::pair<const PortableDefinition*, Definition*>> replaced;  // with the definition it replaces
  std::size_t skipped = 0;
};

ImportPlan Plan(const std::vector<PortableDefinition>& incoming, DefinitionStore& store, bool replace, bool skip) {
  ImportPlan plan;
  std::string existing;
  for (const PortableDefinition& definition : incoming) {
    Definition* present = store.FindById(definition.id);
    if (present == nullptr) {
      plan.added.push_back(&definition);
    } else if (skip) {
      ++plan.skipped;
    } else if (!replace) {
      existing += (existing.empty() ? "" : ", ") + definition.id;
    } else if (!present->usable()) {
      throw UsageError("cannot replace " + present->id + ": " + present->problem + "; nothing imported");
    } else {
      plan.replaced.emplace_back(&definition, present);
    }
  }
  if (!existing.empty()) {
    throw UsageError("already stored: " + existing + " (give --replace or --skip); nothing imported");
  }
  return plan;
}

// Carries the plan out; on a failure puts back what it had changed (removes
// the definitions it added, restores the ones it replaced) and rethrows.
void Apply(const ImportPlan& plan, DefinitionStore& store) {
  // Records what has been changed so far: the added identifiers, and each replaced definition with
  // the fields it had before.
  std::vector<std::string> added;
  std::vector<std::pair<Definition*, Definition>> replaced;  // with the fields it had
  try {
    for (const auto& [incoming, present] : plan.replaced) {
      // Only description, author and connection string are replaced and restored; the id and any
      // other fields stay as they were.
      Definition before;
      before.description = present->description;
      before.author = present->author;
      before.connection_string = present->connection_string;
      present->description = incoming->description;
      present->author = incoming->author;
      present->connection_string = incoming->connection_string;
      // The old fields are recorded before Save, so a Save that throws is still rolled back.
      replaced.emplace_back(present, std::move(before));
      store.Save(*present);
    }
    // Replacements are saved first, then the new definitions are added.
    for (const PortableDefinition* incoming : plan.added) {
      // The id is recorded before Add, so the rollback also tries to remove a definition whose Add
      // failed part-way.
      added.push_back(incoming->id);
      store.Add(incoming->id, incoming->description, incoming->author, incoming->connection_string);
    }
  } catch (...) {
    // Rollback failures are only reported, so every other change is still undone and the first
    // error is the one rethrown.
    for (const std::string& id : added) {
      try {
        store.RemoveRecordKey(id);
      } catch (const std::exception& e) {
        std::cerr << "zarvo import: could not take back " << id << ": " << e.what() << '\n';
      }
    }
    for (auto& [present, before] : replaced) {
      present->description = before.description;
      present->author = before.author;
      present->connection_string = before.connection_string;
      try {
        store.Save(*present);
      } catch (const std::exception& e) {
        std::cerr << "zarvo import: could not restore " << present->id << ": " << e.what() << '\n';
      }
    }
    throw;
  }
}

int Import(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.value_options = {kFilePassPhrase.file_option},
                                   .flags = {"--replace", "--skip"},
                                   .min_operands = 1,
                                   .max_operands = 1,
                                   .operand_name = "FILE"});
  // Both flags together are a usage mistake, refused before the file is read.
  if (arguments.flag("--replace") && arguments.flag("--skip")) throw BadUsage("give --replace or --skip, not both");
  const std::string path(arguments.operands()[0]);
  const std::string text = ReadWholeFile(path, "definitions file");
  // The file is checked whole before the store is touched.
  const std::vector<PortableDefinition> incoming = ReadExportFile(text, FilePassPhrase(arguments));
  // The store is opened, and its pass phrase asked for, only after the file has passed its check.
  DefinitionStore store(arguments.store().Location(), ReadPassPhrase(arguments.store().pass_phrase));
  // Plan can throw for conflicts or unreadable definitions before Apply changes anything.
  const ImportPlan plan = Plan(incoming, store, arguments.flag("--replace"), arguments.flag("--skip"));
  Apply(plan, store);
  // Skipped definitions are only counted, so the summary gives a number and no identifiers.
  std::cerr << "imported " << plan.added.size() << " new, " << plan.replaced.size() << " replaced, " << plan.skipped
            << " skipped\n";
  return 0;
}

}  // namespace

void RegisterTransferCommands(CommandTable& table) {
  // Shared ending of both help texts, built once and followed by the store options' help.
  static const std::string pass_phrase_help =
      "The file's pass phrase, which may differ from the store's, comes from\n"
      "--file-password-file FILE, else from ZARVO_FILE_PASSWORD, else from a\n"
      "prompt (\"File pass phrase: \"). The store's pass phrase is taken as\n"
      "every command takes it.\n\n" + std::string(kStoreOptionsHelp);
  static const std::string export_help =
      "usage: zarvo export [--force] [--file-password-file FILE] [STORE OPTIONS] FILE [ID...]\n\n"
      "Writes the stored definitions (or those named) to FILE, a versioned JSON\n"
      "file in which each connection string is protected under the file's pass\n"
      "phrase and the whole carries an HMAC-SHA-256 check derived from it. The\n"
      "file is written whole or not at all (mode 0600); an existing FILE is\n"
      "replaced only with --force. A definition that cannot be read stops the\n"
      "export.\n\n" + pass_phrase_help;
  static const std::string import_help =
      "usage: zarvo import [--replace | --skip] [--file-password-file FILE] [STORE OPTIONS] FILE\n\n"
      "Stores the definitions of FILE (written by 'zarvo export'), re-protected\n"
      "under the store's pass phrase. The whole file is checked first: a wrong\n"
      "pass phrase, a damaged or cut file, or a later format version changes\n"
      "nothing. Identifiers already stored stop the import unless --replace\n"
      "(overwrite them) or --skip (keep them) is given. A failure part-way takes\n"
      "back what the import had changed: all or nothing.\n\n" + pass_phrase_help;
  table.Add({"export", "write definitions to a portable protected file", export_help, &Export});
  table.Add({"import", "store the definitions of a portable file", import_help, &Import});
}

}  // namespace zarvo::tool
