// The recordset filter on arbitrary criteria over a small recordset: no crash, only a clear
// error for text it cannot read, and a pure equality finds the rows a scan finds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ado/recordset.h"
#include "platform/com/error.h"

using namespace sf::ado;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<Recordset> rs = [] {
        auto r = std::make_shared<Recordset>();
        r->appendField("ID", adVarWChar, 10);
        r->appendField("Qty", adNumeric);
        r->appendField("Day", adDBTimeStamp);
        r->open();
        const char* ids[] = {"A01", "a01", "B'2", "", "%_*"};
        int i = 0;
        for (const char* id : ids) {
            r->addNew();
            r->setValue("ID", Variant(id));
            r->setValue("Qty", i % 2 ? Variant(Decimal::fromInt(i)) : Variant::null());
            r->setValue("Day", Variant(Date::fromParts(2026, 1, 1 + i)));
            ++i;
        }
        return r;
    }();
    std::string criteria(reinterpret_cast<const char*>(data), size);
    try {
        rs->setFilter(criteria);
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) (void)rs->value("ID");
    } catch (const sf::com::ComError&) {
    }
    // the hashed equality agrees with the text form
    std::string quoted;
    for (char c : criteria) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    try {
        rs->setFilter({{"ID", Variant(criteria)}});
        int64_t hashed = rs->recordCount();
        rs->setFilter("ID = '" + quoted + "' OR ID = 'no such'");
        if (rs->recordCount() != hashed) __builtin_trap();
    } catch (const sf::com::ComError&) {
    }
    rs->clearFilter();
    return 0;
}
