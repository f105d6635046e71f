// Compiling interface-definition source: the scanner (scanner.h), the
// parser (idl_parser.h) and the layout (layout.h), and the libraries
// importlib names.
#include "idl_compiler.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "idl_parser.h"
#include "layout.h"

namespace zarvo::tlbc {

using namespace automation::typelib;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const LibraryData& ImportResolver::Load(const std::string& file) {
  auto cached = loaded_.find(file);
  if (cached != loaded_.end()) return *cached->second;
  if (std::find(loading_.begin(), loading_.end(), file) != loading_.end()) {
    throw CompileError("importlib(\"" + file + "\"): libraries import each other");
  }
  std::filesystem::path name(file);
  std::string stem = name.stem().string();
  std::vector<std::string> candidates = {name.filename().string(), stem + ".tlb", stem + ".idl"};
  for (const auto& dir : dirs_) {
    for (const auto& candidate : candidates) {
      std::filesystem::path path = dir / candidate;
      if (!std::filesystem::is_regular_file(path)) continue;
      std::string bytes = ReadFile(path);
      auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      std::unique_ptr<LibraryData> lib;
      if (LooksLikeTypeLibrary(data, bytes.size())) {
        try {
          lib = std::make_unique<LibraryData>(Decode(data, bytes.size()));
        } catch (const std::exception& e) {
          throw CompileError(path.string() + ": " + e.what());
        }
      } else if (path.extension() == ".idl") {
        loading_.push_back(file);
        lib = std::make_unique<LibraryData>(Compile(bytes, path.string(), *this, CompileOptions{}));
        loading_.pop_back();
      } else {
        continue;
      }
      return *(loaded_[file] = std::move(lib));
    }
  }
  throw CompileError("importlib(\"" + file + "\"): no such library in the import directories");
}

LibraryData Compile(const std::string& text, const std::string& file_name, ImportResolver& imports,
                    const CompileOptions& options) {
  ParsedLibrary parsed = ParseLibrarySource(text, file_name, imports, options);
  LayOut(parsed, file_name);
  return std::move(parsed.lib);
}

std::vector<const LibraryData*> ImportedLibraries(const LibraryData& lib, ImportResolver& imports) {
  std::vector<const LibraryData*> out;
  for (const ImportData& i : lib.imports) out.push_back(&imports.Load(i.file));
  return out;
}

}  // namespace zarvo::tlbc
