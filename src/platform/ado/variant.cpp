#include "platform/ado/variant.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/com/error.h"

namespace sf::ado {
namespace {

using com::ComError;

// Being noreturn matters: switch branches and catch blocks below end with this call and no return
// or break, so it must never come back.
[[noreturn]] void mismatch(const char* what) {
    throw ComError(com::err::kTypeMismatch, std::string("Type mismatch: ") + what, "SF_Docket_Svc");
}

// Days from 0000-03-01 style civil calendar (Howard Hinnant's algorithm).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its very end; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; yoe
    // then stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The 153/5 formula gives the days before each month counted from March: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 day 0. For 1899-12-30: era 4, yoe 299, doy 304, doe 109511, so
    // the result is -25569.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil; the two must keep the same offset and March-based year, or dates will
// not survive a round trip.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365, so that the last day of a
    // leap year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// A constant, so that dates made while the program starts (before dynamic initialization of
// this file) are right too.
constexpr int64_t kOleBase = daysFromCivil(1899, 12, 30);

bool validDate(int y, int m, int d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int max = mdays[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= max;
}

}  // namespace

// Throws before computing anything, because daysFromCivil does no checking and would turn 30
// February into a day in March. As an example, 1899-12-29 18:00 is day -1 with fraction 0.75 and
// is stored as -1.75.
Date Date::fromParts(int year, int month, int day, int hour, int minute, int second) {
    if (!validDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        throw std::out_of_range("invalid date");
    double days = static_cast<double>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kOleBase);
    double frac = (hour * 3600 + minute * 60 + second) / 86400.0;
    // OLE dates before the base keep the time as a positive fraction away from zero.
    return Date{days < 0 ? days - frac : days + frac};
}

std::optional<Date> Date::parse(std::string_view t) {
    // Reads exactly len digits, checking the length first and setting out only on success; signs
    // and blanks fail.
    auto num = [&](size_t pos, size_t len, int& out) {
        if (pos + len > t.size()) return false;
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, s = 0;
    // The order of the tests matters: the length must be known to be at least 10 before t[4] and
    // t[7] are read.
    if (!num(0, 4, y) || t.size() < 10 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' ||
        !num(8, 2, d))
        return std::nullopt;
    if (t.size() > 10) {
        if ((t[10] != ' ' && t[10] != 'T') || t.size() < 19 || !num(11, 2, h) || t[13] != ':' ||
            !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s))
            return std::nullopt;
        size_t p = 19;
        if (p < t.size() && t[p] == '.') {
            ++p;
            while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        }
        // Whatever follows the seconds or their fraction, such as a time zone suffix, makes the
        // whole text invalid rather than being dropped.
        if (p != t.size()) return std::nullopt;
    }
    // The digits may still name an impossible date such as 2023-02-29; fromParts finds that, and
    // it is reported as nullopt like any other bad text.
    try {
        return fromParts(y, mo, d, h, mi, s);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

Date::Parts Date::parts() const {
    // The finite test comes first because NaN passes both comparisons. The bounds are 0100-01-01
    // and the day after 9999-12-31.
    if (!std::isfinite(value) || value < -657434.0 || value >= 2958466.0)
        throw std::out_of_range("date out of range");
    double whole = std::trunc(value);
    // The fraction is taken without its sign, matching fromParts: -1.75 is day -1 at 18:00, and
    // -0.5 means the same moment as 0.5.
    double frac = std::fabs(value - whole);
    // Rounded, not truncated, since most times have no exact binary fraction and would otherwise
    // come out a second early.
    int64_t secs = std::llround(frac * 86400.0);
    int64_t days = static_cast<int64_t>(whole);
    if (secs >= 86400) {
        secs -= 86400;
        days += value < 0 ? -1 : 1;
    }
    Parts p{};
    civilFromDays(days + kOleBase, p.year, p.month, p.day);
    p.hour = static_cast<int>(secs / 3600);
    p.minute = static_cast<int>(secs / 60 % 60);
    p.second = static_cast<int>(secs % 60);
    return p;
}

// Goes through the rounded parts instead of truncating value, so 1.999999, which rounds to
// midnight, gives day 2 and agrees with toSql.
Date Date::datePart() const {
    Parts p = parts();
    return fromParts(p.year, p.month, p.day);
}

// The fixed layout is relied on elsewhere: toIso replaces the character at index 10, and
// Variant::toString reads the time from index 11.
std::string Date::toSql() const {
    Parts p = parts();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buf;
}

std::string Date::toIso() const {
    std::string s = toSql();
    s[10] = 'T';
    return s;
}

// Date is left out, so a Date never equals a number in operator== and cannot become a Boolean.
bool Variant::isNumeric() const {
    switch (kind()) {
        case Kind::I4:
        case Kind::I8:
        case Kind::R8:
        case Kind::Cy:
        case Kind::Dec:
        case Kind::Bool:
            return true;
        default:
            return false;
    }
}

std::string Variant::toString() const {
    switch (kind()) {
        case Kind::Empty:
        case Kind::Null:
            return "";
        case Kind::Bool:
            return std::get<bool>(v_) ? "True" : "False";
        case Kind::I4:
            return std::to_string(std::get<int32_t>(v_));
        case Kind::I8:
            return std::to_string(std::get<int64_t>(v_));
        case Kind::R8:
            return shortestText(std::get<double>(v_));
        case Kind::Cy:
            return std::get<Currency>(v_).toString();
        case Kind::Dec:
            return std::get<Decimal>(v_).toCanonicalString();
        case Kind::Date: {
            Date d = std::get<Date>(v_);
            std::string s = d.toSql();
            // A date at midnight loses its time part, giving "2024-03-05"; Date::parse reads both
            // forms.
            return s.substr(11) == "00:00:00" ? s.substr(0, 10) : s;
        }
        case Kind::Str:
            return std::get<std::string>(v_);
        case Kind::Recordset:
            mismatch("recordset to text");
    }
    return "";
}

// Null, Date and Recordset have no number and raise the mismatch, while Empty is accepted.
Decimal Variant::toDecimal() const {
    switch (kind()) {
        case Kind::Empty:
            return Decimal();
        case Kind::Bool:
            return Decimal::fromInt(std::get<bool>(v_) ? -1 : 0);
        case Kind::I4:
            return Decimal::fromInt(std::get<int32_t>(v_));
        case Kind::I8:
            return Decimal::fromInt(std::get<int64_t>(v_));
        case Kind::R8:
            try {
                return Decimal::fromShortest(std::get<double>(v_));
            } catch (const std::exception&) {
                mismatch("number out of range");
            }
        case Kind::Cy:
            return std::get<Currency>(v_).toDecimal();
        case Kind::Dec:
            return std::get<Decimal>(v_);
        case Kind::Str: {
            auto d = Decimal::parse(std::get<std::string>(v_));
            if (!d) mismatch("text to number");
            return *d;
        }
        default:
            mismatch("value to number");
    }
}

int64_t Variant::toInt64() const {
    switch (kind()) {
        case Kind::I4:
            return std::get<int32_t>(v_);
        case Kind::I8:
            return std::get<int64_t>(v_);
        default: {
            // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
            Decimal d = toDecimal().rescaled(0, Rounding::HalfEven);
            // Must precede the cast, which would silently cut off the high bits.
            if (d.mantissa() > INT64_MAX || d.mantissa() < INT64_MIN) mismatch("overflow");
            return static_cast<int64_t>(d.mantissa());
        }
    }
}

int32_t Variant::toInt32() const {
    int64_t v = toInt64();
    if (v > INT32_MAX || v < INT32_MIN) mismatch("overflow");
    return static_cast<int32_t>(v);
}

double Variant::toDouble() const {
    switch (kind()) {
        case Kind::R8:
            return std::get<double>(v_);
        // Gives the raw serial day number; toDecimal would refuse a Date.
        case Kind::Date:
            return std::get<Date>(v_).value;
        default:
            return toDecimal().toDouble();
    }
}

Currency Variant::toCurrency() const {
    try {
        return Currency::fromDecimal(toDecimal());
    } catch (const std::overflow_error&) {
        mismatch("currency overflow");
    }
}

// Text must be in a form Date::parse knows, so the text "45000" is refused although the number
// 45000 is a date. Boolean, Empty and Null are refused too.
Date Variant::toDate() const {
    switch (kind()) {
        case Kind::Date:
            return std::get<Date>(v_);
        case Kind::Str: {
            auto d = Date::parse(std::get<std::string>(v_));
            if (!d) mismatch("text to date");
            return *d;
        }
        case Kind::R8:
        case Kind::I4:
        case Kind::I8:
        case Kind::Dec:
        case Kind::Cy: {
            double v = toDouble();
            Date d{v};
            try {
                // Called only for its range check; the value itself is kept unrounded. The number
                // 2.5 gives 1900-01-01 12:00.
                d.parts();
            } catch (const std::out_of_range&) {
                mismatch("date out of range");
            }
            return d;
        }
        default:
            mismatch("value to date");
    }
}

bool Variant::toBool() const {
    switch (kind()) {
        case Kind::Bool:
            return std::get<bool>(v_);
        case Kind::Str: {
            const std::string& s = std::get<std::string>(v_);
            if (s == "True" || s == "true" || s == "TRUE") return true;
            if (s == "False" || s == "false" || s == "FALSE") return false;
            // Other text counts as a number: "0" is false, "2" is true, and text that is no number
            // raises the mismatch.
            return !toDecimal().isZero();
        }
        case Kind::Empty:
            return false;
        default:
            if (!isNumeric()) mismatch("value to Boolean");
            return !toDecimal().isZero();
    }
}

// Empty and Null yield a null pointer, so callers must test the result before using it.
RecordsetPtr Variant::toRecordset() const {
    if (kind() == Kind::Recordset) return std::get<RecordsetPtr>(v_);
    if (kind() == Kind::Empty || kind() == Kind::Null) return nullptr;
    mismatch("value to recordset");
}

bool operator==(const Variant& a, const Variant& b) {
    using K = Variant::Kind;
    // Booleans stay out of the numeric comparison, so True does not equal -1 even though it
    // converts to it.
    if (a.isNumeric() && b.isNumeric() && a.kind() != K::Bool && b.kind() != K::Bool) {
        // With a Double on either side both are compared as doubles, which spares the Double a
        // conversion to Decimal that can throw; large 64-bit integers may lose low digits here.
        if (a.kind() == K::R8 || b.kind() == K::R8) return a.toDouble() == b.toDouble();
        return a.toDecimal() == b.toDecimal();
    }
    if (a.kind() != b.kind()) return false;
    // Null equals Null, unlike in SQL, and recordsets are equal only when they are the same
    // object.
    return a.v_ == b.v_;
}

const char* kindName(Variant::Kind k) {
    switch (k) {
        case Variant::Kind::Empty:
            return "Empty";
        case Variant::Kind::Null:
            return "Null";
        case Variant::Kind::Bool:
            return "Boolean";
        case Variant::Kind::I4:
            return "Long";
        case Variant::Kind::I8:
            return "LongLong";
        case Variant::Kind::R8:
            return "Double";
        case Variant::Kind::Cy:
            return "Currency";
        case Variant::Kind::Dec:
            return "Decimal";
        case Variant::Kind::Date:
            return "Date";
        case Variant::Kind::Str:
            return "String";
        case Variant::Kind::Recordset:
            return "Recordset";
    }
    // Reached only for a number outside the enumeration.
    return "?";
}

}  // namespace sf::ado
