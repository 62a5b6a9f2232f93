#pragma once
// A small device catalogue for the tests that need a devices.toml: one
// [[device]] table with every key the reader requires, where a test gives
// only the values it cares about:
//
//     device_toml({.id = "tiny", .fastboot_products = {"tinyp"}, .more = "[device.menu]\n"})
//
// Texts go inside double quotes as given (a TOML escape stays an escape);
// lists of texts become TOML arrays.
#include <string>
#include <vector>

namespace test_support {

struct DeviceToml {
    std::string id = "x";
    std::string name = "X";
    std::string soc = "S";
    std::vector<std::string> fastboot_products{};
    std::string root_partition = "p";
    std::string boot_image = "b";
    std::string root_image = "r";
    std::string default_os = "1";
    std::vector<std::string> os = {"1"};
    // TOML values as written. Empty leaves the key out, for a test that
    // writes [[device.repos]] tables or its own build line in `more`.
    std::string repos = "[]";
    std::string build = R"({ cwd = ".", cmd = ["true"] })";
    // Lines after these, as written: further keys, then sub-tables.
    std::string more{};
};

// The key lines alone, in the order above, then `more`.
std::string device_keys(const DeviceToml& device);
// "[[device]]\n" and the key lines.
std::string device_toml(const DeviceToml& device);

}  // namespace test_support
