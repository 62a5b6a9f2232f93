#pragma once
// Boot-menu settings of a device or of a --menu file.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct Extra {
    std::string from;
    std::string id;
    std::string title;
    std::string args;
    std::optional<std::string> confirm;
    std::optional<std::string> action;
    bool operator==(const Extra&) const = default;
};

struct MenuSystem {
    std::string id;
    std::string title;
    std::string os;
    std::string partition;
    int64_t offset = 0;
    std::optional<std::string> after;
    bool operator==(const MenuSystem&) const = default;
};

struct Menu {
    std::optional<int64_t> timeout;
    std::optional<std::string> default_;  // key `default`
    std::optional<std::string> theme;
    std::map<std::string, std::string> rename;
    std::vector<std::string> hide;
    std::map<std::string, std::string> icon;
    std::vector<Extra> extra;
    std::vector<MenuSystem> system;
    bool operator==(const Menu&) const = default;
};

// A whole menu settings document; failure is the TOML error display.
Result<Menu> parse_menu_file(std::string_view text);

}  // namespace velmo
