// Per order-line process: the worker entries that a period's daily work reports carry, against
// the planned number of workers of the work bill. The database counts the reports per work-bill
// key and worker list; the lists are folded in memory into one row per key, weighted by their
// crew size, and the rows whose count is not to be listed are deleted. The statement's rows are
// read through a forward-only cursor, as the fold visits them once, in order: the call holds
// the result and a batch of rows, not every row of the statement.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/helpers.h"
#include "frame/field_values.h"
#include "frame/skeleton.h"
#include "platform/com/error.h"

namespace sf::frame {
namespace {

using ado::Recordset;
using ado::Variant;

// The result fields, in the order they are appended; the first ten are copied from the first
// statement row of a key, in the same order as the statement's columns.
enum Field : size_t {
    kBillID,
    kSortID,
    kProcID,
    kProcName,
    kArtID,
    kArtCode,
    kArtName,
    kMeasID,
    kSerialNo,
    kPlanEmpNum,
    kEmpNum,
    kDiffNum,
    kWkCount,
};
constexpr size_t kCopied = kPlanEmpNum + 1;

RecordsetPtr createResult() {
    auto rs = std::make_shared<Recordset>();
    rs->appendField("BillID", ado::adVarWChar, 12);
    rs->appendField("SortID", ado::adVarWChar, 4);
    rs->appendField("ProcID", ado::adVarWChar, 4);
    rs->appendField("ProcName", ado::adVarWChar, 20);
    rs->appendField("ArtID", ado::adInteger);
    rs->appendField("ArtCode", ado::adVarWChar, 20);
    rs->appendField("ArtName", ado::adVarWChar, 40);
    rs->appendField("MeasID", ado::adVarWChar, 3);
    rs->appendField("SerialNo", ado::adVarWChar, 20);
    rs->appendField("PlanEmpNum", ado::adInteger);
    rs->appendField("EmpNum", ado::adInteger);
    rs->appendField("DiffNum", ado::adInteger);
    rs->appendField("WkCount", ado::adInteger);
    rs->open();
    return rs;
}

// The number of entries of a worker list: one more than its "/" characters, none for an empty
// text. A Null list is a run-time error.
int64_t crewSize(const Variant& worker) {
    if (worker.isNull())
        throw com::ComError(94, "Invalid use of Null: a daily work report has no Worker",
                            "SF_Docket_Svc");
    if (const std::string* s = worker.get<std::string>()) {
        if (s->empty()) return 0;
        return 1 + std::count(s->begin(), s->end(), '/');
    }
    std::string s = worker.toString();
    return s.empty() ? 0 : 1 + std::count(s.begin(), s.end(), '/');
}

}  // namespace

RecordsetPtr SF_Docket::WorkerNumDiffRst(Date vdtmBegin, Date vdtmEnd,
                                         const std::string& vstrCenterID, VARIANT_BOOL vblnMore,
                                         const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(
        *this, "WorkerNumDiffRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            RecordsetPtr result = createResult();

            db::Select s(call.backend());
            s.column("BillID", "SF_WkBill.BillID")
                .column("SortID", "SF_WkBill.SortID")
                .column("ProcID", "SF_WkBill.ProcID")
                .column("ProcName", "SF_WkBill.ProcName")
                .column("ArtID", "MF_OrdDetail.ArtID", ado::adInteger)
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name")
                .column("MeasID", "FD_Article.MeasID")
                .column("SerialNo", "MF_OrdDetail.SerialNo")
                .column("PlanEmpNum", "SF_WkBill.PlanEmpNum", ado::adInteger)
                .column("Worker", "SF_WkDaily.Worker")
                .column("WkCount", "COUNT(*)", ado::adInteger);
            s.from(db::kWkDailyBillItem);
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            s.where(where)
                .groupBy(
                    "SF_WkBill.BillID, SF_WkBill.SortID, SF_WkBill.ProcID, SF_WkBill.ProcName, "
                    "MF_OrdDetail.ArtID, FD_Article.ArtCode, FD_Article.Name, FD_Article.MeasID, "
                    "MF_OrdDetail.SerialNo, SF_WkBill.PlanEmpNum, SF_WkDaily.Worker")
                .orderBy("SF_WkBill.BillID, SF_WkBill.SortID, SF_WkBill.ProcID");

            RecordsetPtr counts = call.openForward(s.statement());
            const size_t rWorker = counts->fieldIndex("Worker");
            const size_t rWkCount = counts->fieldIndex("WkCount");
            size_t copied[kCopied];
            for (size_t f = 0; f < kCopied; ++f)
                copied[f] = counts->fieldIndex(result->field(f).name);

            // One lookup by key, reused for every statement row: the hashed equality of the
            // filter on the three key fields.
            std::vector<std::pair<std::string, Variant>> byKey{
                {"BillID", Variant()}, {"SortID", Variant()}, {"ProcID", Variant()}};
            // A new row: the fields copied from the statement row, then EmpNum and WkCount;
            // DiffNum is left unset.
            std::vector<size_t> newFields;
            for (size_t f = 0; f < kCopied; ++f) newFields.push_back(f);
            newFields.push_back(kEmpNum);
            newFields.push_back(kWkCount);
            std::vector<Variant> newRow(newFields.size());

            for (; !counts->eof(); counts->moveNext()) {
                byKey[0].second = counts->value(copied[kBillID]);
                byKey[1].second = counts->value(copied[kSortID]);
                byKey[2].second = counts->value(copied[kProcID]);
                result->setFilter(byKey);
                const int64_t crew = crewSize(counts->value(rWorker));
                const int64_t wk = counts->value(rWkCount).toInt64();
                if (result->recordCount() > 0) {
                    result->setValue(kEmpNum,
                                     integer(result->value(kEmpNum).toInt64() + wk * crew));
                    result->setValue(kWkCount, integer(result->value(kWkCount).toInt64() + wk));
                } else {
                    for (size_t f = 0; f < kCopied; ++f) newRow[f] = counts->value(copied[f]);
                    newRow[kCopied] = integer(wk * crew);
                    newRow[kCopied + 1] = integer(wk);
                    result->addNew(newFields, newRow);
                }
            }
            counts->close();
            counts.reset();

            // Differences, and the rows that are not to be listed deleted.
            const bool onlyAbove = vblnMore == ado::VARIANT_TRUE;
            result->clearFilter();
            if (result->recordCount() > 0) result->moveFirst();
            const int64_t n = result->recordCount();
            for (int64_t i = 0; i < n; ++i) {
                const Variant& plan = result->value(kPlanEmpNum);
                if (plan.isNull()) {
                    result->setValue(kDiffNum, Variant::null());  // no plan: kept
                } else {
                    const int64_t diff = result->value(kEmpNum).toInt64() - plan.toInt64();
                    result->setValue(kDiffNum, integer(diff));
                    if (diff == 0 || (diff < 0 && onlyAbove)) result->deleteCurrent();
                }
                result->moveNext();
            }
            if (result->recordCount() > 0) result->moveFirst();
            return result;
        });
}

}  // namespace sf::frame
