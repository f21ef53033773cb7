// The JSON form of calls: exact numbers both ways, every Variant kind, recordsets out and in,
// and the arguments of a method as its interface table describes them.

#include "wire/json_mapping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/com/object.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::Currency;
using ado::Decimal;
using sf::UsageError;
using wire::Json;

// Looks a method up in two steps, the class by its ProgID and then the method in that class's
// interface table. The call to Environment::get() has to stay first, because the lookup finds only
// classes that are registered. The result is a reference to the table's own entry, so tests bind
// it with const auto& and see the parameters in their declared slot order.
const com::MethodInfo& method(const char* progId, const char* name) {
    Environment::get();  // registers the classes
    const com::ClassInfo* c = com::findClass(progId);
    EXPECT_NE(c, nullptr) << progId;
    const com::MethodInfo* m = c->iface->find(name);
    EXPECT_NE(m, nullptr) << name;
    return *m;
}
// Shorthand for the class most argument tests use. Taking the parameter list from the registered
// class means slot numbers such as a[6] below depend on that class's table: a parameter inserted
// there shifts them.
const com::MethodInfo& docket(const char* name) {
    return method("SF_Docket_Svc.SF_Docket", name);
}
// The same for the class whose EditWkPrice takes a recordset, vrstDetail, in slot 0.
const com::MethodInfo& docketE(const char* name) {
    return method("SF_Docket_Svc.SF_DocketE", name);
}

// The text of UsageError raised by f, or "" when none was raised.
template <class F>
std::string refusal(F&& f) {
    // Only UsageError is turned into text. An exception of another type passes through and fails
    // the running test, so a crash-like error can't be taken for a proper refusal.
    try {
        f();
    } catch (const UsageError& e) {
        return e.what();
    }
    // With "" for "nothing raised", one check in the callers covers two failures: looking for a
    // non-empty expected message in "" gives npos, just as a refusal with other wording does.
    return "";
}

// Goes through both steps, value to JSON and JSON to text, so the expected strings also pin how a
// number is spelled: a Currency of raw 375000 has to come out as 37.5 and not 37.5000.
std::string dump(const Variant& v) {
    return wire::dumpJson(wire::valueToJson(v));
}

// Exactness is checked by comparing output with the source text itself, so the samples must be
// written without spaces between tokens.
TEST(JsonText, KeepsNumbersExactBothWays) {
    // These spellings would not survive a trip through double: -0.000 and 1E+2 would lose their
    // form, and the 29 digits of 12345678901234567890.123456789 exceed the roughly 17 a double can
    // carry. In the object, "b" stands before "a" to show that members keep the order written and
    // are not sorted.
    const char* texts[] = {
        "[37.5,0.1,2.675,1e-3,-0.000,1E+2]",
        "[12345678901234567890.123456789,18446744073709551615,-9223372036854775808]",
        "{\"b\":[1,{\"a\":0.30000000000000004}],\"a\":null,\"s\":\"中文\\\"\\n\"}",
    };
    for (const char* t : texts) EXPECT_EQ(wire::dumpJson(wire::parseJson(t)), t);
    // Read through the helpers, the number still gives its digits as text; the space after the
    // colon belongs to the document and is no part of it.
    Json j = wire::parseJson("{\"x\": 0.1}");
    ASSERT_TRUE(wire::isExactNumber(j["x"]));
    EXPECT_EQ(wire::exactNumberText(j["x"]), "0.1");
    // The second argument is the indent width; without it the output is the compact form compared
    // above.
    EXPECT_EQ(wire::dumpJson(wire::parseJson("[1, 2]"), 2), "[\n  1,\n  2\n]");
}

TEST(JsonText, RefusesBadDocuments) {
    // The message is only a part of the expected text, so a case may pin as much as matters. The
    // unfinished object is six characters long and is reported at column 7, just past its end. The
    // hundred nested brackets are well-formed JSON, which leaves the depth limit as the only
    // reason to refuse them.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"{\"a\":1,\"a\":2}", "the key \"a\" is given twice"},
        {"{\"a\":1", "invalid JSON: parse error at line 1, column 7"},
        {"[1,]", "invalid JSON"},
        {"", "invalid JSON"},
        {"{\"a\":1} x", "invalid JSON"},
        {std::string(100, '[') + std::string(100, ']'), "nested too deeply"},
    };
    for (const auto& c : cases) {
        std::string got = refusal([&] { wire::parseJson(c.text); });
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
    }
}

