#pragma once
// Administration of the user component's tables (SM_User and SM_UserRight): adding users,
// granting and revoking right codes, and their passwords. Every function reaches the account
// database through GetCnnString, as the component does; each one that writes does so in one
// transaction, so that it takes effect whole or not at all. Refusals raise UsageError with a
// text for the person who asked; database failures raise ComError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usage_error.h"

namespace sf::siblings::users {

// Right codes from "SF10,SF0801": trimmed, upper case, each once. Raises UsageError for an
// empty entry, a blank or control character inside a code, or a code of more than 20
// characters.
std::vector<std::string> parseRights(std::string_view list);

// Raises UsageError unless the registry holds the key of `account`.
void requireAccount(const std::string& account);

struct User {
    std::string code;
    std::string name;
    std::string lang;
    std::vector<std::string> rights;  // in code order
    bool hasPassword = false;
};

// Adds a user (name defaults to the code) with its rights; refuses a code that is already a
// user.
void add(const std::string& account, const std::string& code,
         const std::optional<std::string>& name, const std::string& lang,
         const std::vector<std::string>& rights);
// Grants the codes the user does not hold yet; returns how many were new.
int grant(const std::string& account, const std::string& code,
          const std::vector<std::string>& rights);
// Revokes the codes the user holds; returns how many were held.
int revoke(const std::string& account, const std::string& code,
           const std::vector<std::string>& rights);
// Stores the salted slow hash of `password` (which may not be empty).
void setPassword(const std::string& account, const std::string& code, std::string_view password);
// True when the user exists and has a password and it is `password`.
bool checkPassword(const std::string& account, const std::string& code, std::string_view password);
// Who a login is: the account and the user's code as the registry and the account store them.
struct Identity {
    std::string account, user;
    bool operator==(const Identity&) const = default;
};
// A login: who it is when `password` is the password of user `code` in `account` (both named
// in any letter case); nullopt otherwise, also for an account the registry does not hold, and
// as slow either way, so that the time taken does not tell which accounts and users exist.
// Raises ComError when the account's database cannot be reached.
std::optional<Identity> authenticate(const std::string& account, const std::string& code,
                                     std::string_view password);
// What a login's standing rests on: the stored password hash, whether the user holds any right,
// and the time before which the user's tokens were ended (milliseconds since 1970-01-01 UTC; 0
// when none were). nullopt for a user (or account) that is not there.
struct Standing {
    std::string passwordHash;
    bool hasRights = false;
    int64_t tokensEndedBefore = 0;
};
std::optional<Standing> standing(const std::string& account, const std::string& code);
// Records that every token of the user issued before `before` (milliseconds since 1970-01-01
// UTC) is over; an earlier time than the one recorded changes nothing. False, recording
// nothing, for an account whose schema has no table for it yet (before version 3). Raises
// ComError.
bool endTokensBefore(const std::string& account, const std::string& code, int64_t before);
// The user, or nullopt.
std::optional<User> find(const std::string& account, const std::string& code);

}  // namespace sf::siblings::users
