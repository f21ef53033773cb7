// Wage prices set by hand for single daily work reports: each record of the caller's recordset
// names a report, its pay mode and its unit price; the report's pay mode, price, wage amount and
// tax amount are rewritten from them, one statement per record, in the call's transaction.

#include <algorithm>
#include <vector>

#include "db/dialect.h"
#include "frame/skeleton.h"
#include "platform/com/error.h"

namespace sf::frame {
namespace {

constexpr int32_t kObjectNotSet = 91;      // Object variable or With block variable not set
constexpr int32_t kInvalidUseOfNull = 94;  // Invalid use of Null
constexpr const char* kSource = "SF_Docket_Svc";

bool missing(const ado::Variant& v) {
    return v.isNull() || v.isEmpty();
}

// A value a statement needs: a missing one cannot be bound.
const ado::Variant& required(const ado::Variant& v) {
    if (missing(v)) throw com::ComError(kInvalidUseOfNull, "Invalid use of Null", kSource);
    return v;
}

// One report row by its ID. The wage is paid on UseTime when the bound pay mode is 0 and on
// Qty otherwise; the tax is taken from the rounded wage amount, TaxRate being a percentage as
// wage pricing reads it. One text for every record, so that it is prepared once.
ado::Statement editStatement(ado::Backend b) {
    const std::string amt = db::round(
        b, db::times(b, "CASE WHEN ? = 0 THEN SF_WkDaily.UseTime ELSE SF_WkDaily.Qty END", "?"), 2);
    const std::string tax =
        db::round(b, db::divide(b, db::times(b, amt, "SF_WkDaily.TaxRate"), "100"), 2);
    return ado::Statement(
        "UPDATE SF_WkDaily SET PayMode = ?, Price = " + db::stored(b, "SF_WkDaily", "Price", "?") +
        ", Amt = " + db::stored(b, "SF_WkDaily", "Amt", amt) +
        ", TaxAmt = " + db::stored(b, "SF_WkDaily", "TaxAmt", tax) + " WHERE SF_WkDaily.ID = ?");
}

// One record's edit: the report it names and the pay mode and price it sets.
struct Edit {
    ado::Variant id;
    ado::Decimal key;  // the ID by value, for the order of the writes
    int32_t mode;
    ado::Decimal price;
};

}  // namespace

bool SF_DocketE::EditWkPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                             std::string& vstrErr) {
    // Every record is checked first, in the recordset's order, from the record the caller's
    // recordset stands on; then the reports are written in the order of their ID (a report
    // named twice keeps its records' order, so the later record's price is the one stored).
    // Written in that order, the rows are locked in that order, as every writer of the daily
    // reports locks them (db::lockInKeyOrder).
    return runUpdate(
        *this, "EditWkPrice", EditRight::WagePrice, nullptr, vstrDB, vstrErr,
        [&](UpdateCall& call) {
            ado::Statement edit = editStatement(call.backend());
            if (!vrstDetail)
                throw com::ComError(kObjectNotSet, "Object variable or With block variable not set",
                                    kSource);
            ado::Recordset& rs = *vrstDetail;
            const int64_t count = rs.recordCount();
            if (count <= 0) return Outcome::Done;
            const size_t idField = rs.fieldIndex("ID");
            const size_t payModeField = rs.fieldIndex("PayMode");
            const size_t priceField = rs.fieldIndex("Price");
            std::vector<Edit> edits;
            edits.reserve(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) {
                const ado::Variant& price = rs.value(priceField);
                const ado::Variant& payMode = rs.value(payModeField);
                ado::Decimal p;
                if (!missing(price)) {
                    p = price.toDecimal();
                    if (p.isNegative()) return call.refuse("工资单价不能小于0！");
                }
                int32_t mode = 1;
                if (!missing(payMode)) {
                    ado::Decimal m = payMode.toDecimal();
                    if (m == ado::Decimal::fromInt(0))
                        mode = 0;
                    else if (m != ado::Decimal::fromInt(1))
                        return call.refuse("错误的计薪方式！");
                }
                required(price);
                const ado::Variant& id = required(rs.value(idField));
                ado::Decimal key = id.toDecimal();
                edits.push_back(
                    {id.kind() == ado::Variant::Kind::I4 || id.kind() == ado::Variant::Kind::I8
                         ? id
                         : ado::Variant(key),
                     key, mode, p});
                rs.moveNext();
            }
            std::stable_sort(edits.begin(), edits.end(),
                             [](const Edit& a, const Edit& b) { return a.key < b.key; });
            edit.params.resize(7);
            for (const Edit& e : edits) {
                edit.params[0] = e.mode;
                edit.params[1] = e.price;
                edit.params[2] = e.mode;
                edit.params[3] = e.price;
                edit.params[4] = e.mode;
                edit.params[5] = e.price;
                edit.params[6] = e.id;
                call.execute(edit);
            }
            return Outcome::Done;
        });
}

}  // namespace sf::frame