TEST(JsonText, ManyKeysCostWhatTheyWeigh) {
    // 200,000 keys (3 MB): a search of the keys seen so far would take minutes
    std::string text = "{";
    // Each turn ends in a comma and the object stays open, so the same long text can be finished
    // in two ways: with a new key, which makes it valid, or with a key already used.
    for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i) + "\":" + "1,";
    const std::string last = "\"k199999\":2}";
    const auto start = std::chrono::steady_clock::now();
    // The 200,000 numbered keys and "end" make 200,001 members, and "end", with the value 0, must
    // be the last of them.
    Json j = wire::parseJson(text + "\"end\":0}");
    EXPECT_EQ(j.size(), 200001u);
    EXPECT_EQ(j.back(), 0);
    EXPECT_EQ(j.begin().key(), "k0");  // in the order written
    // The repeated key is the last one added, so finding it depends on a record of keys that is
    // still complete after 200,000 entries.
    std::string got = refusal([&] { wire::parseJson(text + last); });
    EXPECT_NE(got.find("the key \"k199999\" is given twice"), std::string::npos) << got;
    // The limit spans both parses, the accepted and the refused. It is generous for a lookup of
    // near constant cost, but a scan of earlier keys would need some 20 billion comparisons per
    // parse.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(JsonText, ADocumentPastItsBoundsIsRefusedWhereItPassesThem) {
    // Limits small enough to count by hand. The first case meets the member and element limits
    // exactly, 3 and 4, and must be taken, which shows that a limit is the largest count allowed
    // and not the first one refused.
    wire::JsonBounds b;
    b.members = 3;
    b.elements = 4;
    b.nodes = 12;
    // A message names the object or array by the key it stands under, and gives no name for the
    // outermost one or for an array inside an array. In the last case no single array is over 4
    // elements; the total decides. Its numbers come to exactly 12, so the refusal shows that the
    // arrays count as values too.
    struct Case {
        std::string text, message;  // message empty: taken
    } cases[] = {
        {"{\"a\":1,\"b\":2,\"c\":[1,2,3,4]}", ""},
        {"{\"a\":1,\"b\":2,\"c\":3,\"d\":4}", "the object holds more than 3 members"},
        {"{\"args\":{\"a\":1,\"b\":2,\"c\":3,\"d\":4}}",
         "the object \"args\" holds more than 3 members"},
        {"{\"pad\":[1,2,3,4,5]}", "the array \"pad\" holds more than 4 elements"},
        {"[[1],[2,3,4,5,6]]", "the array holds more than 4 elements"},
        {"[[1,2,3,4],[1,2,3,4],[1,2,3,4]]", "holds more than 12 values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty message means the text must be taken; searching for "" would succeed on any
        // refusal and prove nothing, hence the separate branch.
        if (c.message.empty()) {
            EXPECT_NO_THROW(wire::parseJson(c.text, b));
            continue;
        }
        std::string got = refusal([&] { wire::parseJson(c.text, b); });
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
    // a call's body: a member for each parameter, and only small arrays without a recordset
    com::MethodInfo m;
    m.params = {{"vstrErr", com::VType::String, com::Dir::InOut},
                {"vstrDB", com::VType::String, com::Dir::In}};
    // The limits are derived from the method's parameter list, so they have to be worked out again
    // after the list changes, as is done further down once a recordset is added.
    const wire::JsonBounds call = wire::callBodyBounds(m);
    // Puts 100,001 numbers under a string parameter. They would be refused as a string's value
    // anyway, but the expected message is about length, so the refusal has to come from the parser
    // before the whole array is held.
    std::string numbers = "{\"args\":{\"vstrErr\":[";
    for (int i = 0; i < 100000; ++i) numbers += "1,";
    numbers += "1]}}";
    std::string got = refusal([&] { wire::parseJson(numbers, call); });
    EXPECT_NE(got.find("the array \"vstrErr\" holds more than"), std::string::npos) << got;
    // with a recordset parameter too: only the recordset's records may be many
    m.params.push_back({"vrsRows", com::VType::Recordset, com::Dir::InOut});
    // Allowing many records must not loosen the limit on other arrays: the same text is refused
    // with the same message although the method now takes a recordset.
    got = refusal([&] { wire::parseJson(numbers, wire::callBodyBounds(m)); });
    EXPECT_NE(got.find("the array \"vstrErr\" holds more than"), std::string::npos) << got;
    // The counterpart: 100,001 short records, one value each, under the recordset's own "rows" are
    // taken when no row limit is passed.
    std::string rows = "{\"args\":{\"vrsRows\":{\"fields\":[{\"name\":\"N\"}],\"rows\":[";
    for (int i = 0; i < 100000; ++i) rows += "[1],";
    rows += "[1]]}}}";
    EXPECT_NO_THROW(wire::parseJson(rows, wire::callBodyBounds(m)));
}

// A method whose recordset argument holds at most 4 fields of texts of 10 characters, its RouteID
// of 5, and (in a call's body) 3 records.
com::MethodInfo boundedRecordsetMethod() {
    com::MethodInfo m;
    m.name = "Put";
    m.params = {{"vrstDetail", com::VType::Recordset, com::Dir::In},
                {"vstrDB", com::VType::String, com::Dir::In},
                {"vstrErr", com::VType::String, com::Dir::InOut}};
    // The limit given for a named field takes the place of the general one: six characters are too
    // many in RouteID, while Memo, which has no entry here, may have ten. The recordset is
    // parameter 0, which is why the tests look for it in a[0].
    m.params[0].recordset = {4, 10, {{"RouteID", 5}}};
    return m;
}

// What is wrong with a body, as the host would answer it: "" when it is taken, else the refusal
// (413 for TooLarge, 400 for any other).
std::pair<int, std::string> bodyRefusal(const com::MethodInfo& m, const std::string& body,
                                        size_t rows) {
    // A refusal can come from either step, the parse under the body's bounds or the conversion of
    // "args", and the caller sees only status and text. TooLarge is caught before UsageError
    // because handlers are tried in order; were it a kind of UsageError, the other order would
    // turn 413 into 400.
    try {
        Json j = wire::parseJson(body, wire::callBodyBounds(m, rows));
        wire::argumentsFromJson(m, j["args"]);
    } catch (const wire::TooLarge& e) {
        return {413, e.what()};
    } catch (const UsageError& e) {
        return {400, e.what()};
    }
    return {200, ""};
}

TEST(JsonText, ARecordsetArgumentIsHeldToWhatItsRecordsHoldAsItIsRead) {
    const com::MethodInfo m = boundedRecordsetMethod();
    const std::string two = R"({"name": "RouteID"}, {"name": "Memo"})";
    // Supplies vstrDB so that a missing argument can't be the cause of a refusal. The text in more
    // goes inside "args" ahead of the recordset and has to bring its own leading comma.
    auto body = [](const std::string& recordset, const std::string& more = "") {
        return "{\"args\": {\"vstrDB\": \"a\"" + more + ", \"vrstDetail\": " + recordset + "}}";
    };
    auto withRows = [&](const std::string& rows) {
        return body("{\"fields\": [" + two + "], \"rows\": [" + rows + "]}");
    };
    // Counts that are too high answer 413, texts that are too long or misplaced values 400. 工序工序工
    // is five characters but fifteen bytes in UTF-8, so a limit counted in bytes would wrongly
    // refuse it for RouteID. When "rows" comes before "fields", the column names are still unknown
    // as the texts are read, yet RouteID's limit of 5 must hold and the message must name the
    // field.
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* message;  // a part of the refusal
    } cases[] = {
        {"as many as it holds", withRows(R"(["ABCDE", "0123456789"], ["A", null], ["B", "1"])"),
         200, ""},
        {"texts are counted in characters", withRows(R"(["工序工序工", "工序工序工序工序工序"])"),
         200, ""},
        {"a record too many", withRows(R"(["A", 1], ["A", 1], ["A", 1], ["A", 1])"), 413,
         "argument vrstDetail has more than 3 rows"},
        {"a field too many",
         body(R"({"fields": [{"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"},
                             {"name": "E"}]})"),
         413, "argument vrstDetail has more than 4 fields"},
        {"a record with a value too many", withRows(R"([1, 2, 3, 4, 5])"), 413,
         "argument vrstDetail, row 1 has more than 4 fields"},
        {"a text longer than its column", withRows(R"(["ABCDE", "x"], ["ABCDEF", "x"])"), 400,
         "argument vrstDetail, row 2, field \"RouteID\" is a text of 6 characters, more than "
         "the 5 it may have"},
        {"the field's name in other letters", body(R"({"fields": [{"name": "routeid"}],
                                                      "rows": [["ABCDEF"]]})"),
         400, "field \"routeid\" is a text of 6 characters"},
        {"a text longer than any column", withRows(R"(["A", "0123456789X"])"), 400,
         "row 1, field \"Memo\" is a text of 11 characters, more than the 10"},
        {"a name longer than any column", body(R"({"fields": [{"name": "NameOfEleven"}]})"), 400,
         "the name of field 1 is a text of 12 characters"},
        {"a record's value that is an array", withRows(R"(["A", [1, 2]])"), 400,
         "argument vrstDetail, row 1 holds an array; a value is a string"},
        // the argument's name in any letters, its fields after its rows
        {"fields after the rows",
         "{\"args\": {\"VRSTDETAIL\": {\"rows\": [[\"ABCDEF\"]], \"fields\": "
         "[{\"name\": \"RouteID\"}]}}}",
         400, "row 1, field \"RouteID\" is a text of 6 characters"},
        {"rows in an argument named in other letters",
         "{\"args\": {\"vrstdetail\": {\"fields\": [{\"name\": \"A\"}], "
         "\"rows\": [[1], [2], [3], [4]]}}}",
         413, "has more than 3 rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 3 is the row limit of the body; it is passed here and is not part of the method's
        // description.
        auto [status, message] = bodyRefusal(m, c.body, 3);
        EXPECT_EQ(status, c.status) << message;
        // For cases that are taken the expected message is "", which is found in any text, so
        // there the status check above decides alone.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // an array elsewhere longer than a few values is refused as it is read
    std::string values = "1";
    // One value and 64 more make 65, a single one over the limit of 64.
    for (int i = 0; i < 64; ++i) values += ",1";
    // "pad" is no parameter of the method, yet the complaint is about its length and not its name:
    // the parser refuses it before the arguments are matched to parameters.
    auto [status, message] =
        bodyRefusal(m, body(R"({"fields": []})", ", \"pad\": [" + values + "]"), 3);
    EXPECT_EQ(status, 400);
    EXPECT_NE(message.find("the array \"pad\" holds more than 64 elements"), std::string::npos)
        << message;
}

