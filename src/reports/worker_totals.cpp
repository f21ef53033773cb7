// Per-worker totals of a period's daily work reports, with the worker's name and department,
// optionally for one department and those whose IDs extend it. The database sums the reports
// per worker list; each list is then split into its worker codes and credited in memory: the
// time figures and the report count in full to every worker of the list, the piece figures
// shared equally among the crew. The sums are read through a forward-only cursor, as the
// crediting visits them once, in order; the employees, looked up by ID, are read first and held.

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "db/helpers.h"
#include "frame/field_values.h"
#include "frame/skeleton.h"
#include "platform/com/error.h"

namespace sf::frame {
namespace {

using ado::Decimal;
using ado::Recordset;
using ado::Rounding;
using ado::Variant;

// The result fields, in the order they are appended.
enum Field : size_t {
    kID,
    kName,
    kTimeQty,
    kTimeTotal,
    kJobQty,
    kWkCount,
    kTimeAmt,
    kJobAmt,
    kAmtTotal,
    kDeptID,
    kDeptName,
};

RecordsetPtr createResult() {
    auto rs = std::make_shared<Recordset>();
    rs->appendField("ID", ado::adVarWChar, 10);
    rs->appendField("Name", ado::adVarWChar, 10);
    rs->appendField("TimeQty", ado::adCurrency);
    rs->appendField("TimeTotal", ado::adCurrency);
    rs->appendField("JobQty", ado::adCurrency);
    rs->appendField("WkCount", ado::adInteger);
    rs->appendField("TimeAmt", ado::adCurrency);
    rs->appendField("JobAmt", ado::adCurrency);
    rs->appendField("AmtTotal", ado::adCurrency);
    rs->appendField("DeptID", ado::adVarWChar, 6);
    rs->appendField("DeptName", ado::adVarWChar, 15);
    rs->open();
    return rs;
}

// An exact number from the database or a field; nullopt for Null.
std::optional<Decimal> number(const Variant& v) {
    if (v.isNull() || v.isEmpty()) return std::nullopt;
    return v.toDecimal();
}

// The value a currency field stores: four places, rounded half to even; Null stays Null.
Variant currency(const std::optional<Decimal>& d) {
    if (!d) return Variant::null();
    try {
        return Variant(ado::Currency::fromDecimal(*d));
    } catch (const std::overflow_error&) {
        overflow();
    }
}

// The figures of one worker list (one row of the sums), as the crediting reads them.
struct Group {
    std::optional<Decimal> timeQty, timeTotal, jobQty, timeAmt, jobAmt;
    std::optional<int64_t> wkCount;
    int64_t crew = 0;
};

// base + part / crew, exactly to the four places of a currency field and rounded once, half to
// even: computed as (base * crew + part) / crew, so that nothing is rounded before the stored
// value. Null when either figure is Null.
std::optional<Decimal> plusShare(const std::optional<Decimal>& base,
                                 const std::optional<Decimal>& part, int64_t crew) {
    if (!base || !part) return std::nullopt;
    Decimal n = Decimal::fromInt(crew);
    return Decimal::divide(*base * n + *part, n, 4, Rounding::HalfEven);
}

std::optional<Decimal> plus(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
    if (!a || !b) return std::nullopt;
    return *a + *b;
}

// Credits G to the result row on which `rs` stands; `fresh` when the row was just appended.
// Every figure is summed exactly and stored with the rounding of its currency field.
void credit(Recordset& rs, const Group& g, bool fresh) {
    static const std::optional<Decimal> zero = Decimal();
    auto current = [&](size_t f) { return fresh ? zero : number(rs.value(f)); };
    rs.setValue(kTimeQty, currency(plus(current(kTimeQty), g.timeQty)));
    rs.setValue(kTimeTotal, currency(plus(current(kTimeTotal), g.timeTotal)));
    rs.setValue(kJobQty, currency(plusShare(current(kJobQty), g.jobQty, g.crew)));
    if (!g.wkCount) {
        rs.setValue(kWkCount, Variant::null());
    } else if (fresh) {
        rs.setValue(kWkCount, integer(*g.wkCount));
    } else {
        const Variant& c = rs.value(kWkCount);
        rs.setValue(kWkCount, c.isNull() ? Variant::null() : integer(c.toInt64() + *g.wkCount));
    }
    rs.setValue(kTimeAmt, currency(plus(current(kTimeAmt), g.timeAmt)));
    rs.setValue(kJobAmt, currency(plusShare(current(kJobAmt), g.jobAmt, g.crew)));
    rs.setValue(kAmtTotal,
                currency(plusShare(plus(current(kAmtTotal), g.timeAmt), g.jobAmt, g.crew)));
}

// The text of a worker list; a Null list is a run-time error.
std::string workerList(const Variant& v) {
    if (v.isNull())
        throw com::ComError(94, "Invalid use of Null: a daily work report has no Worker",
                            "SF_Docket_Svc");
    return v.toString();
}

// The entries of a worker list between its "/" characters, untrimmed, empty ones kept; an
// empty text has none.
void splitList(std::string_view list, std::vector<std::string_view>& entries) {
    entries.clear();
    if (list.empty()) return;
    size_t start = 0;
    while (true) {
        size_t slash = list.find('/', start);
        if (slash == std::string_view::npos) {
            entries.push_back(list.substr(start));
            return;
        }
        entries.push_back(list.substr(start, slash - start));
        start = slash + 1;
    }
}

Variant emptyIfNull(const Variant& v) {
    return v.isNull() || v.isEmpty() ? Variant("") : v;
}

}  // namespace

RecordsetPtr SF_Docket::WkSingleTotalRst(Date vdtmBegin, Date vdtmEnd,
                                         const std::string& vstrDeptID, const std::string& vstrDB,
                                         std::string& vstrErr) {
    return runQuery(
        *this, "WkSingleTotalRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            RecordsetPtr result = createResult();

            // A: the sums per worker list
            db::Select a(call.backend());
            a.column("Worker", "SF_WkDaily.Worker");
            db::wageSummaryColumns(a);
            a.from("SF_WkDaily")
                .where(db::Conditions().add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd)))
                .groupBy("SF_WkDaily.Worker")
                .orderBy("SF_WkDaily.Worker");

