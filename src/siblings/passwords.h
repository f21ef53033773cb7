#pragma once
// Passwords of ERP users, kept only as salted slow hashes (Argon2id through libsodium, with its
// interactive limits), never as the password itself.

#include <string>
#include <string_view>

namespace sf::siblings {

// The hash string to store for a password (it carries its own salt and limits). Raises
// std::runtime_error when the hash cannot be computed (out of memory).
std::string hashPassword(std::string_view password);

// True when `password` is the one `hash` was made from. A malformed or empty hash gives false.
bool verifyPassword(std::string_view password, std::string_view hash);

}  // namespace sf::siblings
