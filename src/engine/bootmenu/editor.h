#pragma once
// Applies a device's boot-menu settings to the menu file of a payload image,
// held as toml++'s generic table. Keys the editor does not know stay exactly
// as they were found.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

// The build's own menu of a payload image, by one rule for the image being
// edited and for another build's alike: the image's menu file when it does
// not begin with the header line (the build's own, fresh or never edited),
// else the copy saved beside `image` when it was first edited ("Thiếu {}
// ({}); build lại payload" when that cannot be read). mtools reads
// `read_from`: the image itself, or the copy an edit works on.
struct BuildMenu {
    std::string text;
    bool from_image = false;  // read from the image: the copy to save beside it
};
Result<BuildMenu> build_menu_of(const std::string& image, const std::string& read_from);

// The whole document, or the TOML error display.
Result<toml::table> parse_menu_table(std::string_view text);

// The sub-table under `key`, created empty when absent; "[{}] không phải bảng"
// when the key holds another kind of value.
Result<toml::table*> table_entry(toml::table& table, std::string_view key);

// The elements of the top-level array `entry`, one per call, from `position`
// on (advanced past the one answered); nullptr at the end, or when `entry` is
// absent or not an array.
const toml::node* next_menu_entry(const toml::table& top, std::size_t& position);

// For each second system (not the image's own): a region in `block_slice` and
// an entry made from the other build's "xnu" entry.
Result<void> add_system_entries(const std::string& engine_dir, const Device& device,
                                const std::vector<MenuSystem>& systems, const std::string& image_os,
                                toml::table& table);

// Timeout, default, theme, extra entries, then renames, hides, icons and the
// title check against the theme.
Result<void> apply_menu(toml::table& table, const Menu& menu, const std::string& display_name);

// Words of `line` with each word of `extra` replacing every word of the same
// key (the part before the first "="), joined by single spaces.
std::string merge_arg_line(std::string_view line, std::string_view extra);

}  // namespace velmo
