/*
 * Builds the shared wording of reader errors: what a value is (its kind, and its contents for
 * scalars), the `invalid type: X, expected Y` message pinned to the value's span, and the list of
 * keys a record accepts.
 */
#include "records/reader.h"

namespace velmo::reader_detail {

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::String: return fmt::format("string \"{}\"", n.text);
        case Node::Kind::Integer:
            // Integers above the i64 range live in `unsigned_value`, so that field is printed
            // instead of `integer`.
            return n.big_unsigned ? fmt::format("integer `{}`", n.unsigned_value) : fmt::format("integer `{}`", n.integer);
        case Node::Kind::Float: return fmt::format("floating point `{}`", n.text);
        case Node::Kind::Boolean: return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
        case Node::Kind::DateTime: return fmt::format("datetime `{}`", n.text);
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Table: return "map";
        case Node::Kind::Null: return "null";
    }
    // Reached only for a `kind` outside the listed enumerators.
    return "value";
}

ReadError error_at(const Node& n, std::string message) { return ReadError{std::move(message), n.span, {}}; }

ReadError invalid_type(const Node& n, std::string_view expected) {
    return error_at(n, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

// Two names give "`id` or `title`"; three give "one of `id`, `title`, `os`"; none gives "nothing".
std::string expected_keys(const std::vector<std::string>& names) {
    if (names.empty()) return "nothing";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

}  // namespace velmo::reader_detail
