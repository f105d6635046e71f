// The registry: hierarchical, typed, persistent settings reached through the
// platform's Reg* calls, with the platform's names, signatures and error
// codes (C linkage).
//
// Storage. Each hive is one SQLite file (WAL journal, synchronous=FULL). Every
// call that writes is one transaction of its own (BEGIN IMMEDIATE) and is
// durable when it returns ERROR_SUCCESS, unless the thread has a write batch
// open (registry/write_batch.h: several calls as one, all or nothing); a
// writer waits up to 30 s for another process's write to finish instead of
// failing.
//
// Hives and roots.
//   HKEY_CURRENT_USER   the user's hive: $XDG_CONFIG_HOME/zarvo/registry/user.db
//                       (~/.config when XDG_CONFIG_HOME is unset); directories
//                       it makes are 0700 and the file 0600 whatever the umask
//                       (an existing directory keeps its mode).
//   HKEY_LOCAL_MACHINE  the machine hive: /var/lib/zarvo/registry/machine.db
//                       (directory 0755, file 0644, writable by root). When it
//                       cannot be opened for writing it is served read-only;
//                       when it does not exist and cannot be made, it reads as
//                       an empty key and refuses writes with ERROR_ACCESS_DENIED.
//   HKEY_CLASSES_ROOT   a merged view of both hives' Software\Classes: a read
//                       looks in the user's key first and falls back to the
//                       machine's (per value); enumeration lists the user's
//                       entries first, then the machine's not already listed;
//                       writes and creations go to the machine hive when it is
//                       writable, else to the user's.
//   HKEY_USERS          minimal: an empty key whose opens answer
//                       ERROR_FILE_NOT_FOUND and whose writes answer
//                       ERROR_ACCESS_DENIED.
// ZARVO_REGISTRY_DIR=DIR puts both hives (user.db, machine.db) into DIR. The
// location is resolved each time a call starts from a predefined root, so a
// process may move between directories (the tests do, one per test); keys
// already open stay in the hive they were opened in.
//
// Mounts. A subtree of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER may be served
// by a PostgreSQL database that many machines share, instead of by the local
// hive: the machine's mount table, /etc/zarvo/registry-mounts.conf (or the
// file ZARVO_REGISTRY_MOUNTS names), maps key paths to libpq connections, one
// "KEY-PATH = CONNECTION" line each, never with a password (libpq takes it
// from its password or service file). A path that reaches a mount point, from
// a root or from a handle above it, continues in the mount's store, where
// every call behaves as in a local hive (names, types, order, handles that
// outlive their key, error codes): each write is committed on the server
// before the call returns, each read asks the server, and
// RegNotifyChangeKeyValue wakes on commits from every machine. Failures there:
// the server unreachable answers ERROR_REGISTRY_IO_FAILED after at most the
// connect timeout (the next call tries again); a role that may only read
// answers ERROR_ACCESS_DENIED for writes; a store of another format or of a
// newer version answers ERROR_BADDB and is never written. The table is read
// again when it changes; a handle keeps the store it was opened in. A table
// that is refused (a bad line, a mount at, below or above Software\Classes,
// overlapping mounts, a password) fails every call that walks below
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER with ERROR_BADDB, so that nothing
// meant for a mount lands in a local hive; a missing table means no mounts.
// zarvo::registry::LastFailureText (registry/failure_text.h) explains such
// failures in one line. HKEY_CLASSES_ROOT reads only the local hives. Above
// a mount point the local hive alone answers: the mount point is among its
// parent's subkeys only when the local hive has a key of that name, and a
// change watch there does not see changes inside the mount.//
// Predefined root handles are the 32-bit values sign-extended to pointer
// width, as on the 64-bit platform. A caller holding only the low 32 bits
// (0x80000001 zero-extended, e.g. taken from an automation VARIANT) may pass
// that value as an HKEY too, or convert it with RegRootKeyFromLong.
//
// Names. Key and value names are case-insensitive and case-preserving; letters
// fold by simple case mapping over ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic. A key name (one path component) holds at most 255 characters, a
// value name at most 16,383; longer names answer ERROR_INVALID_PARAMETER. Key
// paths separate components with '\'; a path starting with '\' answers
// ERROR_BAD_PATHNAME, an empty component inside a path ("a\\b") answers
// ERROR_INVALID_PARAMETER, one trailing '\' is ignored. A key lies at most
// 512 levels below its hive's root; creating one deeper answers
// ERROR_INVALID_PARAMETER and makes nothing.
//
// Order. Subkeys and values enumerate in creation order; replacing a value's
// data keeps its place. Index i names the i-th entry of the key as it is at
// the call (so a walk never names an entry deleted meanwhile, by this or
// another process, and reaches those added meanwhile: they come last).
// Walking index 0, 1, 2, ... over one handle costs the same per index however
// many entries the key has, as long as the hive does not change meanwhile.
//
// Text. The W calls take UTF-16 (WCHAR = char16_t). Strings are stored as
// UTF-16; the A calls convert names and string data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) with the ANSI code page (Windows-1252), and their sizes count
// ANSI bytes.
//
// Handles. A handle stays valid until RegCloseKey, also when its key is
// deleted meanwhile (by this or another process); calls on it then answer
// ERROR_KEY_DELETED. A closed, null or made-up handle answers
// ERROR_INVALID_HANDLE. Handles may be used from any thread; calls are safe
// to make concurrently from several threads. After fork() the child opens the
// hives afresh for calls that start from a predefined root; handles it
// inherited must not be used (they would share the parent's connections).
//
// Hive files. A hive file (or its name) that is a symbolic link is refused
// with ERROR_CANTOPEN: its target would become a hive with the hive's modes
// and journal files beside it. Committed changes are in the hive file itself
// once the process has exited (the journal is folded in at exit).
//
// Damaged hives. A hive file that is not a registry database answers
// ERROR_BADDB; one whose pages are damaged answers ERROR_REGISTRY_CORRUPT. The
// file is never replaced, truncated or written to in either case. A hive file
// that this process may not write, or whose permission bits grant no write
// access to anyone (chmod a-w, honoured even for root), is served read-only:
// reads work and writes answer ERROR_ACCESS_DENIED.
#pragma once

