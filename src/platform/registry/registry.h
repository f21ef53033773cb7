#pragma once
// Read access to HKEY_LOCAL_MACHINE with the behaviour of the Win32 ANSI registry functions that
// the component calls. The registry is a .reg file as regedit exports it, named by the
// environment variable SF_DOCKET_REGISTRY (default /etc/sf_docket/registry.reg).
//
// The file holds account passwords, so it must be accessible by its owner only: a file that group
// or others may read or write is refused (every open fails with ERROR_ACCESS_DENIED and the
// refusal goes to the event log), in the same way libpq treats its password file.
//
// The parsed file is cached and read again only when the file changes (see registry.cpp). Every
// open outside a FileSnapshotScope (below) reads the environment variable and looks at the
// file's metadata, or, while the file is unchanged and watched (inotify), asks the watch whether
// anything happened to it; so a change is seen by the next open and tests can point the registry
// at a file of their own.
//
// None of the Reg* functions throws.

#include <cstdint>
#include <memory>
#include <string>

namespace sf::registry {

using LONG = int32_t;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;
constexpr uint32_t REG_QWORD = 11;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;

constexpr const char* kRegistryPathVariable = "SF_DOCKET_REGISTRY";
constexpr const char* kDefaultRegistryPath = "/etc/sf_docket/registry.reg";

// The file that opens read now: $SF_DOCKET_REGISTRY if set and not empty, else the default.
std::string registryFilePath();
// For a message about the file that opens read: when it is the default, a note that
// SF_DOCKET_REGISTRY names another file (" (the default; ...)"); empty when the variable is set.
std::string defaultFileNote();
// The default: the system's file (kDefaultRegistryPath) for root, or whenever it exists; for
// any other user without it, the user's own, $XDG_CONFIG_HOME/sf_docket/registry.reg (an
// absolute XDG_CONFIG_HOME), else $HOME/.config/sf_docket/registry.reg. Without a home, the
// system's.
std::string defaultRegistryFilePath(bool root, bool systemFileExists, const char* xdgConfigHome,
                                    const char* home);

struct KeyHandle;  // opaque
using HKEY = KeyHandle*;

// The predefined root. It needs no opening; closing it is allowed and does nothing.
HKEY hkeyLocalMachine() noexcept;

// Opens root\subKey. Names compare without regard to ASCII case, one trailing backslash is
// ignored and an empty subKey opens root itself. The store is read-only, so options and
// samDesired are accepted as they come. Returns ERROR_SUCCESS and sets *result; otherwise sets
// *result to nullptr and returns ERROR_FILE_NOT_FOUND (no such key, or no registry file),
// ERROR_ACCESS_DENIED (the file is refused or cannot be read), ERROR_INVALID_HANDLE (root is
// null, closed or not a key) or ERROR_INVALID_PARAMETER (result is null).
//
// A handle sees the file as it was when the handle was opened; keys opened below it see the
// same version.
LONG RegOpenKeyEx(HKEY root, const std::string& subKey, uint32_t options, uint32_t samDesired,
                  HKEY* result);

// Reads a value; an empty valueName is the key's default value. *dataSize is the size of data on
// entry and the size of the value on return. Strings come as UTF-8 with their terminating NUL.
// type and dataSize may be null; data may be null to ask for the size only. Returns
// ERROR_SUCCESS, ERROR_MORE_DATA (buffer too small: *dataSize and *type are set, data is left
// alone), ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED (see RegOpenKeyEx),
// ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER (data without dataSize).
LONG RegQueryValueEx(HKEY key, const std::string& valueName, uint32_t* type, uint8_t* data,
                     uint32_t* dataSize);

// The name of an open key as the file spells it (the last element of its path; empty for the
// predefined root), whatever letter case it was opened with. Win32 gives this through
// NtQueryKey; here it is one call. Returns ERROR_SUCCESS, ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER (name is null).
LONG RegQueryKeyName(HKEY key, std::string* name);

// The version of the file that an open of the predefined root on this thread would see now (in
// a FileSnapshotScope, the scope's, which it sets as an open would), looked at as such an open
// looks at it (one stat() of an unchanged file). While two answers are the same pointer, opens
// see the same contents, so a caller may keep what it read from the file under its version and
// use that again until the version changes. Returns ERROR_SUCCESS and sets *version, writing the
// event-log entry of a file read with skipped lines as an open would; otherwise clears it and
// returns what RegOpenKeyEx on the root would (ERROR_INVALID_PARAMETER for a null version),
// writing nothing: the caller's own open that follows logs the failure, once, as usual.
LONG RegFileVersion(std::shared_ptr<const void>* version);

// Closes a handle from RegOpenKeyEx. Returns ERROR_INVALID_HANDLE for null or an already closed
// handle.
LONG RegCloseKey(HKEY key) noexcept;

// Owns an open key: UniqueKey key(opened) closes it at the end of the scope.
struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<KeyHandle, KeyCloser>;

// Holds one version of the registry file for this thread. While it lives, every open of the
// predefined root on the thread uses the version that the first successful open in it found, so
// that one operation (a method call, which opens the same key for each of its statements) looks
// at the file once and sees one version throughout. They nest; the outermost one decides. Opens
// on other threads, and opens after it has ended, look at the file again as usual.
class FileSnapshotScope {
  public:
    FileSnapshotScope() noexcept;
    ~FileSnapshotScope();
    FileSnapshotScope(const FileSnapshotScope&) = delete;
    FileSnapshotScope& operator=(const FileSnapshotScope&) = delete;
};

// How often the registry file has been read, how often its contents had changed and were
// parsed, and how often its metadata was looked at (a stat()), since the process started.
struct CacheStats {
    uint64_t reads = 0;
    uint64_t parses = 0;
    uint64_t looks = 0;
};
CacheStats cacheStats() noexcept;

}  // namespace sf::registry
