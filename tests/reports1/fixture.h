#pragma once
// Small shop-floor fixtures for the report tests: each case inserts only the rows it needs, with
// every column it does not name left null, so that a missing row or a null value is the point
// of a case and never an accident of shared data.

#include <string>
#include <vector>

#include "platform/ado/decimal.h"
#include "support/account.h"

namespace sf::test::reports1 {

constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";

// An exact number from its text ("2.675").
Variant num(const char* text);
inline Variant null() {
    return Variant::null();
}

struct Line {  // MF_OrdDetail
    Variant billId{};
    Variant sortId = "1";
    Variant artId = 1;
    Variant qty = 100;
    Variant begDate = day(2024, 3, 1);
    Variant endDate = day(2024, 3, 31);
    Variant endFlag = 0;
    Variant serialNo = null();
    Variant memo = null();
    Variant inQty = null();
    Variant mateDesc = null();
    Variant procDesc = null();
};

struct Bill {  // SF_WkBill
    Variant id{};
    Variant billId{};
    Variant sortId = "1";
    Variant centerId = "C1";
    Variant procId = null();
    Variant procName = null();
    Variant beginDate = day(2024, 3, 1);
    Variant priority = null();
    Variant endFlag = 0;
    Variant qty = null();
    Variant endDate = null();
    Variant setupTime = null();
    Variant worktime = null();
    Variant memo = null();
    Variant arriveTime = null();
    Variant prevCenter = null();
    Variant nextCenter = null();
};

struct Daily {  // SF_WkDaily
    Variant id{};
    Variant date = day(2024, 3, 1);
    Variant centerId = "C1";
    Variant wkBillId = null();
    Variant worker = "A1";
    Variant payMode = 0;
    Variant qty = null();
    Variant useTime = null();
    Variant price = null();
    Variant makerName = null();
    Variant memo = null();
    Variant checker = null();
    Variant wsQty = null();
};

// Inserts rows into an account database through its own connection, outside the component.
class Rows {
  public:
    explicit Rows(Account& account) : a_(account) {}
    Rows& shop(const std::string& id, const std::string& name);
    Rows& center(const std::string& id, const std::string& name, Variant shopId = null());
    Rows& article(int32_t id, const std::string& code, const std::string& name,
                  Variant measId = "PCS");
    Rows& order(const std::string& billId, Variant shopId, Variant checker = "boss");
    Rows& line(const Line& l);
    Rows& bill(const Bill& b);
    Rows& daily(const Daily& d);

  private:
    Account& a_;
};

// The names of a recordset's fields in order.
std::vector<std::string> fieldNames(const RecordsetPtr& rs);

// A successful query call's recordset; a failed call fails the test with its error text.
RecordsetPtr rowsetOf(const CallResult& r);

}  // namespace sf::test::reports1
