#include "platform/ado/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sf::ado {
namespace {

constexpr int128 kPow10[] = {
    1,
    10,
    100,
    1000,
    10000,
    100000,
    1000000,
    10000000,
    100000000,
    1000000000,
    10000000000LL,
    100000000000LL,
    1000000000000LL,
    10000000000000LL,
    100000000000000LL,
    1000000000000000LL,
    10000000000000000LL,
    100000000000000000LL,
    1000000000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 10,
    static_cast<int128>(1000000000000000000LL) * 100,
    static_cast<int128>(1000000000000000000LL) * 1000,
    static_cast<int128>(1000000000000000000LL) * 10000,
    static_cast<int128>(1000000000000000000LL) * 100000,
    static_cast<int128>(1000000000000000000LL) * 1000000,
    static_cast<int128>(1000000000000000000LL) * 10000000,
    static_cast<int128>(1000000000000000000LL) * 100000000,
    static_cast<int128>(1000000000000000000LL) * 1000000000,
    static_cast<int128>(1000000000000000000LL) * 10000000000LL,
    static_cast<int128>(1000000000000000000LL) * 100000000000LL,
    static_cast<int128>(1000000000000000000LL) * 1000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 10000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 100000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 1000000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 10000000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 100000000000000000LL,
    static_cast<int128>(1000000000000000000LL) * 1000000000000000000LL,
};
constexpr int kMaxPow = 36;

int128 pow10(int n) {
    if (n < 0 || n > kMaxPow) throw std::overflow_error("decimal scale out of range");
    return kPow10[n];
}

int128 abs128(int128 v) {
    return v < 0 ? -v : v;
}

// 128-bit division and remainder are library calls; most values of this system fit in 64 bits,
// where they are single instructions.
bool fits64(int128 v) {
    return v >= INT64_MIN && v <= INT64_MAX;
}

// q = n / d rounded by mode; d > 0.
int128 divRound(int128 n, int128 d, Rounding mode) {
    if (fits64(n) && fits64(d)) {
        const auto n64 = static_cast<int64_t>(n), d64 = static_cast<int64_t>(d);
        int64_t q = n64 / d64;
        const int64_t r = n64 % d64;
        if (r == 0) return q;
        // |r| < d <= INT64_MAX, so twice |r| fits in 64 unsigned bits
        const uint64_t twice =
            2 * (r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r));
        const auto ud = static_cast<uint64_t>(d64);
        const bool up =
            twice > ud || (twice == ud && (mode == Rounding::HalfAwayFromZero || q % 2 != 0));
        if (up) q += n64 < 0 ? -1 : 1;
        return q;
    }
    int128 q = n / d;
    int128 r = n % d;
    if (r == 0) return q;
    int128 twice = abs128(r) * 2;
    bool up;
    if (twice > d) {
        up = true;
    } else if (twice < d) {
        up = false;
    } else {
        up = mode == Rounding::HalfAwayFromZero || (q % 2 != 0);
    }
    if (up) q += (n < 0) ? -1 : 1;
    return q;
}

int128 mulChecked(int128 a, int128 b) {
    // the product of two 64-bit values always fits in 128 bits
    if (fits64(a) && fits64(b)) return a * b;
    int128 r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("decimal overflow");
    return r;
}

void align(const Decimal& a, const Decimal& b, int128& am, int128& bm, int& scale) {
    scale = std::max(a.scale(), b.scale());
    am = mulChecked(a.mantissa(), pow10(scale - a.scale()));
    bm = mulChecked(b.mantissa(), pow10(scale - b.scale()));
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view s) {
    try {
        return parseChecked(s);
    } catch (const std::overflow_error&) {
        return std::nullopt;  // a number beyond the range of the type is no number
    }
}

