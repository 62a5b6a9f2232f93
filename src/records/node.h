#pragma once
// A parsed document as the record readers see it: tables keep their keys in
// document order and every value knows where it stood in the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct TextPos {
    int line = 0;  // from 1; 0 when unknown
    int column = 0;
};

// Line and column (from 1, columns in characters) of byte offsets into one
// text, asked for mostly in increasing order: each call counts on from the
// last offset, and starts again from the top for an earlier one.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    TextPos at(size_t offset);

private:
    std::string_view text_;
    size_t offset_ = 0;
    TextPos pos_{1, 1};
};

struct Span {
    TextPos begin;
    TextPos end;
    bool known() const { return begin.line > 0; }
};

struct NodeEntry;

struct Node {
    enum class Kind { String, Integer, Float, Boolean, DateTime, Array, Table, Null };
    Kind kind = Kind::Table;
    std::string text;        // String value; DateTime and Float as written back
    int64_t integer = 0;
    bool big_unsigned = false;  // JSON integer above i64's range, held in `unsigned_value`
    uint64_t unsigned_value = 0;
    double number = 0;
    bool boolean = false;
    using Entry = NodeEntry;
    std::vector<NodeEntry> entries;  // Table, in document order (JSON keeps repeats)
    std::vector<Node> items;     // Array
    Span span;
};

struct NodeEntry {
    std::string key;
    Span key_span;
    Node value;
};

// How deep a document may nest tables and arrays (the TOML parser's own
// bound for inline values): deeper ones are refused before they are built,
// so neither parsing nor freeing them can exhaust the stack.
inline constexpr int kMaxTomlDepth = 256;

// Parses TOML text. A failure is the whole error display, ready to label.
Result<Node> parse_toml_document(std::string_view text);
// The nesting check alone, for callers that parse the text themselves; a
// failure is the error display.
Result<void> check_toml_nesting(std::string_view text);

// One failure met while reading records out of a document.
struct ReadError {
    std::string message;
    Span span;
    std::vector<std::string> path;  // innermost first while it travels outward
};

// "TOML parse error at line {}, column {}", the source line with a bar, the
// "^" marks, then the message; without a position the key path instead.
std::string display_toml_error(const ReadError& err, std::string_view source);

}  // namespace velmo
