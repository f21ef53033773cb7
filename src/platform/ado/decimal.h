#pragma once
// Exact decimal numbers for values that travel between the database and the caller: a 128-bit
// mantissa with a decimal scale. No binary floating point is involved anywhere on the way.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sf::ado {

__extension__ typedef __int128 int128;
// The mantissa as a Decimal stores it: at 8-byte alignment a Decimal takes 24 bytes and a Variant
// 40 instead of 48, which counts in recordsets of many rows.
__extension__ typedef __int128 StoredMantissa __attribute__((aligned(8)));

enum class Rounding { HalfAwayFromZero, HalfEven };

// The shortest text that reads back as exactly v (std::to_chars): "0.1", "1234567890123.125",
// "1e+300". The one conversion of a double to text for everyone who needs it.
std::string shortestText(double v);

class Decimal {
  public:
    static constexpr int kMaxScale = 28;

    Decimal() = default;
    Decimal(int128 mantissa, int scale) : mant_(mantissa), scale_(scale) {}
    static Decimal fromInt(int64_t v) { return Decimal(v, 0); }
    // Parses "-12.5", "3", "1.25e-3"; nullopt for anything else.
    static std::optional<Decimal> parse(std::string_view text);
    // A whole double below 10^36 gives exactly its integer. Any other double gives the shortest
    // decimal that it stands for carrying 15 significant digits, so that a value stored in binary
    // (2.675 held as 2.67499999...) reads back as the decimal it was. Throws std::domain_error
    // for NaN, infinities and values beyond what a Decimal holds.
    static Decimal fromDouble(double v);
    // The decimal of at most 15 digits with `places` places (1 to 15) that gives back v exactly
    // as a double, normalized; nullopt when there is none. The same decimal fromDouble finds,
    // when the caller knows how many places the value was stored with.
    static std::optional<Decimal> exactAt(double v, int places);
    // The decimal that the shortest text reading back as exactly v stands for (the text of
    // shortestText): 0.1 for the double nearest 0.1, 1234567890123.125 for itself; a whole
    // double below 10^36 is exactly its integer, as fromDouble gives it. Throws
    // std::domain_error for NaN, infinities and values beyond what a Decimal holds.
    static Decimal fromShortest(double v);

    int128 mantissa() const { return mant_; }
    int scale() const { return scale_; }
    bool isZero() const { return mant_ == 0; }
    bool isNegative() const { return mant_ < 0; }

    // Plain decimal text, keeping the scale: "37.50" stays "37.50".
    std::string toString() const;
    // Decimal text with trailing fraction zeros removed: "37.5", "3".
    std::string toCanonicalString() const;
    double toDouble() const;

    Decimal rescaled(int scale, Rounding mode = Rounding::HalfAwayFromZero) const;
    Decimal rounded(int places, Rounding mode = Rounding::HalfAwayFromZero) const;
    Decimal normalized() const;  // trailing zeros of the fraction removed

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    Decimal operator-() const { return Decimal(-mant_, scale_); }
    // Quotient with `places` decimal places; throws std::domain_error on division by zero.
    static Decimal divide(const Decimal& a, const Decimal& b, int places,
                          Rounding mode = Rounding::HalfAwayFromZero);

    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }

  private:
    static std::optional<Decimal> parseChecked(std::string_view text);

    StoredMantissa mant_ = 0;
    int scale_ = 0;
};
static_assert(sizeof(Decimal) == 24 && alignof(Decimal) == 8);

// Fixed point with four decimal places in a signed 64-bit integer; values are rounded half to
// even when stored, as the currency type of the original platform does.
class Currency {
  public:
    static constexpr int64_t kScale = 10000;
    Currency() = default;
    static Currency fromRaw(int64_t raw) {
        Currency c;
        c.raw_ = raw;
        return c;
    }
    // Throws std::overflow_error when the value does not fit.
    static Currency fromDecimal(const Decimal& d);
    int64_t raw() const { return raw_; }
    Decimal toDecimal() const { return Decimal(raw_, 4); }
    std::string toString() const { return toDecimal().toCanonicalString(); }
    friend auto operator<=>(const Currency&, const Currency&) = default;

  private:
    int64_t raw_ = 0;
};

// A figure that is added again and again into currency values, prepared once: as a whole
// number of ten-thousandths when it has no digit beyond the fourth place (the usual case, so
// that adding it is integer arithmetic), as its Decimal otherwise. The sums below are exact
// either way and rounded once, so they are what the Decimal arithmetic gives.
class CurrencyAddend {
  public:
    CurrencyAddend() = default;  // zero
    explicit CurrencyAddend(const Decimal& d);
    // Exactly `raw()` ten-thousandths; else the value is `decimal()`.
    bool scaled() const { return scaled_; }
    int64_t raw() const { return raw_; }
    const Decimal& decimal() const { return dec_; }

  private:
    bool scaled_ = true;
    int64_t raw_ = 0;
    Decimal dec_;
};

// base + whole + share / parts (parts >= 1), computed exactly and stored as a currency value
// stores it: four places, rounded half to even. Throws std::overflow_error when the value does
// not fit, as Currency::fromDecimal does.
Currency creditCurrency(Currency base, const CurrencyAddend& whole, const CurrencyAddend& share,
                        int64_t parts);
inline Currency creditCurrency(Currency base, const CurrencyAddend& whole) {
    return creditCurrency(base, whole, CurrencyAddend(), 1);
}

}  // namespace sf::ado
