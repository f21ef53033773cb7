// Per-worker totals of a period's daily work reports, with the worker's name and department,
// optionally for one department and those whose IDs extend it. The database sums the reports
// per worker list; each list is then split into its worker codes and credited in memory: the
// time figures and the report count in full to every worker of the list, the piece figures
// shared equally among the crew. The sums are read through a forward-only cursor, as the
// crediting visits them once, in order; the employees, looked up by ID, are read first and held.
//
// A worker's figures are credited in a row of its own beside the result, found by the result's
// equality on ID (text compared without regard to ASCII letter case) in one probe of a flat hash
// map, and the rows go into the result once every group is credited, in the order their workers
// were first met. Each figure is kept as its field stores it (a currency value, four places):
// every credit reads that stored value and stores back the rounded sum, so the figures are
// exactly those of crediting the result's fields one group after the other, without a filter
// and seven field writes per credit. A group's figures are prepared once as addends of
// ten-thousandths (CurrencyAddend), so that a credit is integer arithmetic whenever a figure has
// no digit beyond the fourth place, and exact Decimal arithmetic when it has. The figures of
// all workers are held apart from their text fields, one cache line each, since the credits
// reach the workers in no order.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "db/helpers.h"
#include "frame/field_values.h"
#include "frame/skeleton.h"
#include "platform/com/error.h"
#include "platform/text.h"

namespace sf::frame {
namespace {

using ado::Currency;
using ado::CurrencyAddend;
using ado::Recordset;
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

// The figures of one worker list (one row of the sums), as the crediting adds them; nullopt
// for Null.
struct Group {
    std::optional<CurrencyAddend> timeQty, timeTotal, jobQty, timeAmt, jobAmt;
    std::optional<int64_t> wkCount;
    int64_t crew = 0;
};

std::optional<CurrencyAddend> figure(const Variant& v) {
    if (v.isNull() || v.isEmpty()) return std::nullopt;
    return CurrencyAddend(v.toDecimal());
}

// The value a currency field stores for base + whole + share / crew: summed exactly to the
// four places of the field and rounded once, half to even, so that nothing is rounded before
// the stored value. Null when any of them is Null.
std::optional<Currency> credited(const std::optional<Currency>& base,
                                 const std::optional<CurrencyAddend>& whole,
                                 const std::optional<CurrencyAddend>& share, int64_t crew) {
    if (!base || !whole || !share) return std::nullopt;
    try {
        return ado::creditCurrency(*base, *whole, *share, crew);
    } catch (const std::overflow_error&) {
        overflow();
    }
}

// One worker's figures while the groups are credited, as the fields store them: the currency
// figures in ten-thousandths, the count whole, and a bit for each that is Null. The crediting
// visits the workers in no order, so each one's figures are kept apart from its text fields,
// all on one cache line of their own.
class alignas(64) Credited {
  public:
    enum class Figure : uint8_t { TimeQty, TimeTotal, JobQty, TimeAmt, JobAmt, AmtTotal, Count };

    std::optional<Currency> currency(Figure f) const {
        return null(f) ? std::nullopt : std::optional(Currency::fromRaw(values_[at(f)]));
    }
    void setCurrency(Figure f, const std::optional<Currency>& c) {
        setNull(f, !c);
        values_[at(f)] = c ? c->raw() : 0;
    }
    std::optional<int64_t> count() const {  // a 32-bit integer field's value
        return null(Figure::Count) ? std::nullopt : std::optional(values_[at(Figure::Count)]);
    }
    void setCount(const std::optional<int64_t>& n) {
        setNull(Figure::Count, !n);
        values_[at(Figure::Count)] = n.value_or(0);
    }

