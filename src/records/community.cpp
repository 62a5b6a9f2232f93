/*
 * Reads the community list carried in the program and keeps only the entries that the device
 * catalogue does not already cover. The text is read by the record reader into a CommunityFile,
 * whose `device` array holds Community records. uncovered_community then filters that list against
 * the devices. community_for_window joins the two steps for the window and drops any reading
 * error.
 */
#include "records/community.h"

#include <algorithm>

#include "assets/assets.h"
#include "records/reader.h"

namespace velmo {

// Only `id` and `name` are Required; `soc` and `ports` are Defaulted, and their members start as
// an empty text and 0.
template <>
const RecordDef<Community>& record_def<Community>() {
    using K = FieldKind;
    static const RecordDef<Community> def{"Community", false,
                                          {
                                              field("id", &Community::id, K::Required),
                                              field("name", &Community::name, K::Required),
                                              field("soc", &Community::soc, K::Defaulted),
                                              field("ports", &Community::ports, K::Defaulted),
                                          }};
    return def;
}

// The wrapper has a single key, so the list must sit under `device` at the top level of the text.
template <>
const RecordDef<CommunityFile>& record_def<CommunityFile>() {
    static const RecordDef<CommunityFile> def{
        "CommunityFile", false, {field("device", &CommunityFile::device, FieldKind::Required)}};
    return def;
}

// The carried index is constant data, ready before any initialiser runs;
// other files must still not read this from their own static initialisers.
const std::string_view COMMUNITY_DEVICES = embedded_file_or_empty("community.toml");

Result<std::vector<Community>> parse_community_list(std::string_view text) {
    TRY_ASSIGN(CommunityFile file, read_toml_document<CommunityFile>(text));
    return std::move(file.device);
}

// Each entry is checked against every device and each device's fastboot products, so the cost
// grows with the list length times all products. For example, an entry `x` is dropped when a
// device has id `y` but lists `x` among its fastboot products.
std::vector<Community> uncovered_community(const std::vector<Community>& list, const std::vector<Device>& devices) {
    auto covered = [&](const Community& c) {
        return std::any_of(devices.begin(), devices.end(), [&](const Device& d) {
            return d.id == c.id || std::find(d.fastboot_products.begin(), d.fastboot_products.end(), c.id) !=
                                       d.fastboot_products.end();
        });
    };
    std::vector<Community> out;
    for (const auto& c : list)
        if (!covered(c)) out.push_back(c);
    return out;
}

std::vector<Community> community_for_window(const std::vector<Device>& devices) {
    // The carried text is parsed anew on each call; a failed read returns an empty list rather
    // than an error.
    auto list = parse_community_list(COMMUNITY_DEVICES);
    if (!list) return {};
    return uncovered_community(*list, devices);
}

}  // namespace velmo
