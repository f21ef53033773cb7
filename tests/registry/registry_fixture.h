#pragma once
// A registry file of the test's own: SF_DOCKET_REGISTRY points into a temporary directory and the
// event log is captured for the length of the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "registry/test_files.h"

namespace sf::registry::test {

// The outcome of opening a key and reading one value, as the component does it.
struct Read {
    LONG status = -1;
    uint32_t type = 0xFFFFFFFF;
    std::string data;
};

// Opens key below HKEY_LOCAL_MACHINE and reads name with a buffer of the value's size.
inline Read readValue(std::string_view key, std::string_view name) {
    Read r;
    HKEY hkey = nullptr;
    r.status = RegOpenKeyEx(hkeyLocalMachine(), std::string(key), 0, KEY_QUERY_VALUE, &hkey);
    if (r.status != ERROR_SUCCESS) return r;
    const UniqueKey owner(hkey);
    uint32_t size = 0;
    r.status = RegQueryValueEx(hkey, std::string(name), &r.type, nullptr, &size);
    if (r.status != ERROR_SUCCESS) return r;
    r.data.assign(size, '\0');
    r.status = RegQueryValueEx(hkey, std::string(name), &r.type,
                               reinterpret_cast<uint8_t*>(r.data.data()), &size);
    r.data.resize(size);
    return r;
}

inline LONG openStatus(std::string_view key) {
    HKEY hkey = nullptr;
    const LONG status =
        RegOpenKeyEx(hkeyLocalMachine(), std::string(key), 0, KEY_QUERY_VALUE, &hkey);
    if (status == ERROR_SUCCESS) RegCloseKey(hkey);
    return status;
}

class RegistryFileTest : public ::testing::Test {
  protected:
    sf::testing::TempDir dir_;
    std::string path_ = dir_.file("registry.reg");
    sf::testing::ScopedEnv env_{kRegistryPathVariable, path_};
    eventlog::CaptureScope eventLog_;

    void write(std::string_view text, mode_t mode = 0600) {
        sf::testing::writeFile(path_, text, mode);
    }
};

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

}  // namespace sf::registry::test
