#pragma once
// Reads the text of a .reg file as regedit reads it: "REGEDIT4" or "Windows Registry Editor
// Version 5.00", UTF-8 (with or without BOM) or UTF-16LE with BOM, lines ended by CR LF, LF or
// CR alone.
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Acme]   creates the key (and its ancestors)
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Old]   deletes the key and everything below it
//   "Name"="text"                        REG_SZ; \\ and \" are the only escapes
//   @="text"                             the default value
//   "Name"=dword:0000001f                REG_DWORD
//   "Name"=hex:01,02,...                 REG_BINARY
//   "Name"=hex(N):...                    type N in hex (0 none, 2 expand, 7 multi, b qword, ...)
//   "Name"=-                             deletes the value
//   ; comment                            a line starting with # is a comment too
//
// Backslashes at the end of a key name are dropped, as regedit drops them.
//
// A value may be followed by blanks and a ; comment; anything else after it, a # included,
// makes the line malformed, as it is to regedit.
//
// A hex list goes on in the next line when a backslash follows its last comma (or the colon,
// before any byte). That next line, not counting blank and ; comment lines, is more of the list
// whatever it holds, as regedit reads it: a key or value line there spoils the list and is lost
// with it. Only hex lists go on. A line of a list that ends in a comma with no backslash after it
// makes the list malformed.
//
// In version 5 files the string types written as hex(1), hex(2) and hex(7) are UTF-16LE and are
// converted to UTF-8; in REGEDIT4 files they are single bytes and kept as they are.
//
// A line that cannot be read is skipped and noted; nothing in the input can make parsing fail.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/registry/reg_store.h"

namespace sf::registry {

struct ParseIssue {
    std::size_t line = 0;  // 1-based
    const char* reason = "";
};

struct ParseResult {
    Registry registry;
    // The first kMaxIssues problems; issueCount counts all of them. The reasons never quote the
    // file, which may hold passwords.
    std::vector<ParseIssue> issues;
    std::size_t issueCount = 0;
    static constexpr std::size_t kMaxIssues = 100;
};

// Parses the bytes of a whole file. Pure: no I/O, no global state; throws only std::bad_alloc.
ParseResult parse(std::string_view bytes);

}  // namespace sf::registry
