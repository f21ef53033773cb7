// What a recordset handed to an update may hold, as its interface table declares it: texts as
// long as the columns of the account's tables they meet, and room for the columns of any report
// whose result a client hands back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "platform/com/object.h"
#include "support/account.h"
#include "wire/json_mapping.h"

namespace sf::test {
namespace {

constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

// The characters each text column of the account's tables holds, by "Table.Column", from the
// schema's DDL.
std::map<std::string, size_t> textColumns() {
    std::ifstream in(std::string(SF_SCHEMA_DIR) + "/sqlite.sql");
    const std::regex create(R"(^CREATE TABLE (\w+) \()"), column(R"(^\s+(\w+) VARCHAR\((\d+)\))");
    std::map<std::string, size_t> out;
    std::string line, table;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, create)) table = m[1];
        if (std::regex_search(line, m, column))
            out[table + "." + std::string(m[1])] = std::stoul(m[2]);
    }
    return out;
}

const com::ParamInfo& recordsetOf(const char* progId, const char* method) {
    Environment::get();  // registers the classes
    const com::MethodInfo* m = com::findClass(progId)->iface->find(method);
    EXPECT_NE(m, nullptr) << method;
    return m->params.front();
}

TEST(RecordsetBounds, TextsAreAsLongAsTheColumnsTheyMeet) {
    const auto columns = textColumns();
    ASSERT_GT(columns.size(), 20u);
    size_t widest = 0;
    for (const auto& [name, width] : columns) widest = std::max(widest, width);
    for (const char* progId : {kDocket, kDocketE}) {
        SCOPED_TRACE(progId);
        const com::ParamInfo& edit = recordsetOf(progId, "EditWkPrice");
        const com::ParamInfo& price = recordsetOf(progId, "UpdateProcPrice");
        for (const com::ParamInfo* p : {&edit, &price}) {
            ASSERT_EQ(p->type, com::VType::Recordset);
            // any other field holds what a report returns: at most the widest text column
            EXPECT_EQ(p->recordset.text, widest);
        }
        // EditWkPrice reads numbers alone: ID, PayMode and Price of SF_WkDaily are no text
        EXPECT_TRUE(edit.recordset.widths.empty());
        for (const char* c : {"SF_WkDaily.ID", "SF_WkDaily.PayMode", "SF_WkDaily.Price"})
            EXPECT_EQ(columns.count(c), 0u) << c;
        // UpdateProcPrice finds a process by its RouteID and ProcID
        std::map<std::string, size_t> widths(price.recordset.widths.begin(),
                                             price.recordset.widths.end());
        EXPECT_EQ(widths,
                  (std::map<std::string, size_t>{{"ProcID", columns.at("SF_Process.ProcID")},
                                                 {"RouteID", columns.at("SF_Process.RouteID")}}));
    }
}

class RecordsetBoundsTest : public DbTest {};

TEST_P(RecordsetBoundsTest, AReportsResultHandedBackFitsARecordsetArgument) {
    const Date b = day(2024, 3, 1), e = day(2024, 3, 31);
    struct Case {
        const char* method;
        const char* user;
        std::vector<Variant> args;
    } cases[] = {
        {"WorkCardRst", "reader", {0, b, e, str(""), str(""), str("")}},
        {"WkDailyQueryRst", "reader", {b, e, str(""), str(""), str(""), str(""), str(""), str("")}},
        {"WkSingleDetailRst", "reader", {b, e, str(""), str(""), str("")}},
        {"WkSingleDateRst", "reader", {b, e, str("")}},
        {"WkCenterDateRst", "reader", {b, e, str("")}},
        {"RoutingPriceRst", "router", {str(""), str(""), str("")}},
    };
    // a report whose texts are as long as their columns take
    std::string memo;
    for (int i = 0; i < 200; ++i) memo += "工";
    account->exec("INSERT INTO SF_Center (ID, Name) VALUES ('C1', ?)", {str(std::string(40, 'n'))});
    account->exec(
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, Worker, Memo, PayMode, Qty, UseTime, Price) "
        "VALUES (1, ?, 'C1', ?, ?, 0, 1, 1, 1)",
        {day(2024, 3, 5), str(std::string(200, 'w')), str(memo)});
    Environment::get();
    const com::MethodInfo& edit = *com::findClass(kDocketE)->iface->find("EditWkPrice");
    size_t rows = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<Variant> args = c.args;
        args.push_back(str(db()));
        args.push_back(str(""));
        auto r = call(kDocket, c.method, c.user, args);
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_LE(r.recordset()->fields().size(), edit.params[0].recordset.fields);
        rows += static_cast<size_t>(r.recordset()->recordCount());
        // the result as a client sends it back, through a call body's bounds
        const std::string body = wire::dumpJson(wire::Json{
            {"args", {{"vrstDetail", wire::recordsetToJson(*r.recordset())}, {"vstrDB", db()}}}});
        wire::Json parsed;
        EXPECT_NO_THROW(parsed = wire::parseJson(body, wire::callBodyBounds(edit, 100000)));
        EXPECT_NO_THROW(wire::argumentsFromJson(edit, parsed["args"]));
    }
    EXPECT_GT(rows, 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordsetBoundsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
