#pragma once
// Our own layout of the boot-menu file: a header line that marks the file as
// ours, then every table in a fixed, sorted form. Single values are rendered
// by toml++.
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace velmo {

// A menu file that begins with this was written by us before.
inline constexpr std::string_view kMenuHeader = "# velmo boot-menu";

std::string menu_to_text(const toml::table& table);
// Appends the table's plain keys, then its sub-sections, under `path`
// (empty for the top level).
void write_table(const toml::table& table, const std::string& path, std::string& out);
std::string toml_key_text(std::string_view key);
// One value as it would follow "key = " in a document; arrays and tables
// inline, on one line.
std::string toml_value_text(const toml::node& value);

}  // namespace velmo
