#pragma once
// The user component "SM_User_Svc.SM_User": rights and language of the caller that the object
// context names, from the tables SM_User and SM_UserRight of the account database.

#include <string>

namespace sf::siblings {

class SM_User {
  public:
    // Right flags for a comma-separated list of right codes, one character per code ("1"
    // granted, "0" not). False with a text when the caller is not a user of the account.
    bool QueryRights(const std::string& codes, std::string& flags, const std::string& vstrDB,
                     std::string& vstrErr);
    // The caller's language code (SM_User.Lang; empty when none is set).
    bool QueryUserLang(std::string& lang, const std::string& vstrDB, std::string& vstrErr);
};

void registerUserComponent();

}  // namespace sf::siblings
