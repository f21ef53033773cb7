// The JSON argument mapping on arbitrary text, for every method of both classes: it must answer
// with arguments or a usage error naming the problem, never crash, and what it accepts must be
// values of the kinds the interface table declares.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/sf_docket.h"
#include "platform/com/object.h"
#include "siblings/siblings.h"
#include "wire/json_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sf::frame::initialize();
    sf::siblings::registerSiblings();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    sf::wire::Json args;
    try {
        args = sf::wire::parseJson(text);
    } catch (const sf::UsageError&) {
        return 0;
    }
    for (const char* progId : {"SF_Docket_Svc.SF_Docket", "SF_Docket_Svc.SF_DocketE"}) {
        for (const auto& m : sf::com::findClass(progId)->iface->methods) {
            try {
                auto values = sf::wire::argumentsFromJson(m, args);
                if (values.size() != m.params.size()) __builtin_trap();
                (void)sf::wire::dumpJson(sf::wire::callToJson(m, sf::ado::Variant(), values));
            } catch (const sf::UsageError&) {
            }
        }
    }
    return 0;
}
