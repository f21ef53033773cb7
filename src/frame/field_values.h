#pragma once
// Values that the in-memory reports store into the fields of the results they build. A value
// that does not fit its field is run-time error 6, "Overflow", as an assignment to a typed field
// raises it.

#include <cstdint>

#include "platform/ado/variant.h"

namespace sf::frame {

[[noreturn]] void overflow();

// The value a 32-bit integer field stores.
ado::Variant integer(int64_t v);

}  // namespace sf::frame
