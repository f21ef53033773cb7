#pragma once
// The value type that crosses every interface of the component: Empty, Null, Boolean, 32- and
// 64-bit integers, Double, Currency, exact Decimal, Date (OLE Automation date) and text (UTF-8),
// plus a recordset reference for Recordset arguments and results.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/ado/decimal.h"

namespace sf::ado {

class Recordset;
using RecordsetPtr = std::shared_ptr<Recordset>;

// OLE Automation date: days since 1899-12-30; the fraction is the time of day (for days before
// that base the fraction still counts forward from midnight).
struct Date {
    double value = 0;
    friend auto operator<=>(const Date&, const Date&) = default;

    // Throws std::out_of_range outside years 100..9999 or for invalid calendar dates.
    static Date fromParts(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0);
    // Accepts "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" (fraction of seconds
    // ignored); nullopt for anything else.
    static std::optional<Date> parse(std::string_view text);
    struct Parts {
        int year, month, day, hour, minute, second;
    };
    // Throws std::out_of_range for NaN or values outside the range above.
    Parts parts() const;
    Date datePart() const;      // midnight of the same calendar day
    std::string toSql() const;  // "YYYY-MM-DD HH:MM:SS"
    std::string toIso() const;  // "YYYY-MM-DDTHH:MM:SS"
};

// ADO data type numbers (DataTypeEnum) for fields and parameters.
enum AdoType : int {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBSTR = 8,
    adIDispatch = 9,
    adBoolean = 11,
    adVariant = 12,
    adDecimal = 14,
    adBigInt = 20,
    adNumeric = 131,
    adDBTimeStamp = 135,
    adVarChar = 200,
    adVarWChar = 202,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct Null {
    friend bool operator==(Null, Null) { return true; }
};
struct Empty {
    friend bool operator==(Empty, Empty) { return true; }
};

class Variant {
  public:
    enum class Kind { Empty, Null, Bool, I4, I8, R8, Cy, Dec, Date, Str, Recordset };

    Variant() = default;
    Variant(Null) : v_(Null{}) {}
    Variant(bool b) : v_(b) {}
    Variant(int32_t i) : v_(i) {}
    Variant(int64_t i) : v_(i) {}
    Variant(double d) : v_(d) {}
    Variant(Currency c) : v_(c) {}
    Variant(Decimal d) : v_(d) {}
    Variant(Date d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    Variant(RecordsetPtr r) : v_(std::move(r)) {}
    static Variant null() { return Variant(Null{}); }
    // Makes the value this text; text held already keeps its buffer, so that a row refilled
    // value by value (a forward cursor's batch) allocates nothing for text that fits.
    void setText(std::string_view text) {
        if (auto* s = std::get_if<std::string>(&v_))
            s->assign(text);
        else
            v_.emplace<std::string>(text);
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isEmpty() const { return kind() == Kind::Empty; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumeric() const;

    // Conversions in the manner of the automation coercions; each throws ComError 13
    // ("Type mismatch") when the value cannot be converted.
    std::string toString() const;  // Null and Empty give ""
    int32_t toInt32() const;
    int64_t toInt64() const;
    double toDouble() const;
    Decimal toDecimal() const;
    Currency toCurrency() const;
    Date toDate() const;
    bool toBool() const;
    RecordsetPtr toRecordset() const;

    template <class T>
    const T* get() const {
        return std::get_if<T>(&v_);
    }

    // Equality of value and kind group: numbers compare by value across kinds, text by bytes.
    friend bool operator==(const Variant& a, const Variant& b);

  private:
    std::variant<Empty, Null, bool, int32_t, int64_t, double, Currency, Decimal, Date, std::string,
                 RecordsetPtr>
        v_;
};

// Text of a kind for messages.
const char* kindName(Variant::Kind k);

}  // namespace sf::ado
