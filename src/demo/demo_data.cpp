/*
 * Fills an account with a made-up factory: master data first, then orders whose work bills and
 * daily reports are simulated lot by lot. fill() opens the account's connection and gives each
 * database table a Table, which gathers rows and writes them in batches. The constant arrays refer
 * to each other by id, and Calendar turns day indexes into dates. One Rng runs through the whole
 * simulation, so adding, dropping or moving a single draw changes the data after it.
 */
#include "demo/demo_data.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "db/dialect.h"
#include "frame/share_svc.h"
#include "platform/ado/connection.h"

namespace sf::demo {
namespace {

using ado::Date;
using ado::Decimal;
using ado::Variant;

// A fixed-seed generator, so that every demo account holds the same data.
class Rng {
  public:
    // The state steps modulo 2^64 and the result comes from its upper 31 bits, since the low bits
    // of such a generator repeat in short cycles. `n` must be above 0, as it divides.
    int below(int n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state_ >> 33) % static_cast<uint64_t>(n));
    }
    bool chance(int percent) { return below(100) < percent; }

  private:
    uint64_t state_ = 20260105;
};

// `text` must be a valid decimal, because the parse result is dereferenced at once; callers pass
// constants of this file. Amounts kept as text reach Decimal without a detour through double.
Decimal num(std::string_view text) {
    return *Decimal::parse(text);
}
Variant optText(const char* s) {
    return s ? Variant(std::string(s)) : Variant::null();
}

// Rows of one table, inserted a hundred at a time with every value bound.
class Table {
  public:
    // The connection is held by reference and must outlive the Table. Values of a row are matched
    // to `columns` by position, so both lists must have the same length and order.
    Table(ado::Connection& c, std::string name, std::vector<std::string> columns)
        : c_(c), name_(std::move(name)), columns_(std::move(columns)) {}

    void row(std::vector<Variant> values) {
        pending_.push_back(std::move(values));
        // A full batch goes out on its own; a rest below a hundred waits in memory until the
        // caller runs flush(), as there is no destructor that would do it.
        if (pending_.size() == kBatch) flush();
    }
    void flush() {
        if (pending_.empty()) return;
        std::string sql = "INSERT INTO " + name_ + " (";
        std::string marks = "(";
        for (size_t i = 0; i < columns_.size(); ++i) {
            sql += (i ? ", " : "") + columns_[i];
            // a decimal fitted to its column, as every write of the component's own
            marks += (i ? ", " : "") + db::stored(c_.backend(), name_, columns_[i], "?");
        }
        marks += ")";
        sql += ") VALUES ";
        ado::Statement st;
        for (size_t r = 0; r < pending_.size(); ++r) {
            // The same marks serve each row, and the values are appended row after row to match.
            // The widest table here has 20 columns, so a full batch binds 2000 values.
            sql += (r ? ", " : "") + marks;
            for (auto& v : pending_[r]) st.params.push_back(std::move(v));
        }
        st.sql = std::move(sql);
        c_.execute(st);
        count_ += static_cast<int>(pending_.size());
        pending_.clear();
    }
    int count() const { return count_; }

  private:
    static constexpr size_t kBatch = 100;
    ado::Connection& c_;
    std::string name_;
    std::vector<std::string> columns_;
    std::vector<std::vector<Variant>> pending_;
    int count_ = 0;
};

// ---- master data -------------------------------------------------------------------------------

struct Shop {
    const char* id;
    const char* name;
};
const Shop kShops[] = {{"S01", "机加工车间"}, {"S02", "热处理车间"}, {"S03", "装配车间"}};

