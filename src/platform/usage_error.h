#pragma once
// Input that is refused before any work is done: the text says what is wrong and names what
// was given, for the person or program that gave it. Front ends show the text as it is.

#include <stdexcept>

namespace sf {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace sf
