/*
 * Pins down the value types and record tables of the ADO layer, from decimals, currency and dates
 * up to connection strings and the in-memory recordset. Text is parsed into a Decimal, a Decimal
 * is rounded into a Currency, and a Variant carries values into the fields and filters of a
 * Recordset, so a change low in that chain can show in several tests. Edge cases stand in tables;
 * where a fast way has a plain equivalent, random values from a fixed seed compare the two, so a
 * failure repeats. The session pool is shared by the whole process, and the test that counts its
 * sessions clears it first.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>

#include "platform/ado/connection.h"
#include "platform/ado/decimal.h"
#include "platform/ado/provider.h"
#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::ado {
namespace {

TEST(Decimal, RoundsHalfAwayFromZeroOrHalfEven) {
    // The inputs are text so that ties are real ties: the double 2.675 lies slightly below its
    // decimal. Negative places round to the left of the point, as 125 at -1 gives 130. Half-even
    // looks at the digit that stays: 3.33335 goes up from the odd 3 and 3.33345 stays at the even
    // 4, so both end as 3.3334.
    struct Case {
        const char* in;
        int places;
        Rounding mode;
        const char* out;
    } cases[] = {
        {"2.675", 2, Rounding::HalfAwayFromZero, "2.68"},
        {"6.375", 2, Rounding::HalfAwayFromZero, "6.38"},
        {"-2.5", 0, Rounding::HalfAwayFromZero, "-3"},
        {"2.5", 0, Rounding::HalfEven, "2"},
        {"3.5", 0, Rounding::HalfEven, "4"},
        {"3.33335", 4, Rounding::HalfEven, "3.3334"},
        {"3.33345", 4, Rounding::HalfEven, "3.3334"},
        {"0.004", 2, Rounding::HalfAwayFromZero, "0.00"},
        {"125", -1, Rounding::HalfAwayFromZero, "130"},
        {"-3.5", 0, Rounding::HalfEven, "-4"},
        {"-2.5", 0, Rounding::HalfEven, "-2"},
        {"-0.005", 2, Rounding::HalfAwayFromZero, "-0.01"},
        {"922337203685477.58075", 4, Rounding::HalfEven, "922337203685477.5808"},
        // mantissas beyond 64 bits
        {"12345678901234567890123.45", 1, Rounding::HalfEven, "12345678901234567890123.4"},
        {"-12345678901234567890123.55", 1, Rounding::HalfAwayFromZero,
         "-12345678901234567890123.6"},
        {"-12345678901234567890123.65", 1, Rounding::HalfEven, "-12345678901234567890123.6"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::parse(c.in);
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(d->rounded(c.places, c.mode).toString(), c.out) << c.in;
    }
}

TEST(Decimal, ParsesAndRejects) {
    EXPECT_EQ(Decimal::parse("1.25e-3")->toString(), "0.00125");
    EXPECT_EQ(Decimal::parse("-0.5")->toString(), "-0.5");
    EXPECT_EQ(Decimal::parse("12")->toString(), "12");
    // The last two texts are well formed but out of bounds. One needs more than 60 decimal places;
    // the other has 39 digits and is refused although its value, about 1.23e38, is below 2^127,
    // about 1.70e38.
    for (const char* bad :
         {"", "-", ".", "1.2.3", "abc", "1e", "1x", "--1",
          "0.0000000000000000000000000000000000001e-60", "123456789012345678901234567890123456789"})
        EXPECT_FALSE(Decimal::parse(bad)) << bad;
}

TEST(Decimal, ArithmeticIsExact) {
    Decimal a = *Decimal::parse("0.1"), b = *Decimal::parse("0.2");
    EXPECT_EQ((a + b).toCanonicalString(), "0.3");
    EXPECT_EQ((*Decimal::parse("12.5") * *Decimal::parse("3")).toCanonicalString(), "37.5");
    EXPECT_EQ(Decimal::divide(*Decimal::parse("10"), *Decimal::parse("3"), 4, Rounding::HalfEven)
                  .toString(),
              "3.3333");
    EXPECT_THROW(Decimal::divide(a, Decimal(), 2), std::domain_error);
    // products and quotients whose operands or results leave 64 bits; a product keeps the
    // scales of its factors
    const Decimal big = *Decimal::parse("9223372036854775807");
    // big is 2^63 - 1, so this product no longer fits 64 bits; the next one lands on -2^63
    // exactly, and big * big below takes about 126 bits.
    EXPECT_EQ((big * *Decimal::parse("10")).toString(), "92233720368547758070");
    EXPECT_EQ((*Decimal::parse("-4611686018427387904") * *Decimal::parse("2")).toString(),
              "-9223372036854775808");
    EXPECT_EQ(Decimal::divide(big * big, big, 0).toString(), "9223372036854775807");
    EXPECT_EQ(Decimal::divide(*Decimal::parse("-10"), *Decimal::parse("4"), 0, Rounding::HalfEven)
                  .toString(),
              "-2");
    EXPECT_EQ(Decimal::parse("120.5000")->normalized().toString(), "120.5");
    EXPECT_EQ((*Decimal::parse("92233720368547758070.00") * *Decimal::parse("1")).toString(),
              "92233720368547758070");
    EXPECT_EQ(Decimal::fromDouble(2.675).toString(), "2.675");
    // The sum is 0.30000000000000004 as a double; at the 15 significant digits that fromDouble
    // keeps of a fraction, the stray tail is gone.
    EXPECT_EQ(Decimal::fromDouble(0.1 + 0.2).toString(), "0.3");
}

// Decimals compare by value, also where one of them would not fit in 128 bits at the other's
// scale.
TEST(Decimal, ComparesByValueWhateverTheScales) {
    // Built from 2^126, because shifting a one into the sign bit and then taking one away would
    // overflow: (2^126 - 1) * 2 + 1 = 2^127 - 1.
    const int128 widest = (((int128{1} << 126) - 1) << 1) + 1;  // 2^127 - 1
    // The widest mantissa without its last three digits, rounded up: ...105727 becomes ...106.
    // Bringing it from scale 25 to 28 would need ...106000, which is more than 2^127 - 1, so the
    // first two cases cannot be settled by rescaling within 128 bits.
    const int128 near = Decimal::parse("170141183460469231731687303715884106")->mantissa();
    struct Case {
        Decimal a, b;
        int order;
    } cases[] = {
        {Decimal(widest, 28), Decimal(near, 25), -1},  // ...105727e-28 against ...106000e-28
        {Decimal(-widest, 28), Decimal(-near, 25), 1},
        {Decimal(widest, 28), Decimal(widest, 28), 0},
        {Decimal(widest, 0), Decimal(widest, 36), 1},
        {Decimal(widest / 10 + 1, 0), Decimal(widest, 1), 1},  // ...10573 against ...10572.7
        {Decimal(-widest / 10 - 1, 0), Decimal(-widest, 1), -1},
        {Decimal(50000, 4), Decimal(5, 0), 0},
    };
    for (const auto& c : cases) {
        const auto o = c.a <=> c.b;
        EXPECT_EQ(o < 0 ? -1 : o > 0 ? 1 : 0, c.order) << c.a.toString() << " " << c.b.toString();
        // The swapped pair must give the mirrored order, which puts the larger scale on either
        // side in turn.
        const auto r = c.b <=> c.a;
        EXPECT_EQ(r < 0 ? 1 : r > 0 ? -1 : 0, c.order) << c.b.toString() << " " << c.a.toString();
    }
}

// Conversions between doubles and decimals take short cuts where the result provably is that
// of the text route (a whole double printed in full, any other with 15 significant digits one
// way, correctly rounded parsing the other way); over many values of every shape the two must
// agree exactly.
TEST(Decimal, DoubleConversionsAgreeWithTheTextRoute) {
    // The slow reference: prints the double, parses the text and drops trailing zeros, so that the
    // results can be compared digit for digit. It returns nullopt when parse refuses the text, as
    // for 1e300, which is beyond 128 bits.
    auto viaText = [](double v) -> std::optional<Decimal> {
        char buf[400];
        size_t n = 0;
        // Whole values below 1e36 are printed with every digit: the double nearest to 1e23 comes
        // out as 99999999999999991611392, where 15 digits would give 1e23.
        if (v == std::trunc(v) && std::fabs(v) < 1e36) {
            n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.0f", v));
        } else {
            auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
            n = static_cast<size_t>(res.ptr - buf);
        }
        auto d = Decimal::parse(std::string_view(buf, n));
        if (!d) return std::nullopt;
        return d->normalized();
    };
    std::mt19937_64 rng(20261222);
    // Chosen for the borders: both sides of 1e36, where the text route changes its format, 2^63
    // with either sign, the smallest double above zero, and fractions that binary cannot hold
    // exactly.
    std::vector<double> values = {0.1,
                                  0.2,
                                  0.3,
                                  2.675,
                                  1.0 / 3,
                                  -2.5,
                                  1e-7,
                                  123.456,
                                  1e14,
                                  1e15,
                                  1e16,
                                  5e-324,
                                  0.0001,
                                  999999999999999.9,
                                  -0.07,
                                  6.375,
                                  1.005,
                                  8.875,
                                  0.125,
                                  1e300,
                                  1e23,
                                  1e35,
                                  9.999999999999999e35,
                                  1e36,
                                  -0x1p63,
                                  0x1p63};
    for (int i = 0; i < 200000; ++i) {
        // decimals of up to 15 digits at every scale, their neighbours, and arbitrary doubles
        const int digits = static_cast<int>(rng() % 15) + 1;
        const int scale = static_cast<int>(rng() % 16);
        const auto mant = static_cast<int64_t>(rng() % static_cast<uint64_t>(std::pow(10, digits)));
        // The mantissa has at most 15 digits, so it is below 2^53 and exact as a double, and so is
        // the power of ten; the one division then gives the double nearest to the decimal.
        double d = (rng() % 2 ? 1 : -1) * static_cast<double>(mant) / std::pow(10.0, scale);
        values.push_back(d);
        values.push_back(std::nextafter(d, 1e300));
        // Dropping 11 bits leaves 53, which a double holds exactly; the exponent from -90 to 29
        // then spreads the values from tiny fractions up to just under 2^82.
        values.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 90));
    }
    for (double v : values) {
        const std::optional<Decimal> d = viaText(v);
        if (!d) {
            EXPECT_THROW(Decimal::fromDouble(v), std::domain_error) << v;
            continue;
        }
        ASSERT_EQ(Decimal::fromDouble(v).toString(), d->toString()) << v;
        ASSERT_EQ(d->toDouble(), std::strtod(d->toString().c_str(), nullptr)) << d->toString();
    }
}

// A quotient depends on the values alone: written with trailing zeros that carry the mantissa
// beyond 64 bits (another way through the division), the operands give the same digits.
TEST(Decimal, QuotientsDoNotDependOnHowTheOperandsAreWritten) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        const Decimal a(static_cast<int64_t>(rng() % 2000000000000) - 1000000000000,
                        static_cast<int>(rng() % 9));
        Decimal b(static_cast<int64_t>(rng() % 20000) - 10000, static_cast<int>(rng() % 5));
        if (b.isZero()) b = Decimal(7, 0);
        const int places = static_cast<int>(rng() % 7);
        const Rounding mode = rng() % 2 ? Rounding::HalfEven : Rounding::HalfAwayFromZero;
        // Twelve more places multiply the mantissa by 10^12: 500000000000 at scale 3 becomes 5 *
        // 10^23 at scale 15, and both stand for 500000000.
        const Decimal wide = a.rescaled(a.scale() + 12);  // same value, mantissa past 2^63
        ASSERT_EQ(Decimal::divide(a, b, places, mode).toString(),
                  Decimal::divide(wide, b, places, mode).toString())
            << a.toString() << " / " << b.toString();
    }
}

TEST(Currency, StoresFourPlacesHalfToEven) {
    EXPECT_EQ(Currency::fromDecimal(*Decimal::parse("3.33335")).toString(), "3.3334");
    EXPECT_EQ(Currency::fromDecimal(*Decimal::parse("3.33325")).toString(), "3.3332");
    // raw counts ten-thousandths, so 10 is stored as 100000.
    EXPECT_EQ(Currency::fromDecimal(*Decimal::parse("10")).raw(), 100000);
}

// base + whole + share / parts the plain way: exact Decimal sums, one division, the field's
// rounding.
Currency plainCredit(Currency base, const Decimal& whole, const Decimal& share, int64_t parts) {
    const Decimal n = Decimal::fromInt(parts);
    // Putting everything over n first leaves one division and one rounding. With 3.3333 + 0 + 10 /
    // 3 this is 3.3333 * 3 + 10 = 19.9999, and a third of that is 6.66663..., stored as 6.6666.
    // Nothing is left for fromDecimal to round.
    return Currency::fromDecimal(
        Decimal::divide((base.toDecimal() + whole) * n + share, n, 4, Rounding::HalfEven));
}

TEST(Currency, CreditsExactlyAndRoundsOnce) {
    // The largest currency is 922337203685477.5807, which is 2^63 - 1 ten-thousandths. One
    // ten-thousandth more overflows, whether it comes as the whole amount 0.0001 or as the share
    // 0.0002 / 2.
    struct Case {
        const char* base;
        const char* whole;
        const char* share;
        int64_t parts;
        const char* out;  // nullptr: overflow
    } cases[] = {
        {"0", "0", "10", 3, "3.3333"},
        {"3.3333", "0", "10", 3, "6.6666"},
        {"0", "0", "0.0001", 2, "0"},         // a tie: to the even 0
        {"0", "0", "0.0003", 2, "0.0002"},    // a tie: to the even 2
        {"0", "0", "-0.0003", 2, "-0.0002"},  // and below zero
        {"1.5", "2.25", "0", 1, "3.75"},
        {"0", "0.00005", "0", 1, "0"},  // beyond four places: rounded, half to even
        {"0", "0.00015", "0", 1, "0.0002"},
        {"0", "1.000000", "2.500000", 2, "2.25"},  // trailing zeros beyond four
        {"0", "0.123456", "1", 3, "0.4568"},       // 0.123456 + 0.333333...
        {"0", "1e-30", "0", 1, "0"},
        {"0", "1234567890123.4567000000000000", "0", 1, "1234567890123.4567"},  // beyond 64 bits
        {"0", "1234567890123.4567000000000001", "0", 1, "1234567890123.4567"},
        {"922337203685477.5807", "0", "0", 1, "922337203685477.5807"},
        {"922337203685477.5807", "0.0001", "0", 1, nullptr},
        {"922337203685477.5807", "0", "0.0002", 2, nullptr},
        {"0", "100000000000000000000", "0", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.whole + " + " + c.share + " / " +
                     std::to_string(c.parts));
        const Currency base = Currency::fromDecimal(*Decimal::parse(c.base));
        const Decimal whole = *Decimal::parse(c.whole), share = *Decimal::parse(c.share);
        if (!c.out) {
            EXPECT_THROW(
                creditCurrency(base, CurrencyAddend(whole), CurrencyAddend(share), c.parts),
                std::overflow_error);
            continue;
        }
        const Currency got =
            creditCurrency(base, CurrencyAddend(whole), CurrencyAddend(share), c.parts);
        EXPECT_EQ(got.toString(), c.out);
        EXPECT_EQ(got, plainCredit(base, whole, share, c.parts));
    }
}

TEST(Currency, CreditsAsThePlainDecimalArithmeticOnRandomFigures) {
    std::mt19937_64 random(20261225);
    auto below = [&](int64_t n) { return static_cast<int64_t>(random() % uint64_t(n)); };
    auto figure = [&] {
        // 0 to 7 places, now and then negative or large
        const int places = static_cast<int>(below(8));
        // About one mantissa in twenty ranges up to 2^50. With no decimal places that comes near
        // 1125899906842624, past the currency's limit of about 922337203685477, which is how
        // overflows come about.
        int64_t m = below(below(20) == 0 ? int64_t(1) << 50 : 2000000);
        if (below(6) == 0) m = -m;
        return Decimal(m, places);
    };
    // the value stored, or nullopt when it does not fit
    auto outcome = [](auto credit) -> std::optional<Currency> {
        try {
            return credit();
        } catch (const std::overflow_error&) {
            return std::nullopt;
        }
    };
    int overflows = 0;
    for (int i = 0; i < 20000; ++i) {
        // Raw values from -2^39 to 2^39 - 1, about 55 million either side of zero, so the base
        // alone stays far from the limit.
        const Currency base = Currency::fromRaw(below(int64_t(1) << 40) - (int64_t(1) << 39));
        const Decimal whole = figure(), share = figure();
        const int64_t parts = 1 + below(5);
        const CurrencyAddend w(whole), s(share);
        const auto got = outcome([&] { return creditCurrency(base, w, s, parts); });
        ASSERT_EQ(got, outcome([&] { return plainCredit(base, whole, share, parts); }))
            << base.toString() << " + " << whole.toString() << " + " << share.toString() << " / "
            << parts;
        ASSERT_EQ(outcome([&] { return creditCurrency(base, w); }),
                  outcome([&] { return Currency::fromDecimal(base.toDecimal() + whole); }))
            << base.toString() << " + " << whole.toString();
        overflows += got ? 0 : 1;
    }
    EXPECT_GT(overflows, 0);  // the large figures reach beyond the currency's range
}

TEST(Date, OleDatesRoundTrip) {
    // Day 0 is 1899-12-30 and whole days count from there, which makes 1900-01-01 day 2.
    EXPECT_EQ(Date::fromParts(1899, 12, 30).value, 0);
    EXPECT_EQ(Date::fromParts(1900, 1, 1).value, 2);
    Date d = Date::fromParts(2003, 5, 1, 17, 30, 0);
    EXPECT_EQ(d.toSql(), "2003-05-01 17:30:00");
    EXPECT_EQ(d.datePart().toSql(), "2003-05-01 00:00:00");
    Date before = Date::fromParts(1899, 12, 29, 6, 0, 0);
    // Before day 0 the sign belongs to the day alone and the fraction still counts forward from
    // midnight: 06:00 on day -1 is -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(before.value, -1.25);
    EXPECT_EQ(before.toSql(), "1899-12-29 06:00:00");
    EXPECT_EQ(Date::parse("2024-02-29")->toSql(), "2024-02-29 00:00:00");
    for (const char* bad : {"2023-02-29", "2023-13-01", "20230101", "2023-01-01 25:00:00", "x"})
        EXPECT_FALSE(Date::parse(bad)) << bad;
    // A value that is not a number, or lies far outside the calendar, has no date parts, so parts
    // throws instead of converting it.
    EXPECT_THROW(Date{std::nan("")}.parts(), std::out_of_range);
    EXPECT_THROW(Date{1e9}.parts(), std::out_of_range);
}

// A date made while the program starts, before the statics of the library may be set.
const Date kMadeAtStart = Date::fromParts(2003, 5, 1);

// Statics of different source files are set up in no fixed order, so fromParts must not lean on
// one that may still be unset. The value made at start has to equal the one worked out now.
TEST(Date, MadeWhileTheProgramStarts) {
    EXPECT_EQ(kMadeAtStart.value, Date::fromParts(2003, 5, 1).value);
    EXPECT_EQ(kMadeAtStart.toSql(), "2003-05-01 00:00:00");
}

TEST(Variant, KnowsNullEmptyAndTextApart) {
    Variant e, n = Variant::null(), s = Variant("");
    EXPECT_TRUE(e.isEmpty());
    EXPECT_TRUE(n.isNull());
    EXPECT_FALSE(s.isNull());
    EXPECT_FALSE(n == s);
    EXPECT_TRUE(Variant(int32_t{3}) == Variant(*Decimal::parse("3.000")));
    EXPECT_THROW(Variant("abc").toDecimal(), com::ComError);
    EXPECT_EQ(Variant("12.50").toDecimal().toCanonicalString(), "12.5");
}

// A whole double is an integer exactly and converts to exactly that integer wherever the target
// holds it; any other double stands for the decimal of its shortest text that reads back as the
// same double, and rounds to a whole number half to even from there.
TEST(Variant, WholeDoublesConvertExactly) {
    constexpr std::nullopt_t overflow = std::nullopt;
    // decimal is the text of toDecimal. An overflow in another column means that the conversion
    // throws, and for the integers also that coerce hands back a double. The sum 0.1 + 0.2 keeps
    // its 17 digits here, where Decimal::fromDouble gives 0.3; 4503599627370495.5 is a tie and
    // goes to the even ...496.
    struct Case {
        double in;
        const char* decimal;
        std::optional<int64_t> bigInt;
        std::optional<int32_t> integer;
        std::optional<std::string> currency;
    } cases[] = {
        {1000000000000001.0, "1000000000000001", 1000000000000001, overflow, overflow},
        {-1000000000000001.0, "-1000000000000001", -1000000000000001, overflow, overflow},
        {0x1p53 + 1, "9007199254740992", 9007199254740992, overflow, overflow},  // rounds to 2^53
        {0x1p62, "4611686018427387904", 4611686018427387904, overflow, overflow},
        {-0x1p63, "-9223372036854775808", INT64_MIN, overflow, overflow},
        {0x1p63, "9223372036854775808", overflow, overflow, overflow},
        {0x1p70, "1180591620717411303424", overflow, overflow, overflow},
        {2147483647.0, "2147483647", 2147483647, 2147483647, "2147483647"},
        {-2147483648.0, "-2147483648", -2147483648, INT32_MIN, "-2147483648"},
        {2147483648.0, "2147483648", 2147483648, overflow, "2147483648"},
        {922337203685477.0, "922337203685477", 922337203685477, overflow, "922337203685477"},
        {-0.0, "0", 0, 0, "0"},
        // not whole: the shortest text that reads back as the same double
        {0.1, "0.1", 0, 0, "0.1"},
        {0.1 + 0.2, "0.30000000000000004", 0, 0, "0.3"},
        {2.5, "2.5", 2, 2, "2.5"},
        {3.5, "3.5", 4, 4, "3.5"},
        {-2.5, "-2.5", -2, -2, "-2.5"},
        {2.675, "2.675", 3, 3, "2.675"},
        {1234567.00005, "1234567.00005", 1234567, 1234567, "1234567"},
        {4503599627370495.5, "4503599627370495.5", 4503599627370496, overflow, overflow},
        {1234567890123.125, "1234567890123.125", 1234567890123, overflow, "1234567890123.125"},
    };
    for (const auto& c : cases) {
        const Variant v(c.in);
        EXPECT_EQ(v.toDecimal().toString(), c.decimal) << c.in;
        if (c.bigInt) {
            EXPECT_EQ(v.toInt64(), *c.bigInt) << c.in;
            const Variant big = coerce(v, adBigInt);
            ASSERT_EQ(big.kind(), Variant::Kind::I8) << c.in;
            EXPECT_EQ(*big.get<int64_t>(), *c.bigInt) << c.in;
        } else {
            EXPECT_THROW(v.toInt64(), com::ComError) << c.in;
            EXPECT_EQ(coerce(v, adBigInt).kind(), Variant::Kind::R8) << c.in;  // kept as it is
        }
        if (c.integer) {
            EXPECT_EQ(v.toInt32(), *c.integer) << c.in;
            EXPECT_EQ(coerce(v, adInteger).kind(), Variant::Kind::I4) << c.in;
        } else {
            EXPECT_THROW(v.toInt32(), com::ComError) << c.in;
            EXPECT_EQ(coerce(v, adInteger).kind(), Variant::Kind::R8) << c.in;
        }
        if (c.currency)
            EXPECT_EQ(v.toCurrency().toString(), *c.currency) << c.in;
        else
            EXPECT_THROW(v.toCurrency(), com::ComError) << c.in;
    }
}

TEST(ConnectionString, ParsesByOleDbRules) {
    // Keys are found in lower case although they are written otherwise, and blanks round an
    // unquoted value are dropped. Inside quotes of either sort a semicolon is plain text and a
    // doubled quote stands for one.
    auto kv = parseConnectionString(
        "Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";Persist Security Info=False;  User ID= sa "
        ";Initial Catalog='it''s' ;Data Source=sqlite:/tmp");
    EXPECT_EQ(kv["password"], "a;b\"c");
    EXPECT_EQ(kv["user id"], "sa");
    EXPECT_EQ(kv["initial catalog"], "it's");
    EXPECT_EQ(kv["data source"], "sqlite:/tmp");
    EXPECT_THROW(parseConnectionString("Password=\"open"), com::ComError);
    EXPECT_THROW(parseConnectionString("=value"), com::ComError);
    // A plain value is left as it is; a semicolon, a double quote or a leading blank brings
    // quotes, with double quotes inside written twice.
    EXPECT_EQ(quoteConnectionValue("plain"), "plain");
    EXPECT_EQ(quoteConnectionValue("a;b"), "\"a;b\"");
    EXPECT_EQ(quoteConnectionValue("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(quoteConnectionValue(" lead"), "\" lead\"");
    for (std::string v : {"a;b", "it's", "x\"y", " pad ", ""})
        EXPECT_EQ(parseConnectionString("K=" + quoteConnectionValue(v))["k"], v) << v;
}

// Connection strings are kept parsed per thread; what a caller passes to open still counts
// every time, and a string that does not parse fails every time.
TEST(ConnectionOpen, ParsedStringsKeepTheArgumentsOfEachOpen) {
    auto account = test::Account::create(Backend::Sqlite);
    const std::string s =
        "Data Source=" + quoteConnectionValue("sqlite:" + test::Environment::get().dir()) +
        ";Initial Catalog=" + account->name();
    // The pool is one for the process, so sessions left by other tests would spoil the counts.
    auto& pool = SessionPool::instance();
    pool.clear();
    {
        // Leaving the block destroys the connection, and its session goes back to the pool as
        // idle.
        Connection c;
        c.open(s);
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    {
        // another login is another pooled session, not the one kept for the plain string
        Connection c;
        c.open(s, "someone", "secret");
        // The idle session of the plain string is still there, so this login was given its own;
        // after the block both are idle.
        EXPECT_EQ(pool.idleCount(), 1u);
    }
    EXPECT_EQ(pool.idleCount(), 2u);
    {
        Connection c;
        c.open(s);
        // Down from two to one: the matching idle session was taken up again.
        EXPECT_EQ(pool.idleCount(), 1u);
    }
    // Twice, because the second open could meet something kept from the first; a failed parse must
    // not pass for a result.
    for (int i = 0; i < 2; ++i) {
        Connection c;
        EXPECT_THROW(c.open("Data Source=\"open"), com::ComError);
        EXPECT_EQ(c.state(), adStateClosed);
    }
    pool.clear();
}

TEST(ConnectionOpen, ErrorTextsAreLeftWholeWhateverThePassword) {
    // a short or common password is part of many words; no error text holds the password
    const std::string dir = quoteConnectionValue("sqlite:" + test::Environment::get().dir());
    // All but 1 occur in the expected text. If the password were cut out of messages by search and
    // replace, o alone would spoil the words Cannot open.
    for (const char* password : {"o", "a", "e", "1", "database", "login"}) {
        SCOPED_TRACE(password);
        Connection c;
        try {
            c.open("Data Source=" + dir + ";Initial Catalog=no_such_account;Password=" + password);
            ADD_FAILURE() << "opened";
        } catch (const com::ComError& e) {
            EXPECT_EQ(e.description(),
                      "Cannot open database \"no_such_account\" requested by the login. The login "
                      "failed.");
        }
    }
}

// An in-memory recordset as the reports build them.
std::shared_ptr<Recordset> memoryRecordset() {
    auto rs = std::make_shared<Recordset>();
    rs->appendField("ID", adVarWChar, 10);
    rs->appendField("Qty", adCurrency);
    rs->open();
    // The mixed letter case and the inner quote are there for the filter tests; the rows get
    // quantities 1 to 4 in this order.
    const char* ids[] = {"A01", "b02", "A03", "it's"};
    int qty = 1;
    for (const char* id : ids) {
        rs->addNew();
        rs->setValue("ID", Variant(id));
        rs->setValue("Qty", Variant(Currency::fromDecimal(Decimal::fromInt(qty++))));
    }
    return rs;
}

TEST(Recordset, FiltersByEqualityWhateverTheText) {
    auto rs = memoryRecordset();
    // The doubled quote inside the literal is one quote in the value, so this finds it's, with
    // quantity 4.
    rs->setFilter("ID = 'it''s'");
    ASSERT_EQ(rs->recordCount(), 1);
    EXPECT_EQ(rs->value("Qty").toString(), "4");
    rs->setFilter({{"ID", Variant("B02")}});  // letter case is ignored, as the database does
    ASSERT_EQ(rs->recordCount(), 1);
    // No move in between: setting the filter already stands on the first row that matches.
    EXPECT_EQ(rs->value("ID").toString(), "b02");
    rs->setFilter({{"ID", Variant("nobody")}});
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_TRUE(rs->eof());
    rs->clearFilter();
    EXPECT_EQ(rs->recordCount(), 4);
}

TEST(Recordset, IndexFollowsChangesAndNewRows) {
    auto rs = memoryRecordset();
    // The lookup before the change matters: an index made for it would hold A01 and must follow
    // the row to Z99.
    rs->setFilter({{"ID", Variant("A01")}});
    rs->setValue("ID", Variant("Z99"));
    rs->setFilter({{"ID", Variant("A01")}});
    EXPECT_EQ(rs->recordCount(), 0);
    rs->addNew();
    rs->setValue("ID", Variant("A01"));
    rs->setFilter({{"ID", Variant("Z99")}});
    EXPECT_EQ(rs->recordCount(), 1);
    rs->setFilter({{"ID", Variant("A01")}});
    EXPECT_EQ(rs->recordCount(), 1);
    // Nothing was stored in this field of the new row, so it is empty, which is not the same as
    // null.
    EXPECT_TRUE(rs->value("Qty").isEmpty());
}

// Lookups by equality come from hash indexes that follow every change; over many random
// additions, changes of the looked-up field and deletions they must answer as a scan would.
TEST(Recordset, EqualityLookupsAgreeWithAScanThroughManyChanges) {
    Recordset rs;
    rs.appendField("K", adVarWChar, 10);
    rs.appendField("N", adInteger);
    rs.open();
    // The plain copy to check against. The position of a key is also the N of its row, and a
    // deleted row keeps its place so that the later numbers stay true.
    std::vector<std::optional<std::string>> model;  // the key of each row; nullopt: deleted
    std::mt19937 rng(7);
    auto randomKey = [&] { return "k" + std::to_string(rng() % 300); };
    // N is unique and never changed, so the filter leaves exactly the wanted row. A failed ASSERT
    // in here leaves the lambda only, not the test.
    auto standOn = [&](size_t id) {
        rs.setFilter({{"N", Variant(static_cast<int32_t>(id))}});
        ASSERT_EQ(rs.recordCount(), 1);
        rs.moveFirst();
    };
    for (int step = 0; step < 30000; ++step) {
        const unsigned op = rng() % 4;
        if (op == 0 || model.empty()) {
            rs.addNew({0, 1}, {Variant(randomKey()), Variant(static_cast<int32_t>(model.size()))});
            model.push_back(*rs.value(size_t{0}).get<std::string>());
            continue;
        }
        const size_t id = rng() % model.size();
        // Op 3 looks a key up, and so do 1 and 2 when the chosen row is already deleted.
        if (op == 1 && model[id]) {
            standOn(id);
            const std::string k = randomKey();
            rs.setValue(size_t{0}, Variant(k));
            model[id] = k;
        } else if (op == 2 && model[id]) {
            standOn(id);
            rs.deleteCurrent();
            model[id].reset();
        } else {
            const std::string k = randomKey();
            rs.setFilter({{"K", Variant(k)}});
            // Both lists are expected in order of addition, so the comparison checks the order of
            // the filtered rows too. A deleted entry is nullopt and equals no key.
            std::vector<int32_t> seen, expected;
            for (size_t i = 0; i < rs.visibleCount(); ++i)
                seen.push_back(*rs.visibleRow(i)[1].get<int32_t>());
            for (size_t i = 0; i < model.size(); ++i)
                if (model[i] == k) expected.push_back(static_cast<int32_t>(i));
            ASSERT_EQ(seen, expected) << "step " << step << " key " << k;
        }
    }
}

TEST(Recordset, DeleteKeepsOrderAndMovesOn) {
    auto rs = memoryRecordset();
    rs->moveFirst();
    int64_t n = rs->recordCount();
    for (int64_t i = 0; i < n; ++i) {
        // The mantissa is in ten-thousandths, 20000 for 2 and 40000 for 4. A deleted row stays the
        // place to move on from, so moveNext goes to the row after it; if deleting moved on by
        // itself, A03 would be passed over.
        if (rs->value("Qty").toDecimal().mantissa() % 20000 == 0) rs->deleteCurrent();  // 2, 4
        rs->moveNext();
    }
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(rs->recordCount(), 2);
    rs->moveFirst();
    EXPECT_EQ(rs->value("ID").toString(), "A01");
    rs->moveNext();
    EXPECT_EQ(rs->value("ID").toString(), "A03");
}

TEST(Recordset, SortsAndFiltersWithExpressions) {
    auto rs = memoryRecordset();
    rs->sort("Qty DESC");
    rs->moveFirst();
    EXPECT_EQ(rs->value("ID").toString(), "it's");
    // Qty > 1 leaves 2, 3 and 4, and the bracket drops it's. The sort still holds under the
    // filter, so A03 with 3 comes before b02 with 2.
    rs->setFilter("Qty > 1 AND (ID LIKE 'A*' OR ID = 'b02')");
    EXPECT_EQ(rs->recordCount(), 2);
    rs->moveFirst();
    EXPECT_EQ(rs->value("ID").toString(), "A03");
    for (const char* bad : {"ID =", "ID = 'open", "(ID = 'a'", "Nope = 1", "ID ~ 1"})
        EXPECT_THROW(rs->setFilter(bad), com::ComError) << bad;
}

TEST(Recordset, NoCurrentRecordIsAnError) {
    auto rs = memoryRecordset();
    rs->moveLast();
    rs->moveNext();
    EXPECT_TRUE(rs->eof());
    EXPECT_THROW(rs->value("ID"), com::ComError);
    EXPECT_THROW(rs->moveNext(), com::ComError);
    EXPECT_THROW(rs->value("Missing"), com::ComError);
    rs->close();
    EXPECT_THROW(rs->recordCount(), com::ComError);
}

}  // namespace
}  // namespace sf::ado
