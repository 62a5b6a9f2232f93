#pragma once
// Devices with community ports of the boot manager that the tool cannot
// install yet. Shown by the window only, as in development.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

struct Community {
    std::string id;  // code name, as fastboot reports the product
    std::string name;
    std::string soc;
    uint32_t ports = 0;
    bool operator==(const Community&) const = default;
};

struct CommunityFile {
    std::vector<Community> device;
};

// The community list carried in the program (TOML).
extern const std::string_view COMMUNITY_DEVICES;

// The entries of a community list text in text order; a failure is the TOML
// error display.
Result<std::vector<Community>> parse_community_list(std::string_view text);

// The entries that no catalogue device covers, in their order. A device
// covers an entry when its `id` or one of its fastboot products is the
// entry's id, byte for byte.
std::vector<Community> uncovered_community(const std::vector<Community>& list, const std::vector<Device>& devices);

// What the window shows: the carried list less what `devices` covers; empty
// when the text does not read (the window reports nothing).
std::vector<Community> community_for_window(const std::vector<Device>& devices);

}  // namespace velmo
