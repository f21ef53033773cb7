// The OLE DB connection-string parser on arbitrary text: no crash, and every value it returns
// comes back unchanged through quoting and a second parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ado/connection.h"
#include "platform/com/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto kv = sf::ado::parseConnectionString(text);
        for (const auto& [key, value] : kv) {
            std::string again = "K=" + sf::ado::quoteConnectionValue(value);
            if (sf::ado::parseConnectionString(again)["k"] != value) __builtin_trap();
        }
    } catch (const sf::com::ComError&) {
        // malformed text is refused with an error: that is the expected answer
    }
    return 0;
}