TEST(RecordsetArgument, HeldToItsFieldsWithoutTheBoundsOfABody) {
    // the command line reads its arguments without a call body's bounds: the fields' still hold
    const com::MethodInfo m = boundedRecordsetMethod();
    // The limits on fields and texts come from the method's own description and are applied again
    // during conversion. No row limit is among them, since that one belongs to a body. ROUTEID
    // shows that the field's limit is found whatever the case of its letters.
    struct Case {
        const char* recordset;
        int status;
        const char* message;
    } cases[] = {
        {R"({"fields": [{"name": "RouteID"}], "rows": [["ABCDE"], ["ABCDEF"]]})", 400,
         "argument vrstDetail, row 2, field \"RouteID\" is a text of 6 characters, more than "
         "the 5 it may have"},
        {R"({"fields": [{"name": "ROUTEID"}], "rows": [["工序工序工序"]]})", 400,
         "is a text of 6 characters"},
        {R"({"fields": [{"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"},
                        {"name": "E"}]})",
         413, "argument vrstDetail has more than 4 fields"},
        {R"({"fields": [{"name": "NameOfEleven"}]})", 400,
         "argument vrstDetail, the name of field 1 is a text of 12 characters"},
        {R"({"fields": [{"name": "RouteID"}, {"name": "Memo", "type": 202}],
             "rows": [["ABCDE", "0123456789"], ["工序", null]]})",
         200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordset);
        // parseJson is called without bounds, so a refusal seen here must come from
        // argumentsFromJson.
        Json args = {{"vstrDB", "a"}, {"vrstDetail", wire::parseJson(c.recordset)}};
        // Stays 200 unless something is raised, so an unexpected success also shows up as a wrong
        // status.
        int status = 200;
        std::string message;
        try {
            auto a = wire::argumentsFromJson(m, args);
            EXPECT_TRUE(a[0].toRecordset());
        } catch (const wire::TooLarge& e) {
            status = 413;
            message = e.what();
        } catch (const UsageError& e) {
            status = 400;
            message = e.what();
        }
        EXPECT_EQ(status, c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(JsonText, ALongParseOrRecordsetStopsWhenItIsCancelled) {
    const com::MethodInfo m = boundedRecordsetMethod();
    std::string text =
        "{\"args\":{\"vstrDB\":\"a\",\"vrstDetail\":{\"fields\":[{\"name\":\"N\"}],\"rows\":[";
    // 50,000 records here and one in the closing text give the 50,001 expected at the end.
    for (int i = 0; i < 50000; ++i) text += "[1],";
    text += "[1]]}}}";
    int asked = 0;
    wire::JsonBounds b = wire::callBodyBounds(m);
    // Answers true on the third question only. That the count is still 3 afterwards shows that the
    // parse stopped at the first true and did not ask again.
    b.cancelled = [&] { return ++asked == 3; };
    EXPECT_THROW(wire::parseJson(text, b), wire::Cancelled);
    EXPECT_EQ(asked, 3);
    // not cancelled: the same text is taken, and asked about now and then
    asked = 0;
    // The count never gets below zero, so this never cancels and only counts. It has to start from
    // 0 again, or the questions of the cancelled parse would be added in.
    b.cancelled = [&] { return ++asked < 0; };
    Json j = wire::parseJson(text, b);
    // Bounds on how often the question is put: often enough for a cancel to be noticed during the
    // parse, but fewer than 100 times for 50,001 records, or no more than about once in 500
    // records.
    EXPECT_GT(asked, 10);
    EXPECT_LT(asked, 100);
    // the records are built as long as nobody cancels
    asked = 0;
    // Building the recordset is a second long step with a callback of its own, passed as the third
    // argument; the one in the bounds serves only the parse.
    EXPECT_THROW(wire::argumentsFromJson(m, j["args"], [&] { return ++asked == 2; }),
                 wire::Cancelled);
    EXPECT_EQ(asked, 2);
    auto a = wire::argumentsFromJson(m, j["args"], [] { return false; });
    EXPECT_EQ(a[0].toRecordset()->recordCount(), 50001);
}

TEST(ValueToJson, EveryVariantKind) {
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so a 64-bit integer must not be
    // written by way of one. Currency counts ten-thousandths: raw 375000 is 37.5 and raw -1 is
    // -0.0001. A Decimal drops the zeros after its last decimal digit, 37.50 to 37.5, but keeps
    // those of 100. NaN has no form in JSON and becomes null, as do an empty Variant and a
    // recordset pointer that holds nothing.
    struct Case {
        Variant value;
        std::string json;
    } cases[] = {
        {Variant(), "null"},
        {Variant::null(), "null"},
        {Variant(true), "true"},
        {Variant(false), "false"},
        {Variant(int32_t{-7}), "-7"},
        {Variant(int64_t{9007199254740993}), "9007199254740993"},
        {Variant(0.1), "0.1"},
        {Variant(2.675), "2.675"},
        // the shortest text that reads back as the same double, past 15 digits too
        {Variant(1234567890123.125), "1234567890123.125"},
        {Variant(0.1 + 0.2), "0.30000000000000004"},
        {Variant(1e300), "1e+300"},
        {Variant(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Variant(Currency::fromRaw(375000)), "37.5"},
        {Variant(Currency::fromRaw(-1)), "-0.0001"},
        {Variant(*Decimal::parse("37.50")), "37.5"},
        {Variant(*Decimal::parse("-0.05")), "-0.05"},
        {Variant(*Decimal::parse("12345678901234567890.123456789")),
         "12345678901234567890.123456789"},
        {Variant(*Decimal::parse("100")), "100"},
        {Variant(day(2026, 3, 1, 12, 34, 56)), "\"2026-03-01T12:34:56\""},
        {Variant(day(2026, 3, 1)), "\"2026-03-01T00:00:00\""},
        {Variant("沒有\"權限\"\n"), "\"沒有\\\"權限\\\"\\n\""},
        {Variant(RecordsetPtr()), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.json) << c.json;
}

TEST(RecordsetToJson, FieldsAndVisibleRowsInTheirOrder) {
    // Fields are added before open() and records after it. Only Name is given a size, so the JSON
    // shows 0 as the size of the other two.
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("Name", ado::adVarWChar, 10);
    rs->appendField("Qty", ado::adNumeric);
    rs->appendField("Day", ado::adDate);
    rs->open();
    struct Row {
        const char* name;
        const char* qty;
        int d;
    } rows[] = {{"甲", "1.5", 1}, {"B", "37.50", 0}, {"C", "0.1", 3}};
    for (const auto& r : rows) {
        rs->addNew();
        rs->setValue("Name", Variant(r.name));
        rs->setValue("Qty", Variant(*Decimal::parse(r.qty)));
        // A day of 0 in the table stands for a null date, which gives B the null in its row.
        rs->setValue("Day", r.d ? Variant(day(2026, 1, r.d)) : Variant::null());
    }
    // Sorting by quantity, largest first, gives B, 甲, C, and the filter then hides C. The JSON
    // must show B before 甲 although 甲 was added first, so the output follows the view of the
    // recordset and not the order of insertion.
    rs->sort("Qty DESC");
    rs->setFilter("Name <> 'C'");
    EXPECT_EQ(dump(Variant(rs)),
              "{\"fields\":[{\"name\":\"Name\",\"type\":202,\"size\":10},"
              "{\"name\":\"Qty\",\"type\":131,\"size\":0},{\"name\":\"Day\",\"type\":7,\"size\":0}"
              "],\"rows\":[[\"B\",37.5,null],[\"甲\",1.5,"
              "\"2026-01-01T00:00:00\"]]}");
}

// Every in parameter of a method given a valid value, vstrDB "acct".
Json validArgs(const com::MethodInfo& m) {
    // Tests start from this complete set and then remove or change one member, so a refusal can be
    // traced to that change.
    Json j = Json::object();
    for (const auto& p : m.params) {
        // Left out on purpose: an in/out parameter may be missing and then starts empty, false or
        // zero.
        if (p.dir == com::Dir::InOut) continue;
        switch (p.type) {
            case com::VType::String:
                j[p.name] = p.name == "vstrDB" ? "acct" : "";
                break;
            case com::VType::Date:
                j[p.name] = "2026-01-05";
                break;
            case com::VType::Long:
                j[p.name] = 1;
                break;
            case com::VType::Boolean:
                j[p.name] = false;
                break;
            case com::VType::Recordset:
                // Null is a valid recordset argument, so methods that take one need no sample
                // records here.
                j[p.name] = nullptr;
                break;
        }
    }
    return j;
}

TEST(Arguments, MapEveryParameterTypeInSlotOrder) {
    const auto& m = docket("WorkCardRst");
    // The first name is in capitals to show that parameter names match without regard to case.
    // Seven members are given for eight parameters; the missing one is the in/out vstrErr, which
    // still gets its slot.
    Json j = wire::parseJson(
        R"({"VLNGOPTION": -1, "vdtmBegin": "2026-01-05", "vdtmEnd": "2026-01-31T18:30:00",
            "vstrShopID": "", "vstrCenterID": "C01", "vstrBillID": null, "vstrDB": "acct"})");
    std::vector<Variant> a = wire::argumentsFromJson(m, j);
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[0].kind(), Variant::Kind::I4);
    EXPECT_EQ(a[0].toInt32(), -1);
    // A date without a time means midnight of that day; the end date below keeps its time of
    // 18:30.
    EXPECT_EQ(*a[1].get<Date>(), day(2026, 1, 5));
    EXPECT_EQ(*a[2].get<Date>(), day(2026, 1, 31, 18, 30));
    EXPECT_EQ(*a[4].get<std::string>(), "C01");
    EXPECT_EQ(*a[5].get<std::string>(), "");  // a null string is the empty string
    EXPECT_EQ(*a[6].get<std::string>(), "acct");
    EXPECT_EQ(*a[7].get<std::string>(), "");  // vstrErr left out: starts empty

    const auto& more = docket("CenterQtyDiffRst");
    // Starts from valid arguments, where Booleans are false, so reading true from slot 3 proves
    // that the given value arrived.
    Json b = validArgs(more);
    b["vblnMore"] = true;
    EXPECT_EQ(*wire::argumentsFromJson(more, b)[3].get<bool>(), true);
}

TEST(Arguments, InOutParametersLeftOutStartEmptyFalseOrZero) {
    // Only two of six arguments are given. The omitted ones still fill their slots with a value of
    // the parameter's own type, "" for the text in slot 0 and 0 for the long in slot 1, and the
    // given name stays in slot 2.
    auto a = wire::argumentsFromJson(docket("ArtBaseInfo"),
                                     wire::parseJson(R"({"vstrDB": "acct", "vstrArtName": "x"})"));
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(*a[0].get<std::string>(), "");
    EXPECT_EQ(*a[1].get<int32_t>(), 0);
    EXPECT_EQ(*a[2].get<std::string>(), "x");
    auto b = wire::argumentsFromJson(docket("ProcPriceEditRight"),
                                     wire::parseJson(R"({"vstrDB": "acct"})"));
    EXPECT_EQ(*b[0].get<bool>(), false);
    EXPECT_EQ(*b[1].get<bool>(), false);
}

TEST(Arguments, TextFiltersLeftOutAreSwitchedOffAndOtherTextIsRequired) {
    // WkDailyQueryRst: six text filters that the empty string switches off
    auto a = wire::argumentsFromJson(
        docket("WkDailyQueryRst"),
        wire::parseJson(R"({"vdtmBegin": "2026-03-02", "vdtmEnd": "2026-03-02",
                            "vstrWorker": "E01", "vstrDB": "acct"})"));
    ASSERT_EQ(a.size(), 10u);
    // Slot 6 is skipped because it holds vstrWorker, the one filter that was given. Its value E01
    // is checked next, which also shows that the omitted slots before it don't shift it.
    for (size_t i : {2, 3, 4, 5, 7}) EXPECT_EQ(*a[i].get<std::string>(), "") << i;
    EXPECT_EQ(*a[6].get<std::string>(), "E01");
    struct Case {
        const char* method;
        const char* member;  // left out
        const char* message;
    } refused[] = {
        // the item code of the cost analysis is always applied, the empty code included
        {"CostAnalystRst", "vstrArtCode",
         "missing argument vstrArtCode (string) of CostAnalystRst"},
        {"WkDailyQueryRst", "vstrDB", "missing argument vstrDB (string) of WkDailyQueryRst"},
        {"WkDailyQueryRst", "vdtmBegin", "missing argument vdtmBegin (date) of WkDailyQueryRst"},
    };
    for (const auto& c : refused) {
        const auto& m = docket(c.method);
        Json j = validArgs(m);
        // validArgs has filled this member, so erasing it leaves exactly one thing missing for the
        // message to name.
        j.erase(c.member);
        std::string got = refusal([&] { wire::argumentsFromJson(m, j); });
        EXPECT_NE(got.find(c.message), std::string::npos) << c.method << " " << got;
    }
}

TEST(Arguments, RefusedWithTheParameterNamed) {
    // The limits are tested one step outside: 2147483648 and -2147483649 are the first whole
    // numbers a 32-bit long can't hold. 1e10 counts as a whole number out of range, while 1.5 is
    // refused as not whole. Dates need two-digit months and days and a T before the time, and
    // 2026-02-30 fails because there is no such day. Values are not converted between kinds: "1"
    // is no long, 1 is no Boolean and 5 is no string.
    struct Case {
        const char* method;
        const char* member;  // set to `value` (or removed when value is "-")
        const char* value;
        const char* message;
    } cases[] = {
        {"WorkCardRst", "vlngOption", "-", "missing argument vlngOption (long) of WorkCardRst"},
        {"WorkCardRst", "vstrDB", "-", "missing argument vstrDB (string) of WorkCardRst"},
        {"WorkCardRst", "vstrNope", "\"\"", "unknown argument \"vstrNope\" for WorkCardRst"},
        {"WorkCardRst", "VSTRDB", "\"other\"", "argument vstrDB is given twice"},
        {"WorkCardRst", "vlngOption", "\"1\"", "argument vlngOption takes a long"},
        {"WorkCardRst", "vlngOption", "1.5",
         "argument vlngOption takes a long (a whole "
         "number), not 1.5"},
        {"WorkCardRst", "vlngOption", "2147483648", "argument vlngOption is out of the range"},
        {"WorkCardRst", "vlngOption", "-2147483649", "argument vlngOption is out of the range"},
        {"WorkCardRst", "vlngOption", "1e10", "argument vlngOption is out of the range"},
        {"WorkCardRst", "vlngOption", "null", "argument vlngOption takes a long"},
        {"WorkCardRst", "vdtmBegin", "\"2026-02-30\"",
         "argument vdtmBegin: \"2026-02-30\" is not a valid date"},
        {"WorkCardRst", "vdtmBegin", "\"2026-1-5\"", "\"2026-1-5\" is not a valid date"},
        {"WorkCardRst", "vdtmEnd", "\"2026-01-05 10:00:00\"", "is not a valid date"},
        {"WorkCardRst", "vdtmEnd", "\"2026-01-05T25:00:00\"", "is not a valid date"},
        {"WorkCardRst", "vdtmBegin", "45000", "argument vdtmBegin takes a date"},
        {"WorkCardRst", "vstrCenterID", "5", "argument vstrCenterID takes a string, not a number"},
        {"WorkCardRst", "vstrCenterID", "true", "takes a string, not a Boolean"},
        {"WorkCardRst", "vstrCenterID", "[]", "takes a string, not an array"},
        {"CenterQtyDiffRst", "vblnMore", "1", "argument vblnMore takes true or false"},
        {"CenterQtyDiffRst", "vblnMore", "\"true\"", "argument vblnMore takes true or false"},
    };
    for (const auto& c : cases) {
        const auto& m = docket(c.method);
        Json j = validArgs(m);
        // The value is parsed as JSON text, so a string case carries its own quotes. VSTRDB is a
        // different key to the JSON object and is added beside vstrDB; only the matching of names
        // without regard to case reveals the two as one argument.
        if (std::string(c.value) == "-")
            j.erase(c.member);
        else
            j[c.member] = wire::parseJson(c.value);
        std::string got = refusal([&] { wire::argumentsFromJson(m, j); });
        EXPECT_NE(got.find(c.message), std::string::npos)
            << c.method << " " << c.member << "=" << c.value << " -> " << got;
    }
    // The arguments as a whole must be an object, since they are matched by name; an array is
    // refused even though it could have been read by position.
    EXPECT_NE(refusal([] {
                  wire::argumentsFromJson(docket("ShopRst"), Json::array());
              }).find("are a JSON object"),
              std::string::npos);
    Json rs = validArgs(docketE("EditWkPrice"));
    // Replaces the null from validArgs. An array is no shorthand for a recordset, not even an
    // empty one.
    rs["vrstDetail"] = Json::array();
    EXPECT_NE(refusal([&] {
                  wire::argumentsFromJson(docketE("EditWkPrice"), rs);
              }).find("argument vrstDetail takes a recordset object or null, not an array"),
              std::string::npos);
}

// Sends a recordset text through the full argument conversion of EditWkPrice, the other arguments
// being valid, and returns what slot 0 then holds. A refusal is left to pass to the caller, which
// the tests of bad texts rely on.
RecordsetPtr detail(const std::string& text) {
    Json j = validArgs(docketE("EditWkPrice"));
    j["vrstDetail"] = wire::parseJson(text);
    auto a = wire::argumentsFromJson(docketE("EditWkPrice"), j);
    return a[0].toRecordset();
}

TEST(RecordsetArgument, FieldsValuesAndTheRecordItStandsOn) {
    RecordsetPtr rs = detail(R"({
        "fields": [{"name": "ID", "type": 3}, {"name": "PayMode"}, {"name": "Price",
                   "type": 131, "size": 19}, {"name": "Memo"}, {"name": "Day", "type": 7},
                   {"name": "Amt", "type": 6}, {"name": "Rate"}, {"name": "Big"},
                   {"name": "Ok"}, {"name": "Any", "type": 12}],
        "rows": [[1, 0, 12.345, "甲", "2026-03-02", 37.5, 3, 1, true, "x"],
                 [2, null, 0.1, null, "2026-03-02T08:15:00", null, 2.5, 3000000000, false, 2.5],
                 [3, 1, 100, "c", null, 0, 1, 2, null, 7]],
        "position": 2})");
    ASSERT_TRUE(rs);
    // A field without "type" gets one from its values, and nulls have no say. PayMode holds 0 and
    // 1 and becomes 3; Rate holds 3, 2.5 and 1, and the one fraction makes the whole column 131;
    // Big holds 3000000000, too large for 32 bits, and becomes 20. Texts give 202 and Booleans 11.
    const int types[] = {3, 3, 131, 202, 7, 6, 131, 20, 11, 12};
    ASSERT_EQ(rs->fieldCount(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(rs->field(i).type, types[i]) << rs->field(i).name;
    EXPECT_EQ(rs->field(2).definedSize, 19);
    EXPECT_EQ(rs->recordCount(), 3);
    // The "position" in the text puts the recordset on record 2 before the method sees it, so the
    // values read from here to moveFirst() are those of the second row.
    EXPECT_EQ(rs->absolutePosition(), 2);  // standing on the second record
    EXPECT_EQ(rs->value("ID").toInt32(), 2);
    EXPECT_TRUE(rs->value("PayMode").isNull());
    EXPECT_EQ(rs->value("Price").get<Decimal>()->toString(), "0.1");
    EXPECT_EQ(*rs->value("Day").get<Date>(), day(2026, 3, 2, 8, 15));
    EXPECT_EQ(rs->value("Rate").get<Decimal>()->toString(), "2.5");
    EXPECT_EQ(*rs->value("Big").get<int64_t>(), 3000000000);
    // A field of type 12 has no common kind: the same column gives a Decimal here and a string in
    // the first record.
    EXPECT_EQ(rs->value("Any").get<Decimal>()->toString(), "2.5");
    rs->moveFirst();
    EXPECT_EQ(rs->value("Price").get<Decimal>()->toString(), "12.345");
    // A field of type 6 stores ten-thousandths, so 37.5 becomes 375000.
    EXPECT_EQ(rs->value("Amt").get<Currency>()->raw(), 375000);
    EXPECT_EQ(*rs->value("Memo").get<std::string>(), "甲");
    EXPECT_EQ(*rs->value("Ok").get<bool>(), true);
    EXPECT_EQ(*rs->value("Any").get<std::string>(), "x");
}

TEST(RecordsetArgument, PositionDefaultsToTheFirstRecordAndMayStandAtTheEnd) {
    // The outer braces are missing so that the calls below can append a "position" member before
    // closing the object.
    const char* two = R"("fields": [{"name": "ID"}], "rows": [[1], [2]])";
    auto first = detail(std::string("{") + two + "}");
    EXPECT_EQ(first->absolutePosition(), 1);
    // With two records, 3 is the place after the last one. It is the largest position allowed and
    // gives a recordset at its end with its records intact.
    auto end = detail(std::string("{") + two + ", \"position\": 3}");
    EXPECT_TRUE(end->eof());
    EXPECT_EQ(end->recordCount(), 2);
    // "rows" may be left out and then means no records. That is still a recordset, with its field,
    // unlike the null below, which gives no recordset at all.
    auto empty = detail(R"({"fields": [{"name": "ID", "type": 3}]})");
    EXPECT_TRUE(empty->eof());
    EXPECT_EQ(empty->recordCount(), 0);
    EXPECT_EQ(detail("null"), nullptr);
}

TEST(RecordsetArgument, RefusedWithTheFieldAndRowNamed) {
    // For one record the message says "from 1 to 2", because the place after the last record is
    // allowed: 0 and 3 are refused, 2 is not. Field and row numbers in the messages count from 1.
    // A stated type is checked against its own range, so 40000 fails for type 2, which ends at
    // 32767, and 3000000000 for type 3, which ends at 2147483647.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"rows": []})", "argument vrstDetail needs \"fields\""},
        {R"({"fields": [{"name": "ID"}], "rows": [[1]], "position": 0})",
         "\"position\" takes a record number from 1 to 2"},
        {R"({"fields": [{"name": "ID"}], "rows": [[1]], "position": 3})",
         "\"position\" takes a record number from 1 to 2"},
        {R"({"fields": [{"name": "ID"}], "rows": [[1]], "position": 1.5})",
         "\"position\" takes a record number"},
        {R"({"fields": [{"name": "A"}, {"name": "B"}], "rows": [[1, 2], [1]]})",
         "row 2 has 1 values for 2 fields"},
        {R"({"fields": [{"name": "A"}], "rows": [5]})", "row 1 is a number, not an array"},
        {R"({"fields": [{"name": "A"}], "rowz": []})", "unknown member \"rowz\""},
        {R"({"fields": [{"name": "A", "kind": 3}]})", "field 1 has an unknown member \"kind\""},
        {R"({"fields": [{"type": 3}]})", "field 1 needs a \"name\""},
        {R"({"fields": [{"name": ""}]})", "field 1 needs a \"name\""},
        {R"({"fields": [{"name": "ID"}, {"name": "id"}]})", "field \"id\" is given twice"},
        {R"({"fields": [{"name": "ID", "type": 99}]})", "\"type\" takes an ADO type number"},
        {R"({"fields": [{"name": "ID", "size": -1}]})", "\"size\" takes a whole number"},
        {R"({"fields": [{"name": "ID"}], "rows": [[1], ["a"]]})",
         "field \"ID\" mixes values of different kinds"},
        {R"({"fields": [{"name": "ID"}], "rows": [[{}]]})", "field \"ID\" holds an object"},
        {R"({"fields": [{"name": "ID", "type": 3}], "rows": [[1], ["x"]]})",
         "row 2, field \"ID\" takes a whole number, not a string"},
        {R"({"fields": [{"name": "ID", "type": 3}], "rows": [[1.5]]})",
         "row 1, field \"ID\" takes a whole number, not 1.5"},
        {R"({"fields": [{"name": "ID", "type": 3}], "rows": [[3000000000]]})",
         "field \"ID\" is out of the range of its type"},
        {R"({"fields": [{"name": "N", "type": 2}], "rows": [[40000]]})",
         "field \"N\" is out of the range of its type"},
        {R"({"fields": [{"name": "P", "type": 131}], "rows": [["1.5"]]})",
         "field \"P\" takes a number, not a string"},
        {R"({"fields": [{"name": "D", "type": 7}], "rows": [["2026-13-01"]]})",
         "field \"D\": \"2026-13-01\" is not a valid date"},
        {R"({"fields": [{"name": "B", "type": 11}], "rows": [[0]]})",
         "field \"B\" takes true or false, not a number"},
        {R"({"fields": [{"name": "S", "type": 202}], "rows": [[1]]})",
         "field \"S\" takes a string, not a number"},
        {R"({"fields": [{"name": "C", "type": 6}], "rows": [[1e30]]})",
         "field \"C\" is out of the range of a currency value"},
    };
    for (const auto& c : cases) {
        std::string got = refusal([&] { detail(c.text); });
        EXPECT_NE(got.find(c.message), std::string::npos) << c.text << " -> " << got;
        // rfind with a start of 0 can match only at the very beginning, so this demands that the
        // message opens with the argument's name, not merely that it contains it.
        EXPECT_EQ(got.rfind("argument vrstDetail", 0), 0u) << got;
    }
}

TEST(CallToJson, ResultAndEveryInOutArgumentByName) {
    const auto& m = docket("ArtBaseInfo");
    // Values in slot order, one for each parameter. "acct" is the value of vstrDB, which is passed
    // in only, and so it must not appear in the output, while the other five do under their names.
    std::vector<Variant> args{Variant("SH-100"), Variant(int32_t{1001}), Variant("传动轴"),
                              Variant("件"),     Variant("acct"),        Variant("")};
    EXPECT_EQ(wire::dumpJson(wire::callToJson(m, Variant(true), args)),
              "{\"result\":true,\"args\":{\"vstrArtCode\":\"SH-100\",\"vlngArtID\":1001,"
              "\"vstrArtName\":\"传动轴\",\"vstrMeasID\":\"件\",\"vstrErr\":\"\"}}");
    const auto& q = docket("ShopRst");
    // The method returned nothing and reported an error: the result is written as null instead of
    // being left out, and the error text travels in vstrErr.
    std::vector<Variant> qa{Variant("acct"), Variant("13-Type mismatch")};
    EXPECT_EQ(wire::dumpJson(wire::callToJson(q, Variant(), qa)),
              "{\"result\":null,\"args\":{\"vstrErr\":\"13-Type mismatch\"}}");
    const auto& r = docket("CheckRight");
    // The result is false while vblnRead is true, so mixing up the two would show.
    std::vector<Variant> ra{Variant(true), Variant("acct"), Variant("")};
    EXPECT_EQ(wire::dumpJson(wire::callToJson(r, Variant(false), ra)),
              "{\"result\":false,\"args\":{\"vblnRead\":true,\"vstrErr\":\"\"}}");
}

}  // namespace
}  // namespace sf::test
