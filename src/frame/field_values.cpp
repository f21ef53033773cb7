/*
 * Range-checks a 64-bit value before narrowing it to 32 bits, so 2147483648 raises error 6 and
 * does not wrap.
 */
#include "frame/field_values.h"

#include <climits>

#include "platform/com/error.h"

namespace sf::frame {

void overflow() {
    throw com::ComError(6, "Overflow", "SF_Docket_Svc");
}

ado::Variant integer(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) overflow();
    return ado::Variant(static_cast<int32_t>(v));
}

}  // namespace sf::frame
