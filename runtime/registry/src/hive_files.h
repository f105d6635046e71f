// Where the hives live and how their files are opened.
//
// The location is read from the environment on every call (ZARVO_REGISTRY_DIR,
// XDG_CONFIG_HOME, HOME), so that a process can move its registry; open hives
// are cached by file path and shared by every handle into them. A cached hive
// that no handle uses any more is closed when another hive is opened.
#pragma once

#include <filesystem>
#include <memory>

#include "file_hive.h"
#include "registry/change_token.h"

namespace zarvo::registry {

enum class HiveKind { User, Machine };

// The file that holds the hive of `kind` right now.
std::filesystem::path HivePath(HiveKind kind);

// The open hive of `kind`, creating its directory and file when missing
// (user: 0700 / 0600; machine: 0755 / 0644). Answers null for a machine hive
// that does not exist and cannot be created. Raises RegError for a file that
// is not a hive (ERROR_BADDB), is damaged (ERROR_REGISTRY_CORRUPT) or cannot
// be opened; such a file is left exactly as it was.
std::shared_ptr<FileHive> OpenHive(HiveKind kind);

}  // namespace zarvo::registry
