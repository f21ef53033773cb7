#pragma once
// The settings the program takes from its environment (SF_DOCKET_*): one table of them, for the
// help texts and the manual page, one way of reading the numbers among them, and one check that
// the front ends make before any work, so that a value that is not valid is refused with a line
// that names it instead of being passed over.

#include <optional>
#include <string>
#include <vector>

namespace sf::settings {

enum class Kind {
    Number,       // a whole number in [min, max]
    CatalogFile,  // the catalog: a file that must be there, readable and well-formed
    Path,         // a file that may not be there yet
    Choice,       // one of the words in `choices` (separated by |), in any letters
    HostOnly,     // read by the systemd unit, not by the program
};

struct Setting {
    const char* name;
    Kind kind;
    const char* meaning;
    const char* fallback;  // what holds when it is unset or empty
    long min = 0, max = 0, fallbackNumber = 0;
    const char* choices = nullptr;
};

// Every setting, in the order the help texts list them.
const std::vector<Setting>& all();

// The settings as a paragraph of a help text.
std::string helpText();

// A whole-number setting of the table: its value when it is set to a number in its range, its
// default when it is unset or empty, and also its default when it is not valid (which check()
// refuses before any work).
long number(const char* name);

// The first setting in the environment that is not valid, as one line naming it and its value;
// nothing when every one is.
std::optional<std::string> check();

}  // namespace sf::settings