#include "base/types.h"
#include "base/win_error.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define ZARVO_PREDEFINED_HKEY(value) \
  (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(value)))))
#define HKEY_CLASSES_ROOT ZARVO_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER ZARVO_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE ZARVO_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS ZARVO_PREDEFINED_HKEY(0x80000003u)

// Access rights. They are recorded and checked: a handle opened without
// KEY_SET_VALUE cannot set values, and so on (ERROR_ACCESS_DENIED). As on the
// platform, creating a subkey (RegCreateKeyEx) and deleting one (RegDeleteKey)
// do not depend on the rights of the handle they start from.
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_RES 0x0300
#define KEY_READ ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE)
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE)
#define KEY_EXECUTE (KEY_READ & ~SYNCHRONIZE)
#define KEY_ALL_ACCESS                                                                                           \
  ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS | \
    KEY_NOTIFY | KEY_CREATE_LINK) &                                                                            \
   ~SYNCHRONIZE)

// Creation options. A volatile key is kept like any other (the hives have no
// in-memory part); the flag is accepted for portability.
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Value types. Other type numbers are stored and returned as given.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L

#ifndef ERROR_BUSY
#define ERROR_BUSY 170L
#endif
#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif

extern "C" {

// The predefined root whose 32-bit value is `value` (e.g. 0x80000001 for
// HKEY_CURRENT_USER), or null when `value` names none.
HKEY RegRootKeyFromLong(ULONG value);

// Opens hKey\lpSubKey. A null or empty lpSubKey opens a new handle to hKey
// itself (for a predefined root too). ulOptions other than 0 or
// REG_OPTION_OPEN_LINK answer ERROR_INVALID_PARAMETER. On success *phkResult
// holds a handle the caller closes with RegCloseKey; on failure it is null.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens hKey\lpSubKey, creating every missing key on the way in one
// transaction. *lpdwDisposition (may be null) receives REG_CREATED_NEW_KEY
// or REG_OPENED_EXISTING_KEY. lpClass and lpSecurityAttributes are ignored.
// A null lpSubKey answers ERROR_INVALID_PARAMETER; an empty one opens hKey.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);

// Releases a handle. Closing a predefined root succeeds and does nothing.
// Closing does not flush: every write is durable already.
LSTATUS RegCloseKey(HKEY hKey);

// Reads a value (null or empty name: the key's default value).
// - lpType, lpData, lpcbData may each be null; lpData without lpcbData
//   answers ERROR_INVALID_PARAMETER.
// - lpData null: *lpcbData receives the size needed, ERROR_SUCCESS.
// - buffer too small: ERROR_MORE_DATA, *lpcbData receives the size needed,
//   the buffer's contents are unspecified.
// - string types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) stored without their
//   terminator: the size needed counts the terminator, and the data is
//   returned terminated when the buffer has room; *lpcbData receives the
//   bytes written.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);

// Writes a value, replacing one of the same name (whose place in the
// enumeration order stays). Data are stored as given; the A form converts
// string data from the ANSI code page to UTF-16 first. Needs KEY_SET_VALUE.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);

// Deletes one value; ERROR_FILE_NOT_FOUND when there is none of that name.
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes hKey\lpSubKey with its values. A key that has subkeys is kept and
// the call answers ERROR_ACCESS_DENIED. An empty lpSubKey deletes hKey's own
// key (not allowed for a root); a null one answers ERROR_INVALID_PARAMETER.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Deletes hKey\lpSubKey and everything below it, in one transaction (per
// hive). With a null or empty lpSubKey, deletes hKey's values and subkeys but
// keeps the key. Under HKEY_CLASSES_ROOT the key goes from both hives, or,
// when one of them is read-only, from neither (ERROR_ACCESS_DENIED); the same
// holds for RegDeleteKey and RegDeleteValue.
LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// Names the dwIndex-th subkey (creation order). *lpcchName holds the buffer's
// size in characters including the terminator; on success it receives the
// name's length without it. Too small: ERROR_MORE_DATA, and *lpcchName
// receives the size needed including the terminator. Past the end:
// ERROR_NO_MORE_ITEMS. lpClass / lpcchClass receive an empty class.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// Names the dwIndex-th value (creation order) and optionally its type and
// data, with the size rules of RegEnumKeyEx for the name and of
// RegQueryValueEx for the data.
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Counts and maximum sizes of a key's subkeys and values (names in
// characters without terminator, data in bytes as the W calls return them),
// and the time of its last change. Every out parameter may be null.
LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);

