#pragma once
// Rights checks and language lookups over the user component "SM_User_Svc.SM_User".

#include <string>

namespace sf::rights {

// Asks the user component for the right flags of `codes` ("SF10", "SF0201,SF0202"). The user
// component is created through the object context, so it joins the caller's transaction. True
// when the question was answered (flags written); false when the component answered false or a
// run-time failure was logged under `source`. Votes on the caller's context.
bool askRights(const char* source, const char* codes, std::string& flags, const std::string& vstrDB,
               std::string& vstrErr);

// Whether the flag at `position` grants the right: only the digit one does.
inline bool granted(const std::string& flags, size_t position) {
    return position < flags.size() && flags[position] == '1';
}

// Asks the user component for the caller's language, creating it by plain creation (outside
// the caller's transaction). Failures are logged under `source`.
bool askLanguage(const char* source, std::string& vstrLang, const std::string& vstrDB,
                 std::string& vstrErr);

}  // namespace sf::rights