struct Centre {
    const char* id;
    const char* name;
    const char* shop;
    int payMode;        // 0 by time, 1 by piece
    const char* price;  // per hour of UseTime
    int priority;       // priority method 0..3
    const char* labor;
    const char* fixFee;
    const char* varFee;
    // A crew is one text with its members joined by slashes, and it is picked and stored as a
    // single worker. The list must not be empty, since fill() draws an index below its size.
    std::vector<const char*> workers;  // single workers and crews
};
const Centre kCentres[] = {
    {"C01",
     "数控车床组",
     "S01",
     1,
     "36.00",
     1,
     "38.50",
     "12.00",
     "6.50",
     {"E01", "E02", "E07", "E01/E07"}},
    {"C02", "铣床组", "S01", 1, "34.00", 2, "36.00", "10.50", "5.80", {"E03", "E04", "E03/E04"}},
    {"C03", "磨床组", "S01", 0, "35.50", 3, "35.00", "9.00", "4.20", {"E02", "E03"}},
    {"C04",
     "热处理炉",
     "S02",
     0,
     "32.75",
     0,
     "30.00",
     "15.00",
     "8.25",
     {"E05", "E06", "E12", "E05/E06"}},
    {"C05", "装配线", "S03", 0, "31.20", 3, "29.50", "6.00", "3.10", {"E08/E09/E10", "E11"}},
    {"C06", "包装组", "S03", 1, "26.00", 0, "24.00", "4.00", "2.00", {"E10", "E11"}},
};

struct Routing {
    const char* id;
    const char* name;
    int batchQty;
};
const Routing kRoutings[] = {{"R01", "传动轴加工", 10},
                             {"R02", "齿轮加工", 20},
                             {"R03", "壳体加工", 5},
                             {"R04", "总成装配", 1}};

// Rows of one route must stand in working order: processesOf() keeps the order of this array, and
// fill() takes the neighbours in it as previous and next process.
struct Process {
    const char* route;
    const char* id;
    const char* name;
    const char* centre;
    const char* setup;  // hours
    const char* work;   // hours per batch of the routing
    int engNum;
    int empNum;
    const char* price;  // piece price
};
const Process kProcesses[] = {
    {"R01", "10", "粗车", "C01", "0.5", "2.5", 1, 1, "1.20"},
    {"R01", "20", "精车", "C01", "0.5", "3.0", 1, 1, "1.85"},
    {"R01", "30", "淬火", "C04", "1.0", "4.0", 1, 2, "0.00"},
    {"R01", "40", "磨外圆", "C03", "0.3", "2.0", 1, 1, "0.00"},
    {"R02", "10", "滚齿", "C02", "0.8", "5.0", 1, 1, "2.40"},
    {"R02", "20", "渗碳淬火", "C04", "1.5", "6.0", 1, 2, "0.00"},
    {"R02", "30", "磨齿", "C03", "0.5", "4.0", 1, 1, "0.00"},
    {"R03", "10", "铣平面", "C02", "0.6", "3.5", 1, 1, "3.10"},
    {"R03", "20", "钻孔攻丝", "C01", "0.4", "2.0", 1, 1, "1.65"},
    {"R04", "10", "总装", "C05", "0.2", "1.5", 1, 3, "0.00"},
    {"R04", "20", "包装入库", "C06", "0.1", "0.3", 1, 1, "0.80"},
};

// An item that an order names needs a route and a lot size above 0, because fill() looks up the
// route and divides by the lot size. The purchased items have neither and appear in no order.
struct Item {
    int id;
    const char* code;
    const char* name;
    const char* meas;
    const char* cate;
    const char* route;  // null for purchased items
    int planType;       // 2 made in house
    int lotSize;
    const char* material;
};
const Item kItems[] = {
    {1001, "SH-100", "传动轴", "件", "01", "R01", 2, 20, "45号圆钢 Φ40"},
    {1002, "GR-200", "斜齿轮", "件", "01", "R02", 2, 25, "20CrMnTi 锻坯"},
    {1003, "HS-300", "减速箱壳体", "件", "02", "R03", 2, 10, "HT250 铸件"},
    {1004, "CV-400", "端盖", "件", "02", "R03", 2, 10, "HT200 铸件"},
    {1005, "RD-500", "减速器总成", "台", "03", "R04", 2, 5, "传动轴、齿轮、壳体、端盖"},
    {1101, "ST-45", "45号圆钢", "kg", "09", nullptr, 1, 0, nullptr},
    {1102, "BR-6205", "深沟球轴承6205", "套", "09", nullptr, 1, 0, nullptr},
};

