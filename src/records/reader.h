/*
 * Each record type specialises `record_def` with fields made by `field`, which binds a member to
 * `read_value` for that member's type. `read_record` matches a table's entries by name, an array's
 * items by position, or a date-time as an empty table, while `read_value` turns scalars,
 * optionals, lists and string maps into C++ values and treats every other type as a nested record.
 * Reading stops at the first failure; the ReadError gains one key or index per level on its way
 * out, innermost first, which `display_toml_error` reverses. `read_toml_document` chains parsing,
 * reading and display.
 */
#pragma once
// One declarative reader for every record of the program. A record lists its
// fields once (name, kind, member); reading the table form, the array form,
// a date-time in a record's place and lists of records all follow from that.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "records/node.h"

namespace velmo {

// Only Required fields must appear in a table. In the array form every field except Defaulted ones
// needs an item, so Optional fields count as required there.
enum class FieldKind { Required, Defaulted, Optional };

template <class R>
struct FieldDef {
    const char* name;
    FieldKind kind;
    // Writes into its member of R only; a member never read keeps the value it had before, the
    // default when reading starts from `R{}`.
    std::function<std::optional<ReadError>(const Node&, R&)> read;
};

template <class R>
struct RecordDef {
    const char* name;  // "Device": errors say "struct Device"
    // When true, any key that no field names is an error; when false it is skipped silently.
    bool refuse_unknown;
    std::vector<FieldDef<R>> fields;
    // Array form: refuse values beyond the last field instead of leaving
    // them unread.
    bool refuse_extra_values = false;
};

// Each record type specialises this to return its field table.
template <class R>
const RecordDef<R>& record_def();

// The key a date-time shows when it stands where a record is expected.
inline constexpr const char* kDateTimeKey = "$__datetime";

namespace reader_detail {

std::string describe(const Node& n);
ReadError error_at(const Node& n, std::string message);
ReadError invalid_type(const Node& n, std::string_view expected);
std::string expected_keys(const std::vector<std::string>& names);

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// This is the noun that follows "expected" in messages. An optional uses its inner type's noun,
// and any other type is taken to be a record, so it needs a `record_def` specialisation.
template <class T>
std::string expecting() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (is_vector<T>::value) return "a sequence";
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) return "a map";
    else if constexpr (is_optional<T>::value) return expecting<typename T::value_type>();
    else return std::string("struct ") + record_def<T>().name;
}

}  // namespace reader_detail

// Declared ahead because `read_record` and `read_value` call each other for nested records.
template <class T>
std::optional<ReadError> read_value(const Node& n, T& out);

template <class R>
std::optional<ReadError> read_record(const Node& n, R& out) {
    using namespace reader_detail;
    const RecordDef<R>& def = record_def<R>();
    // Marks the fields a table has given, for the duplicate check and the missing-field check.
    std::vector<bool> set(def.fields.size(), false);
    auto find_field = [&](const std::string& key) -> int {
        for (size_t i = 0; i < def.fields.size(); ++i)
            if (key == def.fields[i].name) return static_cast<int>(i);
        return -1;
    };
    // Lists every field, so a record with fields `id` and `title` reports "unknown field `x`,
    // expected `id` or `title`".
    auto unknown = [&](const std::string& key, const Span& where) {
        std::vector<std::string> names;
        for (const auto& f : def.fields) names.push_back(f.name);
        ReadError e{fmt::format("unknown field `{}`, expected {}", key, expected_keys(names)), where, {}};
        return e;
    };
    auto finish_table = [&](const Node& table) -> std::optional<ReadError> {
        for (size_t i = 0; i < def.fields.size(); ++i) {
            if (!set[i] && def.fields[i].kind == FieldKind::Required)
                return error_at(table, fmt::format("missing field `{}`", def.fields[i].name));
        }
        return std::nullopt;
    };

    switch (n.kind) {
        case Node::Kind::Table: {
            // Entries come in document order, so of two entries with the same key, the second is
            // the one reported as a duplicate.
            for (const auto& entry : n.entries) {
                int i = find_field(entry.key);
                if (i < 0) {
                    if (def.refuse_unknown) return unknown(entry.key, entry.key_span.known() ? entry.key_span : n.span);
                    continue;
                }
                if (set[static_cast<size_t>(i)])
                    return ReadError{fmt::format("duplicate field `{}`", entry.key),
                                     entry.key_span.known() ? entry.key_span : n.span, {}};
                // The first failing field ends the read, with its key added to the path; members
                // read before it keep their new values.
                if (auto e = def.fields[static_cast<size_t>(i)].read(entry.value, out)) {
                    e->path.push_back(entry.key);
                    return e;
                }
                // Marked only after a successful read.
                set[static_cast<size_t>(i)] = true;
            }
            return finish_table(n);
        }
        case Node::Kind::DateTime: {
            // A date-time looks like a table holding one internal key.
            if (def.refuse_unknown) return unknown(kDateTimeKey, n.span);
            return finish_table(n);
        }
        case Node::Kind::Array: {
            // Items fill fields by position. For three fields whose third is Defaulted, two items
            // pass, while one item gives "invalid length 1, expected struct X with 3 elements".
            size_t count = def.fields.size();
            for (size_t i = 0; i < count; ++i) {
                if (i < n.items.size()) {
                    if (auto e = def.fields[i].read(n.items[i], out)) {
                        e->path.push_back(std::to_string(i));
                        return e;
                    }
                } else if (def.fields[i].kind != FieldKind::Defaulted) {
                    return error_at(n, fmt::format("invalid length {}, expected struct {} with {} element{}", i,
                                                   def.name, count, count == 1 ? "" : "s"));
                }
            }
            // Items beyond the fields are otherwise left unread. With two fields and four items,
            // the error points at the third item: "invalid length 4, expected struct X with at
            // most 2 elements".
            if (def.refuse_extra_values && n.items.size() > count)
                return error_at(n.items[count],
                                fmt::format("invalid length {}, expected struct {} with at most {} element{}",
                                            n.items.size(), def.name, count, count == 1 ? "" : "s"));
            return std::nullopt;
        }
        default:
            // Strings, numbers, booleans and null cannot stand for a record.
            return invalid_type(n, std::string("struct ") + def.name);
    }
}

