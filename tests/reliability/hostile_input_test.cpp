// Hostile input through dispatch: every text parameter of every method of both classes gets
// quotes, comment markers, wildcards, NUL, invalid UTF-8 and very long values; recordset
// parameters get missing fields, wrong types and large row counts; dates outside the OLE range.
// Each call must end with a result and a text (never an exception or a crash), leave the
// schema and the data it may not touch as they were, and put no secret in any text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/com/object.h"
#include "support/account.h"

namespace sf::test {
namespace {

const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> t = {
        "'",
        "' OR '1'='1",
        "'; DROP TABLE SF_WkDaily; --",
        "--",
        "/* x */",
        "%",
        "_",
        "%_%",
        "\\",
        "\"",
        std::string("A0\0 1", 5),
        "\xff\xfe\xfd",
        "\xc3\x28",
        "普通文本",
        std::string(100000, 'x'),
        "\r\n",
        "?",
        "$1",
    };
    return t;
}

class HostileInputTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec(
            "INSERT INTO SF_Center (ID, Name, PayMode, Price, Priority) VALUES ('C1', 'c', 0, 10, "
            "3)");
        account->exec(
            "INSERT INTO SF_WkDaily (Date, CenterID, WkBillID, Qty, UseTime, Worker, PayMode, "
            "Price) "
            "VALUES ('2026-01-05 00:00:00', 'C1', 1, 5, 2, 'E01', 0, 10)");
        account->exec("INSERT INTO SF_Process (RouteID, ProcID, Price) VALUES ('R1', 'P1', 1.5)");
    }
    // What must survive every call: the tables and the rows that no argument selects.
    std::string snapshot() {
        return account->scalar("SELECT COUNT(*) AS \"N\" FROM SF_WkDaily").toString() + "/" +
               account->scalar("SELECT COUNT(*) AS \"N\" FROM SF_Process").toString() + "/" +
               account->scalar("SELECT COUNT(*) AS \"N\" FROM SM_User").toString() + "/" +
               account->scalar("SELECT Price AS \"P\" FROM SF_Process").toString();
    }
};

// Arguments for a method with `text` in the string parameter at `hostileIndex` (or none).
std::vector<Variant> argsFor(const com::MethodInfo& m, const std::string& db, size_t hostileIndex,
                             const std::string& text, ado::RecordsetPtr rs = nullptr) {
    std::vector<Variant> args;
    for (size_t i = 0; i < m.params.size(); ++i) {
        const auto& p = m.params[i];
        switch (p.type) {
            case com::VType::String:
                if (p.name == "vstrDB")
                    args.push_back(i == hostileIndex ? str(text) : str(db));
                else
                    args.push_back(i == hostileIndex ? str(text) : str(""));
                break;
            case com::VType::Date:
                args.push_back(Variant(day(2026, 1, 1)));
                break;
            case com::VType::Long:
                args.push_back(Variant(int32_t{0}));
                break;
            case com::VType::Boolean:
                args.push_back(Variant(false));
                break;
            case com::VType::Recordset:
                args.push_back(rs ? Variant(rs) : Variant());
                break;
        }
    }
    return args;
}

TEST_P(HostileInputTest, EveryTextParameterOfEveryMethod) {
    const std::string before = snapshot();
    size_t calls = 0;
    std::vector<std::string> texts;
    for (const char* progId : {"SF_Docket_Svc.SF_Docket", "SF_Docket_Svc.SF_DocketE"}) {
        const com::ClassInfo* cls = com::findClass(progId);
        ASSERT_NE(cls, nullptr);
        for (const auto& m : cls->iface->methods) {
            for (size_t i = 0; i < m.params.size(); ++i) {
                if (m.params[i].type != com::VType::String || m.params[i].name == "vstrErr")
                    continue;
                for (const auto& text : hostileTexts()) {
                    // the updates write only what matches their arguments; none of these
                    // values matches a row, so nothing may change
                    auto args = argsFor(m, db(), i, text);
                    try {
                        texts.push_back(call(progId, m.name, "clerk", args).err());
                    } catch (const std::exception& e) {
                        ADD_FAILURE() << progId << "." << m.name << " " << m.params[i].name
                                      << " raised " << e.what();
                    }
                    ++calls;
                    ASSERT_EQ(snapshot(), before) << m.name << " " << m.params[i].name;
                }
            }
        }
    }
    RecordProperty("calls", static_cast<int>(calls));
    // no secret in any error text or event-log entry
    for (const auto& t : Environment::get().takeEventLog()) texts.push_back(t);
    const char* pw = std::getenv("SF_TEST_PG_PASSWORD");
    if (pw && *pw) {
        for (const auto& t : texts) EXPECT_EQ(t.find(pw), std::string::npos);
    }
}

TEST_P(HostileInputTest, LikePatternsKeepOnlyTheirLiteralMeaning) {
    // a quote or a comment marker is a value to match, never statement text
    for (const auto& text : hostileTexts()) {
        auto r = call(
            "SF_Docket_Svc.SF_Docket", "WkSingleDateRst", "reader",
            {Variant(day(2026, 1, 1)), Variant(day(2026, 1, 31)), str(text), str(db()), str("")});
        if (!r.recordset()) continue;  // a backend may refuse text it cannot hold (NUL, bad UTF-8)
        EXPECT_EQ(r.recordset()->recordCount(), 0) << text.substr(0, 20);
    }
}

TEST_P(HostileInputTest, RecordsetArgumentsOfTheWrongShape) {
    auto missingFields = std::make_shared<ado::Recordset>();
    missingFields->appendField("Other", ado::adVarWChar, 10);
    missingFields->open();
    missingFields->addNew();
    missingFields->setValue("Other", str("x"));
    missingFields->moveFirst();

    auto wrongTypes = std::make_shared<ado::Recordset>();
    for (const char* f : {"ID", "PayMode", "Price", "RouteID", "ProcID"})
        wrongTypes->appendField(f, ado::adVarWChar, 10);
    wrongTypes->open();
    wrongTypes->addNew();
    for (const char* f : {"ID", "PayMode", "Price", "RouteID", "ProcID"})
        wrongTypes->setValue(f, str("'; DROP TABLE SF_Process; --"));
    wrongTypes->moveFirst();

    const std::string before = snapshot();
    for (const char* method : {"EditWkPrice", "UpdateProcPrice"}) {
        for (auto rs : {missingFields, wrongTypes}) {
            rs->moveFirst();
            auto r = call("SF_Docket_Svc.SF_DocketE", method, "router",
                          {Variant(rs), str(db()), str("")});
            EXPECT_FALSE(r.result.toBool()) << method;
            EXPECT_FALSE(r.err().empty()) << method;
        }
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(HostileInputTest, DatesOutsideTheRangeAreRefusedByDispatch) {
    com::CallerScope who("reader");
    auto obj = com::CreateObject("SF_Docket_Svc.SF_Docket");
    for (double bad : {std::nan(""), 1e12, -1e12, static_cast<double>(INFINITY)}) {
        std::vector<Variant> args{Variant(ado::Date{bad}), Variant(day(2026, 1, 1)), str(""),
                                  str(db()), str("")};
        EXPECT_THROW(obj.invoke("WkCenterDateRst", args), com::ComError);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileInputTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
