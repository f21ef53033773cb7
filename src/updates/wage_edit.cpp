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

// One report row by its ID. The wage is paid on UseTime when the pay mode is 0 and on Qty
// otherwise; the tax is taken from the rounded wage amount, TaxRate being a percentage as wage
// pricing reads it. The same text for every record, so that it is prepared once.
db::Update edit(ado::Backend b, int32_t mode, const ado::Decimal& price, const ado::Variant& id) {
    const std::vector<ado::Variant> wage{ado::Variant(mode), ado::Variant(price)};
    const std::string amt = db::round(
        b, db::times(b, "CASE WHEN ? = 0 THEN SF_WkDaily.UseTime ELSE SF_WkDaily.Qty END", "?"), 2);
    db::Update u(b, "SF_WkDaily");
    u.set("PayMode", "?", {ado::Variant(mode)})
        .set("Price", "?", {ado::Variant(price)})
        .set("Amt", amt, wage)
        .set("TaxAmt",
             db::round(b, db::divide(b, db::times(b, amt, "SF_WkDaily.TaxRate"), "100"), 2), wage)
        .where("SF_WkDaily.ID = ?", {id});
    return u;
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
            const ado::Backend b = call.backend();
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
            // the audit entry names the records in the order they were read
            std::vector<ado::Variant> keys;
            keys.reserve(edits.size());
            for (const Edit& e : edits) keys.push_back(e.id);
            call.arguments().keys("vrstDetail", keys);
            std::stable_sort(edits.begin(), edits.end(),
                             [](const Edit& x, const Edit& y) { return x.key < y.key; });
            for (const Edit& e : edits) call.execute(edit(b, e.mode, e.price, e.id));
            return Outcome::Done;
        });
}

}  // namespace sf::frame