struct Dept {
    const char* id;
    const char* name;
};
const Dept kDepts[] = {{"D01", "机加工部"}, {"D02", "热处理部"}, {"D03", "装配部"}};

struct Employee {
    const char* id;
    const char* name;
    const char* dept;
};
const Employee kEmployees[] = {
    {"E01", "张伟", "D01"}, {"E02", "王芳", "D01"}, {"E03", "李强", "D01"}, {"E04", "刘洋", "D01"},
    {"E05", "陈静", "D02"}, {"E06", "杨磊", "D02"}, {"E07", "赵敏", "D01"}, {"E08", "黄勇", "D03"},
    {"E09", "周丽", "D03"}, {"E10", "吴刚", "D03"}, {"E11", "徐娜", "D03"}, {"E12", "孙鹏", "D02"},
};

struct User {
    const char* id;
    const char* name;
    const char* lang;
    std::vector<const char*> rights;
};
const User kUsers[] = {
    {"admin", "系统管理员", "", {"SF10", "SF0801", "SF0201", "SF0202", "FD0132"}},
    {"planner", "计划员", "", {"SF10"}},
    {"payroll", "工资核算员", "", {"SF10", "SF0801"}},
    {"router", "工艺员", "", {"SF10", "SF0201", "SF0202"}},
    {"costs", "成本会计", "", {"SF10", "FD0132"}},
    {"pricer", "单价维护员", "", {"SF0801"}},
    {"guest", "访客", "", {}},
    {"taipei", "台北会计", "T", {"SF10", "SF0801"}},
};

struct Line {
    const char* sort;
    int item;
    int qty;
};
struct Order {
    // fill() cuts the serial number out of this text by position, so a new order must keep the
    // form MO2601-001.
    const char* bill;
    const char* shop;
    const char* checker;  // null until the order is checked
    int startDay;         // index into the working days
    std::vector<Line> lines;
};
const Order kOrders[] = {
    {"MO2601-001", "S01", "王主管", 0, {{"1", 1001, 200}, {"2", 1002, 300}}},
    {"MO2601-002", "S01", "王主管", 4, {{"1", 1003, 60}, {"2", 1004, 40}}},
    {"MO2601-003", "S03", "李经理", 8, {{"1", 1005, 30}}},
    {"MO2601-004", "S01", "王主管", 12, {{"1", 1001, 160}}},
    {"MO2601-005", "S01", "王主管", 16, {{"1", 1002, 250}, {"2", 1003, 40}}},
    {"MO2601-006", "S03", "李经理", 20, {{"1", 1005, 25}}},
    {"MO2602-001", "S01", "王主管", 24, {{"1", 1001, 240}, {"2", 1004, 60}}},
    {"MO2602-002", "S01", "王主管", 28, {{"1", 1002, 400}}},
    {"MO2602-003", "S03", "李经理", 32, {{"1", 1005, 40}}},
    {"MO2602-004", "S01", "王主管", 36, {{"1", 1003, 80}, {"2", 1004, 40}}},
    {"MO2602-005", "S01", "王主管", 40, {{"1", 1001, 180}}},
    {"MO2602-006", "S03", "李经理", 44, {{"1", 1005, 30}}},
    {"MO2603-001", "S01", "王主管", 48, {{"1", 1003, 80}, {"2", 1004, 80}}},
    {"MO2603-002", "S01", nullptr, 52, {{"1", 1001, 160}}},
    {"MO2603-003", "S03", "李经理", 56, {{"1", 1005, 50}}},
    {"MO2603-004", "S01", "王主管", 62, {{"1", 1002, 300}}},
    {"MO2603-005", "S01", "王主管", 66, {{"1", 1003, 60}, {"2", 1004, 50}}},
    {"MO2603-006", "S03", "李经理", 70, {{"1", 1005, 40}}},
    {"MO2604-001", "S01", "王主管", 76, {{"1", 1001, 200}, {"2", 1002, 150}}},
};

// fill() picks by rng.below(2), so a longer list needs that number raised as well.
const char* const kMakers[] = {"李文员", "周文员"};