// Every write is durable at its commit; flushing checks the handle and
// answers ERROR_SUCCESS.
LSTATUS RegFlushKey(HKEY hKey);

// Waits for a change of hKey (or, with bWatchSubtree, of anything below it):
// REG_NOTIFY_CHANGE_NAME reports subkeys created or deleted,
// REG_NOTIFY_CHANGE_LAST_SET values set or deleted; ATTRIBUTES and SECURITY
// are accepted and never fire. The deletion of the key itself always ends the
// wait. Changes by any process are seen: the call sleeps in inotify on the
// hive's files and wakes only when they are written, then compares the key's
// change stamps, so it does not poll.
// - fAsynchronous FALSE: blocks until a change, then ERROR_SUCCESS; hEvent is
//   ignored.
// - fAsynchronous TRUE: hEvent must be an eventfd (or the write end of a
//   pipe) descriptor cast to HANDLE, i.e. (HANDLE)(intptr_t)fd; the call
//   returns at once and a watcher thread writes the 8-byte value 1 to it on
//   the first change, then ends. The descriptor must stay open until it has
//   been signalled or the handle hKey has been closed (closing ends the
//   watch without signalling). A null hEvent answers ERROR_INVALID_PARAMETER.
// A filter with none of the four bits answers ERROR_INVALID_PARAMETER; a key
// with no storage behind it (HKEY_USERS) answers ERROR_NOT_SUPPORTED.
// Needs KEY_NOTIFY.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous);
}
