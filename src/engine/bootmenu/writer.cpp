#include "engine/bootmenu/writer.h"

#include <sstream>

namespace velmo {

namespace {

// Strings always in the escaped double-quoted form: toml++'s multi-line form
// drops a leading newline (TOML trims the one after the opening quotes), and
// without it toml++ may put a raw newline into a literal string.
constexpr toml::format_flags kValueFlags =
    toml::toml_formatter::default_flags &
    ~(toml::format_flags::allow_multi_line_strings | toml::format_flags::allow_literal_strings);

bool is_array_of_tables(const toml::node& n) {
    const toml::array* a = n.as_array();
    return a && !a->empty() && a->is_array_of_tables();
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string section_path(const std::string& path, std::string_view key) {
    return path.empty() ? toml_key_text(key) : path + "." + toml_key_text(key);
}

}  // namespace

std::string toml_value_text(const toml::node& value) {
    // Arrays and inline tables are laid out here: toml++ writes some keys of
    // inline tables bare that TOML requires quoted (a tab, a single quote).
    if (const toml::array* a = value.as_array()) {
        if (a->empty()) return "[]";
        std::string out = "[ ";
        bool first = true;
        for (const auto& element : *a) {
            if (!first) out += ", ";
            first = false;
            out += toml_value_text(element);
        }
        return out + " ]";
    }
    if (const toml::table* t = value.as_table()) {
        if (t->empty()) return "{}";
        std::string out = "{ ";
        bool first = true;
        for (const auto& [key, element] : *t) {
            if (!first) out += ", ";
            first = false;
            out += toml_key_text(key.str());
            out += " = ";
            out += toml_value_text(element);
        }
        return out + " }";
    }
    std::ostringstream os;
    value.visit([&](const auto& v) { os << toml::toml_formatter{v, kValueFlags}; });
    return os.str();
}

std::string toml_key_text(std::string_view key) {
    if (is_bare_key(key)) return std::string(key);
    return toml_value_text(toml::value<std::string>(std::string(key)));
}

void write_table(const toml::table& table, const std::string& path, std::string& out) {
    // toml++ keeps a table's keys in ascending byte order already.
    for (const auto& [key, value] : table) {
        if (value.is_table() || is_array_of_tables(value)) continue;
        out += toml_key_text(key.str());
        out += " = ";
        out += toml_value_text(value);
        out += '\n';
    }
    for (const auto& [key, value] : table) {
        if (const toml::table* sub = value.as_table()) {
            std::string p = section_path(path, key.str());
            out += "[" + p + "]\n";
            write_table(*sub, p, out);
        } else if (is_array_of_tables(value)) {
            std::string p = section_path(path, key.str());
            for (const auto& element : *value.as_array()) {
                out += "[[" + p + "]]\n";
                write_table(*element.as_table(), p, out);
            }
        }
    }
}

std::string menu_to_text(const toml::table& table) {
    std::string out(kMenuHeader);
    out += '\n';
    write_table(table, "", out);
    return out;
}

}  // namespace velmo