// Working days (Monday to Saturday) from 2026-01-05 to the end of June; reports are written up
// to 2026-03-31, work planned beyond it.
struct Calendar {
    std::vector<Date> days;
    size_t lastReport = 0;  // index of the last day that has reports
    size_t closeBy = 0;     // lines whose last report is on or before this day are closed

    // Index 0 is 2026-01-05, and each full week adds six indexes. With these dates lastReport
    // becomes 73 (2026-03-31, twelve weeks and a day on: 12 * 6 + 1) and closeBy 55 (2026-03-10: 9
    // * 6 + 1).
    Calendar() {
        const double first = Date::fromParts(2026, 1, 5).value;
        const double end = Date::fromParts(2026, 6, 30).value;
        const double lastReportDay = Date::fromParts(2026, 3, 31).value;
        const double closeDay = Date::fromParts(2026, 3, 10).value;
        for (double d = first; d <= end; d += 1) {
            // OLE date 0 (1899-12-30) was a Saturday, so day % 7 == 1 is a Sunday.
            if (static_cast<int64_t>(d) % 7 == 1) continue;
            if (d <= lastReportDay) lastReport = days.size();
            if (d <= closeDay) closeBy = days.size();
            days.push_back(Date{d});
        }
    }
    Date at(size_t i) const { return days[std::min(i, days.size() - 1)]; }
};

// An unknown id yields the first entry and no error, here as in routing() and centre(), so ids in
// the arrays above must match exactly.
const Item& item(int id) {
    for (const auto& i : kItems)
        if (i.id == id) return i;
    return kItems[0];
}
const Routing& routing(const char* id) {
    for (const auto& r : kRoutings)
        if (std::string_view(r.id) == id) return r;
    return kRoutings[0];
}
// The pointers lead into kProcesses itself, and fill() later compares them to find a report's
// process again, so copies would not do.
std::vector<const Process*> processesOf(const char* route) {
    std::vector<const Process*> out;
    for (const auto& p : kProcesses)
        if (std::string_view(p.route) == route) out.push_back(&p);
    return out;
}
const Centre& centre(const char* id) {
    for (const auto& c : kCentres)
        if (std::string_view(c.id) == id) return c;
    return kCentres[0];
}

// Time a quantity takes in a process: setup plus the run time scaled from the routing's batch.
Decimal hoursFor(const Process& p, int qty, int batch) {
    // Process 10 of R01 with 20 pieces takes 0.5 + 2.5 * 20 / 10 = 5.5 hours. Setup is counted
    // once, whatever the quantity.
    return num(p.setup) +
           Decimal::divide(num(p.work) * Decimal::fromInt(qty), Decimal::fromInt(batch), 2);
}

// One report before it is written. fill() gathers all reports of an order line first, because the
// totals and end flags of the line and its bills depend on the whole set. `day` is an index into
// Calendar, and lastWkBill is empty for the first process.
struct Report {
    int64_t id;
    size_t day;
    const Process* proc;
    int64_t wkBill;
    int qty, waste;
    std::string lot;
    std::optional<int64_t> lastWkBill;
    std::string lastLot;
};

}  // namespace

