#include "platform/ado/sqlite_decimal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ado/decimal.h"

namespace sf::ado {
namespace {

// A failure that the statement reports with this text.
struct Refusal {
    const char* text;
};

constexpr const char* kOverflow = "numeric field overflow";

std::string_view textOf(sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {t ? t : "", static_cast<size_t>(sqlite3_value_bytes(v))};
}

// The decimal an operand holds; nullopt for NULL.
std::optional<Decimal> operand(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return Decimal::fromInt(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            try {
                return Decimal::fromShortest(sqlite3_value_double(v));
            } catch (const std::exception&) {
                throw Refusal{"a number out of the range of a decimal"};
            }
        case SQLITE_TEXT:
            if (auto d = Decimal::parse(textOf(v))) return d;
            throw Refusal{"invalid input syntax for type numeric"};
        default:
            throw Refusal{"invalid input syntax for type numeric"};
    }
}

bool isInteger(sqlite3_value* v) {
    return sqlite3_value_type(v) == SQLITE_INTEGER;
}

// A whole result of whole operands is an integer; any other result a REAL or, when no double
// holds it, decimal text.
void resultDecimal(sqlite3_context* ctx, const Decimal& d, bool wholeOperands) {
    if (wholeOperands && d.scale() == 0 && d.mantissa() <= INT64_MAX && d.mantissa() >= INT64_MIN)
        return sqlite3_result_int64(ctx, static_cast<int64_t>(d.mantissa()));
    StoredForm f = storedForm(d, wholeOperands);
    switch (f.kind) {
        case StoredForm::Kind::Integer:
            return sqlite3_result_int64(ctx, f.integer);
        case StoredForm::Kind::Real:
            return sqlite3_result_double(ctx, f.real);
        case StoredForm::Kind::Text:
            return sqlite3_result_text(ctx, f.text.data(), static_cast<int>(f.text.size()),
                                       SQLITE_TRANSIENT);
    }
}

// Runs `f` and turns its failures into the statement's error.
template <typename F>
void guarded(sqlite3_context* ctx, F&& f) {
    try {
        f();
    } catch (const Refusal& r) {
        sqlite3_result_error(ctx, r.text, -1);
    } catch (const std::domain_error&) {
        sqlite3_result_error(ctx, "Divide by zero error encountered.", -1);
    } catch (const std::overflow_error&) {
        sqlite3_result_error(ctx, kOverflow, -1);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

template <Decimal (*Op)(const Decimal&, const Decimal&)>
void binary(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        auto a = operand(argv[0]);
        auto b = operand(argv[1]);
        if (!a || !b) return sqlite3_result_null(ctx);
        resultDecimal(ctx, Op(*a, *b), isInteger(argv[0]) && isInteger(argv[1]));
    });
}

Decimal add(const Decimal& a, const Decimal& b) {
    return a + b;
}
Decimal sub(const Decimal& a, const Decimal& b) {
    return a - b;
}
Decimal mul(const Decimal& a, const Decimal& b) {
    return a * b;
}

// Digits before the point of a nonzero decimal's magnitude, less one (its decimal exponent).
int exponentOf(const Decimal& d) {
    Decimal n = d.normalized();
    int128 m = n.mantissa() < 0 ? -n.mantissa() : n.mantissa();
    int digits = 0;
    while (m > 0) {
        m /= 10;
        ++digits;
    }
    return digits - 1 - n.scale();
}

// The weight of a nonzero decimal's leading base-10000 digit (the groups of four digits on
// either side of the point, as PostgreSQL keeps a numeric) and that digit's value.
struct Lead {
    int weight;
    int digit;
};
Lead leadOf(const Decimal& d) {
    const int e = exponentOf(d);
    const int weight = e >= 0 ? e / 4 : -((-e + 3) / 4);
    Decimal n = d.normalized();
    int128 g = n.mantissa() < 0 ? -n.mantissa() : n.mantissa();
    // |d| / 10000^weight, whose whole part is the leading digit
    for (int k = -n.scale() - 4 * weight; k > 0; --k) g *= 10;
    for (int k = -n.scale() - 4 * weight; k < 0; ++k) g /= 10;
    return {weight, static_cast<int>(g)};
}

// The quotient at the scale PostgreSQL's numeric division gives it: 16 significant digits by the
// estimate of the quotient's weight in base-10000 digits, no fewer places than either operand
// shows; rounded half away from zero. So 1/3 carries 20 places on both backends.
Decimal quotient(const Decimal& a, const Decimal& b) {
    if (b.isZero()) throw std::domain_error("division by zero");
    const Lead lb = leadOf(b);
    const Lead la = a.isZero() ? Lead{0, 0} : leadOf(a);
    int qweight = la.weight - lb.weight;
    if (la.digit <= lb.digit) --qweight;
    int places = 16 - qweight * 4;
    places = std::max({places, a.scale(), b.scale(), 0});
    places = std::min(places, Decimal::kMaxScale);
    // a quotient too long for the mantissa keeps as many places as fit
    for (;; places -= 4) {
        try {
            return Decimal::divide(a, b, std::max(places, 0));
        } catch (const std::overflow_error&) {
            if (places <= 0) throw;
        }
    }
}

// dec_cmp(a, b): -1, 0 or 1 as a is less than, equal to or greater than b; NULL when either is.
void cmpFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        auto a = operand(argv[0]);
        auto b = operand(argv[1]);
        if (!a || !b) return sqlite3_result_null(ctx);
        auto c = *a <=> *b;
        sqlite3_result_int(ctx, c < 0 ? -1 : c > 0 ? 1 : 0);
    });
}

void divFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        auto a = operand(argv[0]);
        auto b = operand(argv[1]);
        if (!a || !b) return sqlite3_result_null(ctx);
        resultDecimal(ctx, quotient(*a, *b), false);
    });
}

// round(x, n): decimal rounding half away from zero, as SQL Server and PostgreSQL round exact
// numbers. A whole number stays whole.
void roundFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    guarded(ctx, [&] {
        if (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL) return sqlite3_result_null(ctx);
        auto x = operand(argv[0]);
        if (!x) return sqlite3_result_null(ctx);
        int places = argc > 1 ? sqlite3_value_int(argv[1]) : 0;
        places = std::clamp(places, -18, Decimal::kMaxScale);
        Decimal r = x->rounded(places, Rounding::HalfAwayFromZero);
        resultDecimal(ctx, r, isInteger(argv[0]));
    });
}

// sum(x): exact; the built-in adds doubles one after another. NULLs add nothing; no value at
// all gives NULL. Whole numbers only give a whole number.
struct SumState {
    bool any = false;
    bool whole = true;
    bool failed = false;
    StoredMantissa mantissa = 0;  // the running sum, at `scale`
    int scale = 0;
};

void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* st = static_cast<SumState*>(sqlite3_aggregate_context(ctx, sizeof(SumState)));
    if (!st) return sqlite3_result_error_nomem(ctx);
    if (st->failed) return;
    guarded(ctx, [&] {
        try {
            // whole numbers, the usual case of counts, take no detour through Decimal
            if (isInteger(argv[0]) && st->scale == 0) {
                int128 r;
                if (!__builtin_add_overflow(static_cast<int128>(st->mantissa),
                                            static_cast<int128>(sqlite3_value_int64(argv[0])),
                                            &r)) {
                    st->mantissa = r;
                    st->any = true;
                    return;
                }
            }
            auto x = operand(argv[0]);
            if (!x) return;
            if (!isInteger(argv[0])) st->whole = false;
            Decimal s = Decimal(st->mantissa, st->scale) + *x;
            st->mantissa = s.mantissa();
            st->scale = s.scale();
            st->any = true;
        } catch (...) {
            st->failed = true;
            throw;
        }
    });
}

void sumFinal(sqlite3_context* ctx) {
    auto* st = static_cast<SumState*>(sqlite3_aggregate_context(ctx, 0));
    if (!st || !st->any || st->failed) return sqlite3_result_null(ctx);
    resultDecimal(ctx, Decimal(st->mantissa, st->scale), st->whole);
}

// x as a DECIMAL(p,s) column stores it, or nullopt for NULL; raises an overflow when it needs
// more than p - s digits before the point.
std::optional<Decimal> fitted(sqlite3_value** argv, bool& changed) {
    changed = false;
    auto x = operand(argv[0]);
    if (!x) return std::nullopt;
    const int p = sqlite3_value_int(argv[1]);
    const int s = std::clamp(sqlite3_value_int(argv[2]), 0, Decimal::kMaxScale);
    Decimal r = x->scale() > s ? x->rescaled(s) : *x;
    if (r.mantissa() != 0 && exponentOf(r) >= p - s) throw std::overflow_error(kOverflow);
    changed = r.scale() != x->scale();
    return r;
}

