/*
 * Builds the text of one TOML [[device]] table from a DeviceToml, writing text fields quoted and
 * lists as arrays; device_toml only adds the table header in front of device_keys.
 */
#include "device_toml.h"

namespace test_support {

namespace {

// Adds no escaping, so a TOML escape in the text stays an escape.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string array(const std::vector<std::string>& texts) {
    std::string out = "[";
    // For example, {"a","b"} gives ["a", "b"], and an empty list gives [].
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + quoted(texts[i]);
    return out + "]";
}

}  // namespace

std::string device_keys(const DeviceToml& d) {
    std::string out;
    out += "id = " + quoted(d.id) + "\n";
    out += "name = " + quoted(d.name) + "\n";
    out += "soc = " + quoted(d.soc) + "\n";
    out += "fastboot_products = " + array(d.fastboot_products) + "\n";
    out += "root_partition = " + quoted(d.root_partition) + "\n";
    out += "boot_image = " + quoted(d.boot_image) + "\n";
    out += "root_image = " + quoted(d.root_image) + "\n";
    out += "default_os = " + quoted(d.default_os) + "\n";
    out += "os = " + array(d.os) + "\n";
    // repos and build are written raw as TOML values; an empty one leaves its key out.
    if (!d.repos.empty()) out += "repos = " + d.repos + "\n";
    if (!d.build.empty()) out += "build = " + d.build + "\n";
    // The text in more follows a line that ends in a newline, and it is appended unchanged.
    return out + d.more;
}

std::string device_toml(const DeviceToml& d) { return "[[device]]\n" + device_keys(d); }

}  // namespace test_support