// Bill and report ids start at 1 and the other keys are fixed, so the code makes no provision for
// the same rows already being in the account. Each Table is flushed before its count is read.
Summary fill(const std::string& account) {
    ado::Connection c;
    c.open(frame::GetCnnString(account));
    Rng rng;
    const Calendar cal;
    Summary sum;

    Table shops(c, "MF_Shop", {"ID", "Name"});
    for (const auto& s : kShops) shops.row({s.id, s.name});
    shops.flush();
    sum.workshops = shops.count();

    Table centres(
        c, "SF_Center",
        {"ID", "Name", "ShopID", "PayMode", "Price", "Priority", "Labor", "FixFee", "VarFee"});
    for (const auto& x : kCentres)
        centres.row({x.id, x.name, x.shop, int32_t{x.payMode}, num(x.price), int32_t{x.priority},
                     num(x.labor), num(x.fixFee), num(x.varFee)});
    centres.flush();
    sum.centres = centres.count();

    Table routings(c, "SF_Routing", {"ID", "Name", "BatchQty"});
    for (const auto& r : kRoutings) routings.row({r.id, r.name, Decimal::fromInt(r.batchQty)});
    routings.flush();
    sum.routings = routings.count();

    Table processes(c, "SF_Process",
                    {"RouteID", "ProcID", "ProcName", "CenterID", "SetupTime", "WorkTime", "EngNum",
                     "EmpNum", "Price"});
    for (const auto& p : kProcesses)
        processes.row({p.route, p.id, p.name, p.centre, num(p.setup), num(p.work),
                       Decimal::fromInt(p.engNum), Decimal::fromInt(p.empNum), num(p.price)});
    processes.flush();
    sum.processes = processes.count();

    Table items(c, "FD_Article", {"ID", "ArtCode", "Name", "MeasID", "CateID"});
    Table plans(c, "FD_ArtPlan", {"ID", "RouteID", "Type"});
    Table costs(c, "FD_ArtCost", {"ID", "SelfLabor", "SelfOverhead"});
    for (const auto& i : kItems) {
        items.row({int32_t{i.id}, i.code, i.name, i.meas, i.cate});
        plans.row({int32_t{i.id}, optText(i.route), int32_t{i.planType}});
        if (i.route)
            costs.row({int32_t{i.id}, num("0"), num("0")});
        else
            costs.row({int32_t{i.id}, Variant::null(), Variant::null()});
    }
    items.flush();
    plans.flush();
    costs.flush();
    sum.items = items.count();

    Table depts(c, "FD_Dept", {"ID", "Name"});
    for (const auto& d : kDepts) depts.row({d.id, d.name});
    depts.flush();
    sum.departments = depts.count();

    Table emps(c, "HR_EmpBase", {"ID", "Name", "DeptID"});
    for (const auto& e : kEmployees) emps.row({e.id, e.name, e.dept});
    emps.flush();
    sum.employees = emps.count();

    Table users(c, "SM_User", {"ID", "Name", "Lang"});
    Table rights(c, "SM_UserRight", {"UserID", "RightID"});
    for (const auto& u : kUsers) {
        users.row({u.id, u.name, u.lang});
        for (const char* r : u.rights) rights.row({u.id, r});
    }
    users.flush();
    rights.flush();
    sum.users = users.count();

    // Orders: per line one work bill per process of the item's routing, and the reports of
    // each lot through the processes, each process taking over the lot of the one before.
    Table orders(c, "MF_Order", {"BillID", "ShopID", "Checker"});
    Table lines(c, "MF_OrdDetail",
                {"BillID", "SortID", "ArtID", "Qty", "BegDate", "EndDate", "EndFlag", "SerialNo",
                 "Memo", "InQty", "MateDesc", "ProcDesc"});
    Table bills(c, "SF_WkBill", {"ID",       "BillID",  "SortID",     "CenterID",   "ProcID",
                                 "ProcName", "Qty",     "BeginDate",  "EndDate",    "SetupTime",
                                 "Worktime", "Memo",    "ArriveTime", "PrevCenter", "NextCenter",
                                 "Priority", "EndFlag", "ProcTime",   "ProcCount",  "PlanEmpNum"});
    // The four tables fill their batches at different rates, and reports fill fastest, so report
    // rows can reach the database before the order, line and bill they name.
    Table daily(c, "SF_WkDaily",
                {"ID", "Date", "CenterID", "WkBillID", "Qty", "WsQty", "UseTime", "Worker", "Memo",
                 "Checker", "MakerName", "PayMode", "Price", "Amt", "TaxAmt", "TaxRate", "LotNo",
                 "LastWkID", "LastLotNo"});
    int64_t nextBill = 1;
    int64_t nextReport = 1;
    for (const auto& o : kOrders) {
        orders.row({o.bill, o.shop, optText(o.checker)});
        for (size_t li = 0; li < o.lines.size(); ++li) {
            const Line& line = o.lines[li];
            const Item& it = item(line.item);
            const Routing& route = routing(it.route);
            const std::vector<const Process*> procs = processesOf(it.route);
            // Each further line of an order starts two working days after the one before:
            // MO2602-001 has startDay 24, so its second line starts at index 26.
            const size_t start = static_cast<size_t>(o.startDay) + li * 2;
            // Rounds up, so a rest gets a lot of its own: 45 pieces in lots of 20 would give 3
            // lots, the last of 5.
            const int lots = (line.qty + it.lotSize - 1) / it.lotSize;
            const std::string lineKey = std::string(o.bill) + "-" + line.sort;

            // the reports, lot by lot through the processes
            std::vector<Report> reports;
            std::vector<int64_t> billIds;
            for (size_t p = 0; p < procs.size(); ++p) billIds.push_back(nextBill++);
            bool complete = true;
            size_t lastDay = 0;
            for (int l = 0; l < lots; ++l) {
                const std::string lot =
                    lineKey + "-L" + (l + 1 < 10 ? "0" : "") + std::to_string(l + 1);
                int input = std::min(it.lotSize, line.qty - l * it.lotSize);
                for (size_t p = 0; p < procs.size(); ++p) {
                    // Lots start one working day apart and each process follows the previous one
                    // by two: with start 0, the third lot (l = 2) is at its second process (p = 1)
                    // on index 4.
                    const size_t day = start + static_cast<size_t>(l) + p * 2;
                    // A lot stops at the first process that falls after the last report day, and
                    // one such stop marks the whole line as incomplete. Later lots are still
                    // tried, as their first processes may fall in time.
                    if (day > cal.lastReport) {
                        complete = false;
                        break;
                    }
                    lastDay = std::max(lastDay, day);
                    int waste = rng.chance(8) ? 1 + rng.below(2) : 0;
                    int good = std::max(0, input - waste);
                    // one lot counted twice over by two pieces: reported beyond its order line
                    const bool doubleCounted =
                        o.bill == std::string_view("MO2602-001") && li == 0 && l == 0 && p == 0;
                    if (doubleCounted) good += 2;
                    std::optional<int64_t> last;
                    if (p > 0) last = billIds[p - 1];
                    const std::string lastLot = p > 0 ? lot : "";
                    if (good >= 4 && rng.chance(15)) {
                        // the lot reported in two parts, by two workers
                        int first = good / 2;
                        // The parts add up to the lot: 19 good pieces become 9 and 10. Waste is
                        // booked on the first part only, or it would count twice.
                        reports.push_back({nextReport++, day, procs[p], billIds[p], first, waste,
                                           lot, last, lastLot});
                        size_t second = day + 1 <= cal.lastReport ? day + 1 : day;
                        reports.push_back({nextReport++, second, procs[p], billIds[p], good - first,
                                           0, lot, last, lastLot});
                        lastDay = std::max(lastDay, second);
                    } else {
                        reports.push_back({nextReport++, day, procs[p], billIds[p], good, waste,
                                           lot, last, lastLot});
                    }
                    // now and then the next process counts one piece less than it was handed
                    input = good - (good > 1 && rng.chance(4) ? 1 : 0);
                }
            }
            const bool closed = complete && lastDay <= cal.closeBy;

            std::vector<int> reported(procs.size(), 0);
            std::vector<int> lotsDone(procs.size(), 0);
            // Keyed by process and lot, so that a lot reported in two parts counts once in
            // lotsDone while both quantities go into `reported`.
            std::map<std::pair<size_t, std::string>, bool> seen;
            for (const Report& r : reports) {
                // The search needs no end test, because each r.proc was taken from procs.
                size_t p = 0;
                while (procs[p] != r.proc) ++p;
                reported[p] += r.qty;
                if (!seen[{p, r.lot}]) {
                    seen[{p, r.lot}] = true;
                    ++lotsDone[p];
                }
                const Centre& ce = centre(r.proc->centre);
                const char* worker =
                    ce.workers[static_cast<size_t>(rng.below(static_cast<int>(ce.workers.size())))];
                // Hours are reckoned on good and wasted pieces together, then scaled by 90 to 110
                // percent: 5.5 planned hours become 4.95 to 6.05.
                Decimal used = hoursFor(*r.proc, r.qty + r.waste, route.batchQty);
                used = Decimal::divide(used * Decimal::fromInt(90 + rng.below(21)),
                                       Decimal::fromInt(100), 2);
                const char* memo = rng.chance(10) ? "夜班" : rng.chance(3) ? "返工" : nullptr;
                // The draws inside the braces run from left to right, as the language guarantees
                // for a braced list; in a plain argument list their order would be open and the
                // data could differ between compilers.
                daily.row({r.id, cal.at(r.day), r.proc->centre, r.wkBill, Decimal::fromInt(r.qty),
                           Decimal::fromInt(r.waste), used, worker, optText(memo),
                           rng.chance(85) ? Variant("王主管") : Variant::null(),
                           kMakers[rng.below(2)], Variant::null(), Variant::null(), Variant::null(),
                           Variant::null(), num("3"), r.lot,
                           r.lastWkBill ? Variant(*r.lastWkBill) : Variant::null(),
                           r.lastWkBill ? Variant(r.lastLot) : Variant::null()});
            }

            const size_t span = static_cast<size_t>(lots) + procs.size() * 2;
            lines.row({o.bill, line.sort, int32_t{it.id}, Decimal::fromInt(line.qty), cal.at(start),
                       cal.at(start + span + 3), int32_t{closed ? 1 : 0},
                       "SN" + std::string(o.bill).substr(2, 4) + std::string(o.bill).substr(7) +
                           "-" + line.sort,
                       li == 0 && o.startDay % 4 == 2 ? Variant("客户加急") : Variant::null(),
                       Decimal::fromInt(reported.back()), it.material, route.name});

            for (size_t p = 0; p < procs.size(); ++p) {
                const Process& pr = *procs[p];
                // A bill can be done while its line is still open: it needs only all lots through
                // its own process.
                const bool done = closed || lotsDone[p] == lots;
                // Kept from going below 0, as the double-counted process can report more than was
                // ordered.
                const int left = std::max(0, line.qty - reported[p]);
                // Run time left, without setup: 160 pieces left at 2.5 hours per 10 make 40 hours,
                // and divided by 8 that gives 5 days.
                Decimal procDays =
                    Decimal::divide(Decimal::divide(num(pr.work) * Decimal::fromInt(left),
                                                    Decimal::fromInt(route.batchQty), 4),
                                    Decimal::fromInt(8), 2);
                // Qty holds what was reported, while Worktime is planned from the whole ordered
                // quantity: 200 pieces in process 10 of R01 give 2.5 * 200 / 10 = 50 hours.
                // BeginDate and EndDate are the planned days of the first and last lot at this
                // process. ProcCount counts down along the route: 4, 3, 2, 1 for R01.
                bills.row({billIds[p],
                           o.bill,
                           line.sort,
                           pr.centre,
                           pr.id,
                           pr.name,
                           Decimal::fromInt(reported[p]),
                           cal.at(start + p * 2),
                           cal.at(start + static_cast<size_t>(lots - 1) + p * 2),
                           num(pr.setup),
                           Decimal::divide(num(pr.work) * Decimal::fromInt(line.qty),
                                           Decimal::fromInt(route.batchQty), 2),
                           p == 0 && line.qty >= 250 ? Variant("急件") : Variant::null(),
                           Decimal::fromInt(static_cast<int64_t>(p * 8 + start % 5)),
                           p > 0 ? Variant(procs[p - 1]->centre) : Variant::null(),
                           p + 1 < procs.size() ? Variant(procs[p + 1]->centre) : Variant::null(),
                           Variant::null(),
                           int32_t{done ? 1 : 0},
                           done ? num("0") : procDays,
                           Decimal::fromInt(static_cast<int64_t>(procs.size() - p)),
                           int32_t{pr.empNum}});
                if (!done) ++sum.openWorkBills;
            }
        }
    }
    // Writes the rows still pending; the counts below would miss them otherwise.
    orders.flush();
    lines.flush();
    bills.flush();
    daily.flush();
    sum.orders = orders.count();
    sum.orderLines = lines.count();
    sum.workBills = bills.count();
    sum.reports = daily.count();
    return sum;
}

}  // namespace sf::demo