            // B: the employees, of the department and those that extend its ID when one is given
            const bool deptGiven = db::given(vstrDeptID);
            db::Select b(call.backend());
            b.column("ID", "HR_EmpBase.ID")
                .column("Name", "HR_EmpBase.Name")
                .column("DeptID", "HR_EmpBase.DeptID")
                .column("DeptName", "FD_Dept.Name")
                .from("HR_EmpBase LEFT OUTER JOIN FD_Dept ON HR_EmpBase.DeptID = FD_Dept.ID");
            if (deptGiven)
                b.where(db::Conditions().add(db::startsWith("HR_EmpBase.DeptID", vstrDeptID)));

            // The employees first: while the sums are read forward, the connection is theirs.
            RecordsetPtr employees = call.open(b.statement());
            RecordsetPtr sums = call.openForward(a.statement());

            const size_t gWorker = sums->fieldIndex("Worker");
            const size_t gTimeQty = sums->fieldIndex("TimeQty");
            const size_t gTimeTotal = sums->fieldIndex("TimeTotal");
            const size_t gJobQty = sums->fieldIndex("JobQty");
            const size_t gWkCount = sums->fieldIndex("WkCount");
            const size_t gTimeAmt = sums->fieldIndex("TimeAmt");
            const size_t gJobAmt = sums->fieldIndex("JobAmt");
            const size_t eName = employees->fieldIndex("Name");
            const size_t eDeptID = employees->fieldIndex("DeptID");
            const size_t eDeptName = employees->fieldIndex("DeptName");

            // One lookup by ID, reused for every entry: the hashed equality of the filter.
            std::vector<std::pair<std::string, Variant>> byId{{"ID", Variant()}};
            std::vector<std::string_view> entries;
            Group g;
            const std::vector<size_t> newFields{kID, kName, kDeptID, kDeptName};
            std::vector<Variant> newRow(newFields.size());

            for (; !sums->eof(); sums->moveNext()) {
                std::string list = workerList(sums->value(gWorker));
                splitList(list, entries);
                if (entries.empty()) continue;
                g.crew = static_cast<int64_t>(entries.size());
                g.timeQty = number(sums->value(gTimeQty));
                g.timeTotal = number(sums->value(gTimeTotal));
                g.jobQty = number(sums->value(gJobQty));
                g.timeAmt = number(sums->value(gTimeAmt));
                g.jobAmt = number(sums->value(gJobAmt));
                const Variant& wk = sums->value(gWkCount);
                g.wkCount = wk.isNull() ? std::nullopt : std::optional<int64_t>(wk.toInt64());

                for (std::string_view entry : entries) {
                    byId[0].second = Variant(std::string(entry));
                    result->setFilter(byId);
                    if (result->recordCount() > 0) {
                        credit(*result, g, false);
                        continue;
                    }
                    employees->setFilter(byId);
                    const bool employed = employees->recordCount() > 0;
                    if (deptGiven && !employed) continue;  // not of the department: dropped
                    if (deptGiven) {
                        // the employee's values as they are, a Null kept
                        newRow[1] = employees->value(eName);
                        newRow[2] = employees->value(eDeptID);
                        newRow[3] = employees->value(eDeptName);
                    } else if (employed) {
                        newRow[1] = employees->value(eName);
                        newRow[2] = emptyIfNull(employees->value(eDeptID));
                        newRow[3] = emptyIfNull(employees->value(eDeptName));
                    } else {
                        newRow[1] = newRow[2] = newRow[3] = Variant("");
                    }
                    newRow[0] = byId[0].second;
                    result->addNew(newFields, newRow);
                    credit(*result, g, true);
                }
            }

            sums->close();
            employees->close();
            sums.reset();
            employees.reset();
            result->clearFilter();
            if (result->recordCount() > 0) result->moveFirst();
            return result;
        });
}

}  // namespace sf::frame