template <class T>
std::optional<ReadError> read_value(const Node& n, T& out) {
    using namespace reader_detail;
    if constexpr (std::is_same_v<T, std::string>) {
        if (n.kind != Node::Kind::String) return invalid_type(n, expecting<T>());
        out = n.text;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (n.kind != Node::Kind::Boolean) return invalid_type(n, expecting<T>());
        out = n.boolean;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        if (n.kind != Node::Kind::Integer) return invalid_type(n, expecting<T>());
        // A big unsigned value is above i64's range, so it never fits here.
        if (n.big_unsigned) return error_at(n, fmt::format("invalid value: integer `{}`, expected i64", n.unsigned_value));
        out = n.integer;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>) {
        if (n.kind != Node::Kind::Integer) return invalid_type(n, expecting<T>());
        if (n.big_unsigned) {
            // Every big unsigned value fits u64, but any big unsigned value exceeds u32's maximum.
            if (n.unsigned_value > std::numeric_limits<T>::max())
                return error_at(n, fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_value,
                                               expecting<T>()));
            out = static_cast<T>(n.unsigned_value);
            return std::nullopt;
        }
        // The sign is checked first so the cast cannot wrap: -1 is refused, and 5000000000 is
        // refused for u32 because it is above 4294967295.
        if (n.integer < 0 || static_cast<uint64_t>(n.integer) > std::numeric_limits<T>::max())
            return error_at(n, fmt::format("invalid value: integer `{}`, expected {}", n.integer, expecting<T>()));
        out = static_cast<T>(n.integer);
        return std::nullopt;
    } else if constexpr (is_optional<T>::value) {
        // A null clears the optional; any other kind must read as the inner type.
        if (n.kind == Node::Kind::Null) {
            out.reset();
            return std::nullopt;
        }
        // The value is read into a temporary, so `out` keeps its old value when this fails.
        typename T::value_type v{};
        if (auto e = read_value(n, v)) return e;
        out = std::move(v);
        return std::nullopt;
    } else if constexpr (is_vector<T>::value) {
        if (n.kind != Node::Kind::Array) return invalid_type(n, expecting<T>());
        // The list is built apart and moved into `out` only once every item has been read; a
        // failing item adds its index to the path.
        T list;
        list.reserve(n.items.size());
        for (size_t i = 0; i < n.items.size(); ++i) {
            typename T::value_type v{};
            if (auto e = read_value(n.items[i], v)) {
                e->path.push_back(std::to_string(i));
                return e;
            }
            list.push_back(std::move(v));
        }
        out = std::move(list);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        if (n.kind != Node::Kind::Table) return invalid_type(n, expecting<T>());
        T map;
        for (const auto& entry : n.entries) {
            std::string v;
            if (auto e = read_value(entry.value, v)) {
                e->path.push_back(entry.key);
                return e;
            }
            // A repeated key overwrites the earlier one, so the last occurrence wins.
            map[entry.key] = std::move(v);
        }
        out = std::move(map);
        return std::nullopt;
    } else {
        // Every other type is read as a record through its `record_def`.
        return read_record(n, out);
    }
}

template <class R, class M>
FieldDef<R> field(const char* name, M R::*member, FieldKind kind) {
    // The captured member pointer fixes M, and M picks which branch of `read_value` reads the
    // field.
    return FieldDef<R>{name, kind, [member](const Node& n, R& r) { return read_value(n, r.*member); }};
}

// Reads a whole TOML document as record R; a failure is the error display.
template <class R>
Result<R> read_toml_document(std::string_view text) {
    // A parse failure is already the full error display.
    TRY_ASSIGN(Node root, parse_toml_document(text));
    // Value-initialised so that fields left unread hold their defaults.
    R out{};
    // The same text is passed so that the quoted line and the caret come from the document that
    // was read.
    if (auto e = read_record(root, out)) return fail(display_toml_error(*e, text));
    return out;
}

}  // namespace velmo
