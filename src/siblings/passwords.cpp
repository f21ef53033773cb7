/*
 * Hashes and checks passwords with libsodium, whose result string carries its own salt and cost
 * limits.
 */
#include "siblings/passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace sf::siblings {
namespace {

void ready() {
    // sodium_init returns 1 when the library is already initialised, so calling this before every
    // operation is fine.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace

std::string hashPassword(std::string_view password) {
    ready();
    char out[crypto_pwhash_STRBYTES];
    // The salt is random, so hashing one password twice gives different strings; compare through
    // verifyPassword, not by equality.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("the password hash cannot be computed (out of memory)");
    std::string hash(out);
    sodium_memzero(out, sizeof out);
    return hash;
}

bool verifyPassword(std::string_view password, std::string_view hash) {
    ready();
    // The stored string must fit the buffer libsodium reads, with its terminating NUL.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    hash.copy(buf, hash.size());
    return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

}  // namespace sf::siblings