// dec_store(x, p, s): x fitted to the column, in its stored form.
void storeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        bool changed = false;
        auto r = fitted(argv, changed);
        if (!r) return sqlite3_result_null(ctx);
        resultDecimal(ctx, *r, true);
    });
}

// dec_number(x): x in its stored form, at the places it has.
void numberFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        auto x = operand(argv[0]);
        if (!x) return sqlite3_result_null(ctx);
        resultDecimal(ctx, *x, true);
    });
}

// The trigger functions of files that kept decimals as text (see the header).
void fitFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        bool changed = false;
        auto r = fitted(argv, changed);
        if (!r) return sqlite3_result_null(ctx);
        std::string t = r->toCanonicalString();
        sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    });
}

void unfitFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    guarded(ctx, [&] {
        bool changed = false;
        fitted(argv, changed);
        sqlite3_result_int(ctx, changed ? 1 : 0);
    });
}

// Numbers by value; text that is no number after every number, byte by byte.
int collate(void*, int na, const void* a, int nb, const void* b) {
    std::string_view x(static_cast<const char*>(a), static_cast<size_t>(na));
    std::string_view y(static_cast<const char*>(b), static_cast<size_t>(nb));
    if (x == y) return 0;
    std::optional<Decimal> dx = Decimal::parse(x), dy = Decimal::parse(y);
    if (dx && dy) {
        auto c = *dx <=> *dy;
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (dx) return -1;
    if (dy) return 1;
    int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c;
    return x.size() < y.size() ? -1 : 1;
}

}  // namespace

StoredForm storedForm(const Decimal& d, bool wholeAsInteger) {
    StoredForm f;
    const Decimal n = d.normalized();
    if (wholeAsInteger && n.scale() == 0 && n.mantissa() <= INT64_MAX &&
        n.mantissa() >= INT64_MIN) {
        f.integer = static_cast<int64_t>(n.mantissa());
        return f;
    }
    const double r = n.toDouble();
    try {
        if (std::isfinite(r) && Decimal::fromShortest(r) == n) {
            f.kind = StoredForm::Kind::Real;
            f.real = r;
            return f;
        }
    } catch (const std::domain_error&) {
    }
    f.kind = StoredForm::Kind::Text;
    f.text = d.toString();
    return f;
}

int bindStored(sqlite3_stmt* st, int i, const Decimal& d) {
    StoredForm f = storedForm(d);
    switch (f.kind) {
        case StoredForm::Kind::Integer:
            return sqlite3_bind_int64(st, i, f.integer);
        case StoredForm::Kind::Real:
            return sqlite3_bind_double(st, i, f.real);
        case StoredForm::Kind::Text:
            break;
    }
    return sqlite3_bind_text64(st, i, f.text.data(), f.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void registerDecimalFunctions(sqlite3* db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "dec_add", 2, kFlags, nullptr, binary<add>, nullptr, nullptr);
    sqlite3_create_function(db, "dec_sub", 2, kFlags, nullptr, binary<sub>, nullptr, nullptr);
    sqlite3_create_function(db, "dec_mul", 2, kFlags, nullptr, binary<mul>, nullptr, nullptr);
    sqlite3_create_function(db, "dec_cmp", 2, kFlags, nullptr, cmpFn, nullptr, nullptr);
    sqlite3_create_function(db, "sf_div", 2, kFlags, nullptr, divFn, nullptr, nullptr);
    sqlite3_create_function(db, "round", 1, kFlags, nullptr, roundFn, nullptr, nullptr);
    sqlite3_create_function(db, "round", 2, kFlags, nullptr, roundFn, nullptr, nullptr);
    sqlite3_create_function(db, "sum", 1, kFlags, nullptr, nullptr, sumStep, sumFinal);
    sqlite3_create_function(db, "dec_store", 3, kFlags, nullptr, storeFn, nullptr, nullptr);
    sqlite3_create_function(db, "dec_number", 1, kFlags, nullptr, numberFn, nullptr, nullptr);
    sqlite3_create_function(db, "dec_fit", 3, kFlags, nullptr, fitFn, nullptr, nullptr);
    sqlite3_create_function(db, "dec_unfit", 3, kFlags, nullptr, unfitFn, nullptr, nullptr);
    sqlite3_create_collation(db, "DECIMAL", SQLITE_UTF8, nullptr, collate);
}

}  // namespace sf::ado