  private:
    static size_t at(Figure f) { return static_cast<size_t>(f); }
    bool null(Figure f) const { return (nulls_ >> at(f)) & 1; }
    void setNull(Figure f, bool isNull) {
        nulls_ = static_cast<uint8_t>(isNull ? nulls_ | (1u << at(f)) : nulls_ & ~(1u << at(f)));
    }
    int64_t values_[7] = {};
    uint8_t nulls_ = 0;
};
static_assert(sizeof(Credited) == 64);

// The fields of a worker's row copied from the employee.
struct Employee {
    Variant id, name, deptId, deptName;
};

// Credits G to a worker's row; `fresh` when the row was just appended. Every figure is the
// field's stored value plus G's part, summed exactly and stored with the rounding of its field.
void creditRow(Credited& w, const Group& g, bool fresh) {
    static const std::optional<CurrencyAddend> none = CurrencyAddend();
    auto add = [&](Credited::Figure f, const std::optional<CurrencyAddend>& whole,
                   const std::optional<CurrencyAddend>& share, int64_t crew) {
        w.setCurrency(f, credited(fresh ? Currency() : w.currency(f), whole, share, crew));
    };
    add(Credited::Figure::TimeQty, g.timeQty, none, 1);
    add(Credited::Figure::TimeTotal, g.timeTotal, none, 1);
    add(Credited::Figure::JobQty, none, g.jobQty, g.crew);
    const std::optional<int64_t> count = fresh ? 0 : w.count();
    if (!g.wkCount || !count) {
        w.setCount(std::nullopt);
    } else {
        w.setCount(*count + *g.wkCount);
        integer(*count + *g.wkCount);  // raises as the field would for a count beyond 32 bits
    }
    add(Credited::Figure::TimeAmt, g.timeAmt, none, 1);
    add(Credited::Figure::JobAmt, none, g.jobAmt, g.crew);
    add(Credited::Figure::AmtTotal, g.timeAmt, g.jobAmt, g.crew);
}

Variant field(const std::optional<Currency>& c) {
    return c ? Variant(*c) : Variant::null();
}

// The key under which the result's equality on ID files a worker code: its text with ASCII
// letters folded, as the filter compares text with text.
const std::string& idKey(std::string_view entry, std::string& buf) {
    buf.assign(entry);
    for (char& c : buf) c = text::lowerAscii(c);
    return buf;
}

// The text of a worker list (in `buf` when it is no text already); a Null list is a run-time
// error.
std::string_view workerList(const Variant& v, std::string& buf) {
    if (v.isNull())
        throw com::ComError(94, "Invalid use of Null: a daily work report has no Worker",
                            "SF_Docket_Svc");
    if (const std::string* t = v.get<std::string>()) return *t;
    buf = v.toString();
    return buf;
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

// The result's rows while the groups are credited: each worker's figures, the fields copied
// from its employee, and where each worker is by its ID's key, in the order first met.
class WorkerRows {
  public:
    // `employees`: the employees' rows, looked up by ID for every worker met first;
    // `deptGiven`: only employees get rows, their values copied as they are.
    WorkerRows(Recordset& employees, bool deptGiven)
        : employees_(employees),
          deptGiven_(deptGiven),
          eName_(employees.fieldIndex("Name")),
          eDeptID_(employees.fieldIndex("DeptID")),
          eDeptName_(employees.fieldIndex("DeptName")) {
        const auto count = static_cast<size_t>(employees.recordCount());
        rowOf_.reserve(count);
        // The employees by their IDs' keys, the first of equal keys kept (the filter's first
        // match), when every ID is text or Null, as the ID columns hold them: text then equals
        // text by that key alone, and a lookup is one probe. An ID of another kind would equal
        // text that reads as it, so then every lookup is the filter's.
        const size_t eID = employees.fieldIndex("ID");
        employeeAt_.reserve(count);
        for (int64_t position = 1; !employees.eof(); employees.moveNext(), ++position) {
            const Variant& id = employees.value(eID);
            if (const std::string* t = id.get<std::string>())
                employeeAt_.try_emplace(idKey(*t, key_), position);
            else if (!id.isNull()) {
                byFilter_ = true;
                employeeAt_.clear();
                break;
            }
        }
    }

    // Credits G to the worker of a list's entry, whose row is appended when the worker is met
    // first.
    void credit(std::string_view entry, const Group& g) {
        // one probe: the worker's row, or the place of a new one
        auto [at, fresh] = rowOf_.try_emplace(idKey(entry, key_), workers_.size());
        if (!fresh) return creditRow(workers_[at->second], g, false);
        const bool employed = findEmployee(entry);
        if (deptGiven_ && !employed) {  // not of the department: dropped
            rowOf_.erase(at);
            return;
        }
        Employee& e = copied_.emplace_back();
        e.id.setText(entry);
        if (deptGiven_) {
            // the employee's values as they are, a Null kept
            e.name = employees_.value(eName_);
            e.deptId = employees_.value(eDeptID_);
            e.deptName = employees_.value(eDeptName_);
        } else if (employed) {
            e.name = employees_.value(eName_);
            e.deptId = emptyIfNull(employees_.value(eDeptID_));
            e.deptName = emptyIfNull(employees_.value(eDeptName_));
        } else {
            e.name = e.deptId = e.deptName = Variant("");
        }
        creditRow(workers_.emplace_back(), g, true);
    }

    // Makes the employee whose ID equals the entry (its key in key_) the employees' current
    // record, as the filter on ID would; false when there is none.
    bool findEmployee(std::string_view entry) {
        if (!byFilter_) {
            const auto at = employeeAt_.find(key_);
            if (at == employeeAt_.end()) return false;
            employees_.setAbsolutePosition(at->second);
            return true;
        }
        byId_[0].second.setText(entry);
        employees_.setFilter(byId_);
        return employees_.recordCount() > 0;
    }

    // The rows into the result, each whole at once.
    void moveInto(Recordset& result) {
        const std::vector<size_t> all{kID,      kName,   kTimeQty,  kTimeTotal, kJobQty,  kWkCount,
                                      kTimeAmt, kJobAmt, kAmtTotal, kDeptID,    kDeptName};
        std::vector<Variant> row(all.size());
        for (size_t i = 0; i < workers_.size(); ++i) {
            const Credited& w = workers_[i];
            Employee& e = copied_[i];
            row[kID] = std::move(e.id);
            row[kName] = std::move(e.name);
            row[kTimeQty] = field(w.currency(Credited::Figure::TimeQty));
            row[kTimeTotal] = field(w.currency(Credited::Figure::TimeTotal));
            row[kJobQty] = field(w.currency(Credited::Figure::JobQty));
            row[kWkCount] = w.count() ? integer(*w.count()) : Variant::null();
            row[kTimeAmt] = field(w.currency(Credited::Figure::TimeAmt));
            row[kJobAmt] = field(w.currency(Credited::Figure::JobAmt));
            row[kAmtTotal] = field(w.currency(Credited::Figure::AmtTotal));
            row[kDeptID] = std::move(e.deptId);
            row[kDeptName] = std::move(e.deptName);
            result.addNew(all, row);
        }
    }

  private:
    Recordset& employees_;
    const bool deptGiven_;
    const size_t eName_, eDeptID_, eDeptName_;
    std::vector<Credited> workers_;
    std::vector<Employee> copied_;
    absl::flat_hash_map<std::string, size_t> rowOf_;
    std::string key_;  // the key of the entry in hand
    // The employees' positions by their IDs' keys; or, when an ID is no text, one lookup by
    // the filter's equality on ID, reused for every new worker.
    absl::flat_hash_map<std::string, int64_t> employeeAt_;
    bool byFilter_ = false;
    std::vector<std::pair<std::string, Variant>> byId_{{"ID", Variant()}};
};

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

            // The crediting: each group to every worker of its list, in list order.
            WorkerRows rows(*employees, deptGiven);
            std::string text;
            std::vector<std::string_view> entries;
            Group g;
            for (; !sums->eof(); sums->moveNext()) {
                splitList(workerList(sums->value(gWorker), text), entries);
                if (entries.empty()) continue;
                g.crew = static_cast<int64_t>(entries.size());
                g.timeQty = figure(sums->value(gTimeQty));
                g.timeTotal = figure(sums->value(gTimeTotal));
                g.jobQty = figure(sums->value(gJobQty));
                g.timeAmt = figure(sums->value(gTimeAmt));
                g.jobAmt = figure(sums->value(gJobAmt));
                const Variant& wk = sums->value(gWkCount);
                g.wkCount = wk.isNull() ? std::nullopt : std::optional<int64_t>(wk.toInt64());
                for (std::string_view entry : entries) rows.credit(entry, g);
            }

            // The result: the credited rows, then the statements' recordsets closed.
            rows.moveInto(*result);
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