std::optional<Decimal> Decimal::parseChecked(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t end = s.size();
    while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    s = s.substr(i, end - i);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    size_t p = 0;
    if (s[p] == '+' || s[p] == '-') {
        neg = s[p] == '-';
        ++p;
    }
    int128 mant = 0;
    int scale = 0;
    int digits = 0;
    bool dot = false;
    bool sawDigit = false;
    for (; p < s.size(); ++p) {
        char c = s[p];
        if (c >= '0' && c <= '9') {
            sawDigit = true;
            if (digits >= 36) return std::nullopt;
            if (mant != 0 || c != '0') ++digits;
            mant = mant * 10 + (c - '0');
            if (dot) ++scale;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    if (!sawDigit) return std::nullopt;
    int exp = 0;
    if (p < s.size()) {
        if (s[p] != 'e' && s[p] != 'E') return std::nullopt;
        ++p;
        bool eneg = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            eneg = s[p] == '-';
            ++p;
        }
        if (p >= s.size()) return std::nullopt;
        for (; p < s.size(); ++p) {
            if (s[p] < '0' || s[p] > '9') return std::nullopt;
            exp = exp * 10 + (s[p] - '0');
            if (exp > 60) return std::nullopt;
        }
        if (eneg) exp = -exp;
    }
    scale -= exp;
    if (scale < 0) {
        if (digits - scale > 36) return std::nullopt;
        mant *= pow10(-scale);
        scale = 0;
    }
    Decimal d(neg ? -mant : mant, scale);
    if (scale > kMaxScale) d = d.rescaled(kMaxScale);
    return d;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The whole number m of at most 15 digits for which m / 10^places is exactly v, if there is one.
bool exactlyScaled(double v, int places, double& m) {
    m = std::nearbyint(v * kExactPow10[places]);
    return std::fabs(m) < 1e15 && m / kExactPow10[places] == v;
}

}  // namespace

Decimal Decimal::fromDouble(double v) {
    if (!std::isfinite(v)) throw std::domain_error("not a finite number");
    // A whole double is an integer exactly, and is taken as that integer while it has at most
    // the 36 digits that Decimal::parse reads (10^36 is no double, and the double 1e36 lies
    // above it); 15 significant digits would turn 1000000000000001 into 1000000000000000.
    if (v == std::trunc(v)) {
        if (std::fabs(v) < 0x1p63) return Decimal(static_cast<int64_t>(v), 0);
        if (std::fabs(v) < 1e36) return Decimal(static_cast<int128>(v), 0);
    }
    // The common case without text: the fewest places s for which some integer m of at most 15
    // digits gives back v as m / 10^s. Both are exact doubles and the division is correctly
    // rounded, so v is the double nearest to m * 10^-s; a decimal of 15 significant digits
    // survives the trip to a double and back, so m * 10^-s is also what v printed with 15
    // significant digits reads as.
    for (int s = 1; s <= 15; ++s) {
        double m = 0;
        if (exactlyScaled(v, s, m)) return Decimal(static_cast<int64_t>(m), s).normalized();
        if (!(std::fabs(m) < 1e15)) break;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    auto d = parse(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
    if (!d) throw std::domain_error("number out of range");
    return d->normalized();
}

std::string shortestText(double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, static_cast<size_t>(res.ptr - buf));
}

Decimal Decimal::fromShortest(double v) {
    if (!std::isfinite(v)) throw std::domain_error("not a finite number");
    // A whole double is its integer exactly (2^70 is 1180591620717411303424, which reads back as
    // the same double too), as fromDouble takes it: a double converts to an integer exactly.
    if (v == std::trunc(v) && std::fabs(v) < 1e36) return fromDouble(v);
    // Two decimals of at most 15 significant digits never round to the same double, so the one
    // of them that gives back v, when there is one, is the shortest text of v; found without
    // text, as fromDouble does.
    for (int s = 1; s <= 15; ++s) {
        double m = 0;
        if (exactlyScaled(v, s, m)) return Decimal(static_cast<int64_t>(m), s).normalized();
        if (!(std::fabs(m) < 1e15)) break;
    }
    auto d = parse(shortestText(v));
    if (!d) throw std::domain_error("number out of range");
    return d->normalized();
}

std::string Decimal::toString() const {
    // digits from the least significant end, into a fixed buffer
    char buf[96];
    int n = 0;
    int128 m = abs128(mant_);
    int written = 0;
    do {
        buf[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
        if (++written == scale_) buf[n++] = '.';
    } while (m != 0 || written < scale_);
    if (scale_ > 0 && buf[n - 1] == '.') buf[n++] = '0';
    if (mant_ < 0) buf[n++] = '-';
    std::string out(static_cast<size_t>(n), ' ');
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = buf[n - 1 - i];
    return out;
}

std::string Decimal::toCanonicalString() const {
    return normalized().toString();
}

std::optional<Decimal> Decimal::exactAt(double v, int places) {
    double m = 0;
    if (places < 1 || places > 15 || !exactlyScaled(v, places, m)) return std::nullopt;
    return Decimal(static_cast<int64_t>(m), places).normalized();
}

double Decimal::toDouble() const {
    // A mantissa below 2^53 and a power of ten up to 10^22 are exact doubles, so the correctly
    // rounded quotient is the double nearest to the decimal value. Otherwise through text.
    constexpr int128 kExactLimit = int128{1} << 53;
    if (mant_ < kExactLimit && mant_ > -kExactLimit && scale_ >= 0 && scale_ <= 22)
        return static_cast<double>(static_cast<int64_t>(mant_)) / kExactPow10[scale_];
    return std::strtod(toString().c_str(), nullptr);
}

Decimal Decimal::rescaled(int scale, Rounding mode) const {
    if (scale == scale_) return *this;
    if (scale > scale_) return Decimal(mulChecked(mant_, pow10(scale - scale_)), scale);
    return Decimal(divRound(mant_, pow10(scale_ - scale), mode), scale);
}

Decimal Decimal::rounded(int places, Rounding mode) const {
    if (places >= scale_) return *this;
    if (places >= 0) return rescaled(places, mode);
    int128 unit = pow10(scale_ - places);
    return Decimal(mulChecked(divRound(mant_, unit, mode), pow10(-places)), 0);
}

Decimal Decimal::normalized() const {
    int128 m = mant_;
    int s = scale_;
    if (fits64(m)) {
        auto m64 = static_cast<int64_t>(m);
        while (s > 0 && m64 % 10 == 0) {
            m64 /= 10;
            --s;
        }
        return Decimal(m64, s);
    }
    while (s > 0 && m % 10 == 0) {
        m /= 10;
        --s;
    }
    return Decimal(m, s);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    int128 am, bm, r;
    int scale;
    align(a, b, am, bm, scale);
    if (__builtin_add_overflow(am, bm, &r)) throw std::overflow_error("decimal overflow");
    return Decimal(r, scale);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    return a + (-b);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    // two 64-bit mantissas multiply without overflow; only a product whose scale would pass
    // the limit needs the operands' trailing zeros taken off first
    if (fits64(a.mantissa()) && fits64(b.mantissa()) &&
        a.scale() + b.scale() <= Decimal::kMaxScale && a.scale() >= 0 && b.scale() >= 0)
        return Decimal(a.mantissa() * b.mantissa(), a.scale() + b.scale());
    Decimal x = a.normalized(), y = b.normalized();
    Decimal r(mulChecked(x.mantissa(), y.mantissa()), x.scale() + y.scale());
    if (r.scale() > Decimal::kMaxScale) r = r.rescaled(Decimal::kMaxScale);
    return r;
}

Decimal Decimal::divide(const Decimal& a, const Decimal& b, int places, Rounding mode) {
    if (b.mant_ == 0) throw std::domain_error("division by zero");
    // The quotient depends on the values only, not on their scales; operands of 64 bits scaled
    // by at most 10^18 cannot overflow, so they need no normalizing first.
    if (const int k = places - a.scale_ + b.scale_;
        k >= -18 && k <= 18 && fits64(a.mant_) && fits64(b.mant_)) {
        int128 num = a.mant_, den = b.mant_;
        if (k >= 0)
            num *= kPow10[k];
        else
            den *= kPow10[-k];
        if (den < 0) {
            num = -num;
            den = -den;
        }
        return Decimal(divRound(num, den, mode), places);
    }
    // a/b = (am * 10^k) / bm with result scale a.scale - b.scale + k == places
    Decimal x = a.normalized(), y = b.normalized();
    int k = places - x.scale() + y.scale();
    int128 num = x.mantissa(), den = y.mantissa();
    if (k >= 0) {
        num = mulChecked(num, pow10(k));
    } else {
        den = mulChecked(den, pow10(-k));
    }
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return Decimal(divRound(num, den, mode), places);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    int128 am, bm;
    int scale;
    try {
        align(a, b, am, bm, scale);
    } catch (const std::overflow_error&) {
        // One mantissa would pass 128 bits at the other's scale. The digits before the point decide
        // unless they are equal; then the fractions do, each below 10^scale at the common scale,
        // which fits. (Truncation gives both the sign of the value.)
        scale = std::max(a.scale(), b.scale());
        if (std::min(a.scale(), b.scale()) < 0 || scale > kMaxPow) {  // made by no operation
            const double x = a.toDouble(), y = b.toDouble();
            return x < y   ? std::strong_ordering::less
                   : x > y ? std::strong_ordering::greater
                           : std::strong_ordering::equal;
        }
        const int128 ua = kPow10[a.scale()], ub = kPow10[b.scale()];
        const int128 wa = a.mantissa() / ua, wb = b.mantissa() / ub;
        if (wa != wb) return wa < wb ? std::strong_ordering::less : std::strong_ordering::greater;
        am = a.mantissa() % ua * kPow10[scale - a.scale()];
        bm = b.mantissa() % ub * kPow10[scale - b.scale()];
    }
    return am < bm   ? std::strong_ordering::less
           : am > bm ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

Currency Currency::fromDecimal(const Decimal& d) {
    Decimal r = d.rescaled(4, Rounding::HalfEven);
    int128 m = r.mantissa();
    if (m > INT64_MAX || m < INT64_MIN) throw std::overflow_error("currency overflow");
    return fromRaw(static_cast<int64_t>(m));
}

CurrencyAddend::CurrencyAddend(const Decimal& d) : dec_(d) {
    const int s = d.scale();
    int128 raw = 0;
    if (fits64(d.mantissa()) && s >= 0 && s <= 18) {
        // the usual figure, in 64-bit steps: |m| < 2^63 times 10^4 stays below 2^127
        const auto m = static_cast<int64_t>(d.mantissa());
        const auto unit = static_cast<int64_t>(kPow10[s > 4 ? s - 4 : 0]);
        if (s <= 4)
            raw = int128(m) * static_cast<int64_t>(kPow10[4 - s]);
        else if (m % unit == 0)  // trailing zeros beyond four places
            raw = m / unit;
        else
            scaled_ = false;
    } else if (s > 4 && s <= kMaxPow && d.mantissa() % kPow10[s - 4] == 0) {
        raw = d.mantissa() / kPow10[s - 4];
    } else {
        scaled_ = false;  // a negative scale or a mantissa beyond 64 bits at four places or less
    }
    scaled_ = scaled_ && fits64(raw);
    raw_ = scaled_ ? static_cast<int64_t>(raw) : 0;
}

Currency creditCurrency(Currency base, const CurrencyAddend& whole, const CurrencyAddend& share,
                        int64_t parts) {
    if (whole.scaled() && share.scaled()) {
        // in ten-thousandths: ((base + whole) * parts + share) / parts, below 2^100
        const int128 num = (int128(base.raw()) + whole.raw()) * parts + share.raw();
        const int128 q = parts == 1 ? num : divRound(num, parts, Rounding::HalfEven);
        if (!fits64(q)) throw std::overflow_error("currency overflow");
        return Currency::fromRaw(static_cast<int64_t>(q));
    }
    const Decimal n = Decimal::fromInt(parts);
    const Decimal sum = base.toDecimal() + whole.decimal();
    if (parts == 1 && share.scaled() && share.raw() == 0) return Currency::fromDecimal(sum);
    return Currency::fromDecimal(
        Decimal::divide(sum * n + share.decimal(), n, 4, Rounding::HalfEven));
}

}  // namespace sf::ado
