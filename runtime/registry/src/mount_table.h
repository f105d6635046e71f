// Subtrees of the registry served by a database server instead of a local
// hive: the machine's mount table.
//
// The table is a text file, /etc/zarvo/registry-mounts.conf, or the file
// named by ZARVO_REGISTRY_MOUNTS (tests, or a machine that keeps it
// elsewhere). One mount per line:
//
//   HKEY_LOCAL_MACHINE\Software\Shared = host=db.example dbname=registry user=app
//   HKCU\Software\Team = postgresql://app@db.example/registry?connect_timeout=5
//
// Left of the first '=' a key path under HKEY_LOCAL_MACHINE (HKLM) or
// HKEY_CURRENT_USER (HKCU), right of it a PostgreSQL connection in libpq's
// keyword form or as a URI. Blank lines and lines starting with '#' or ';'
// are ignored. The connection never holds a password: libpq takes it from the
// password file (~/.pgpass, PGPASSFILE) or a service file.
//
// Refused (the whole table, so that no write lands in a local hive that was
// meant for the fleet): a line that is not of that form, another root, a
// path that is a root itself, lies in or holds Software\Classes (which
// HKEY_CLASSES_ROOT reads from the local hives), lies inside another mount
// or holds it, a connection that does not parse or names a password
// (password or sslpassword, as a keyword or in a URI), a NUL byte. The
// refusal names the file and line, never the connection text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hive.h"
#include "open_key.h"

namespace zarvo::registry {

struct Mount {
  Root root = Root::LocalMachine;  // LocalMachine or CurrentUser
  // The folded components below the root, joined by '\' (never empty).
  std::u16string folded_path;
  std::size_t depth = 0;  // the number of components in folded_path
  // The mount as people name it, for messages: "HKEY_LOCAL_MACHINE\Software\Shared".
  std::string display;
  // The libpq connection string as configured.
  std::string connection;
};

struct MountTable {
  std::vector<Mount> mounts;

  // The mount that holds the key at `folded_path` (folded components below
  // `root`, joined by '\'): the one whose path equals it or is a prefix of it
  // ending at a separator. Null when none does.
  const Mount* Covering(Root root, std::u16string_view folded_path) const;
};

// The table in `content`, the text of the file `file` (named in failures).
// Raises RegError(ERROR_BADDB) for a table that is refused, with
// "registry mount table FILE, line N: why" as the failure text.
MountTable ParseMountTable(std::string_view content, const std::string& file);

// The table in force now: read at first use and again whenever the file
// changes (another name, inode, size, modification or status time, or, for a
// file changed within the last second, other content). A missing file is an
// empty table. Raises RegError (ERROR_BADDB, with the file and line in the
// failure text) for a table that is refused or is not a regular file,
// ERROR_ACCESS_DENIED for one that cannot be read.
std::shared_ptr<const MountTable> CurrentMounts();

// The hive serving `mount`, made at first use and shared by every handle
// into it for as long as the table keeps the mount.
std::shared_ptr<Hive> MountedHiveFor(const Mount& mount);

}  // namespace zarvo::registry
