#pragma once
// The device catalogue: which phones the tool knows and how to build,
// install and boot for each.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/menu.h"

namespace velmo {

struct Repo {
    std::string name;
    std::string url;
    std::optional<std::string> rev;
    bool operator==(const Repo&) const = default;
};

struct Step {
    std::string cwd;
    std::vector<std::string> cmd;
    bool operator==(const Step&) const = default;
};

struct Version {
    std::string version;
    std::string date;
    std::vector<std::string> changes;
    bool operator==(const Version&) const = default;
};

using TextMap = std::map<std::string, std::string>;

struct Device {
    std::string id;
    std::string name;
    std::string soc;
    std::string docs;
    std::string image;
    std::string status;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
    TextMap os_names;
    std::vector<std::string> fastboot_products;
    std::string root_partition;
    TextMap root_partitions;
    std::string boot_image;
    std::string root_image;
    std::string default_os;
    std::vector<std::string> os;
    std::optional<std::string> seed_env;
    std::optional<std::string> ipsw_env;
    TextMap env;
    TextMap ipsw;
    std::vector<std::string> host_tools;
    std::string install_hint;
    std::vector<std::string> first_install_args;
    std::string first_install_note;
    std::vector<Repo> repos;
    std::vector<Step> prepare;
    Step build;
    std::optional<Step> build_root;
    std::optional<Step> bootimg;
    std::optional<Step> logs;
    std::optional<Menu> menu;
    bool operator==(const Device&) const = default;
};

// The name the device's `os_names` gives system `os`, if it gives one. The
// one look-up: each view says what it shows without one.
std::optional<std::string> os_display_name(const Device& device, const std::string& os);

// The catalogue text carried in the program.
std::string_view builtin_catalog();
inline constexpr const char* kBuiltinCatalogLabel = "devices.toml gắn sẵn";

// The devices in document order, or "{label} lỗi: {display}".
Result<std::vector<Device>> parse_device_catalog(std::string_view text, std::string_view label);

}  // namespace velmo
