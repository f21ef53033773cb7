#include "platform/ado/double_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace sf::ado {

std::string shortestText(double v) {
    char buf[32];  // the longest shortest form, "-2.2250738585072014e-308", has 24 characters
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

Decimal shortestDecimal(double v) {
    // The decimal of at most 15 significant digits that v is nearest to: when it reads back as
    // v it is the only one of so few digits that does, so it is v's shortest text. Whole
    // doubles come back as their integers.
    Decimal d = Decimal::fromDouble(v);
    if (v == std::trunc(v) || d.toDouble() == v) return d;
    auto shortest = Decimal::parse(shortestText(v));
    if (!shortest) throw std::domain_error("number out of range");
    return shortest->normalized();
}

}  // namespace sf::ado
