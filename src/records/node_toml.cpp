#include <algorithm>
#include <optional>
#include <utility>
#include <vector>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "platform/text.h"
#include "records/node.h"

namespace velmo {

namespace {

Span span_of(const toml::source_region& r) {
    Span s;
    s.begin = {static_cast<int>(r.begin.line), static_cast<int>(r.begin.column)};
    s.end = {static_cast<int>(r.end.line), static_cast<int>(r.end.column)};
    return s;
}

// Thrown inside this file only: a value nested deeper than the readers go.
struct TooDeep {
    Span span;
};

// The most characters of a source line an error display quotes.
constexpr size_t kQuotedLineWidth = 100;

// Characters [from, to) of a UTF-8 line, counted as the columns are.
std::string_view chars_of(std::string_view line, size_t from, size_t to) {
    size_t at = 0, begin = line.size(), end = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (at == from) begin = i;
        if (at == to) {
            end = i;
            break;
        }
        ++at;
    }
    return line.substr(std::min(begin, end), end - std::min(begin, end));
}

std::string too_deep_message() { return fmt::format("nested more than {} levels deep", kMaxTomlDepth); }

// A first look at the text before the parser builds its tree, whose own
// building and freeing recurse once per level: a header or dotted key of
// thousands of parts would exhaust the stack there. It counts the levels
// that keys, headers and inline arrays and tables open, missing only those
// that arrays of tables add between the parts of a header, so what passes
// is at most about twice the limit deep and `convert` below draws the exact
// line. What it cannot follow it leaves to the parser, which reports it.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : t_(text) {}

    // The first part beyond the limit: byte offset and length.
    std::optional<std::pair<size_t, size_t>> run() {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        int header = 0;
        for (;;) {
            skip_gaps();
            if (i_ >= t_.size()) return std::nullopt;
            if (take('[')) {
                const bool many = take('[');
                if (!key(0, many ? 1 : 0, header)) return verdict_;
                skip_spaces();
                if (!take(']') || (many && !take(']'))) return std::nullopt;
            } else {
                int depth = 0;
                if (!key(header, 0, depth)) return verdict_;
                skip_spaces();
                if (!take('=') || !value(depth)) return verdict_;
            }
            skip_spaces();
            if (at('#')) skip_comment();
            if (i_ < t_.size() && !at('\n') && !at('\r')) return std::nullopt;
        }
    }

private:
    struct Frame {
        bool table;  // an inline table, else an array
        int depth;   // the container's own level
    };

    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }
    void skip_spaces() {
        while (at(' ') || at('\t')) ++i_;
    }
    void skip_comment() {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
    }
    // Blanks, line ends and comments.
    void skip_gaps() {
        for (;;) {
            skip_spaces();
            if (at('#')) skip_comment();
            if (!at('\n') && !at('\r')) return;
            ++i_;
        }
    }

    bool too_deep(size_t start, size_t length) {
        verdict_ = std::make_pair(start, length);
        return false;
    }

    // At a quote: past the string; false when it does not end.
    bool skip_string() {
        const char q = t_[i_];
        const bool basic = q == '"';
        if (t_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
            i_ += 3;
            while (i_ < t_.size()) {
                if (basic && t_[i_] == '\\') {
                    i_ += 2;
                } else if (t_[i_] == q) {
                    // Up to two quotes before the closing three belong to the text.
                    size_t run = 0;
                    while (at(q) && run < 5) ++i_, ++run;
                    if (run >= 3) return true;
                } else {
                    ++i_;
                }
            }
            return false;
        }
        ++i_;
        while (i_ < t_.size() && t_[i_] != '\n') {
            if (basic && t_[i_] == '\\') {
                i_ += 2;
                continue;
            }
            if (t_[i_++] == q) return true;
        }
        return false;
    }

    // A dotted key whose first part stands at level base + 1, followed by
    // `extra` levels (the element of an array of tables); `depth` becomes
    // the level of what it names.
    bool key(int base, int extra, int& depth) {
        depth = base;
        for (;;) {
            skip_spaces();
            const size_t start = i_;
            if (at('"') || at('\'')) {
                if (!skip_string()) return false;
            } else {
                while (i_ < t_.size() && std::string_view(" \t.=[]{},#\"'\r\n").find(t_[i_]) == std::string_view::npos)
                    ++i_;
                if (i_ == start) return false;
            }
            if (++depth > kMaxTomlDepth) return too_deep(start, i_ - start);
            skip_spaces();
            if (!take('.')) break;
        }
        depth += extra;
        if (depth > kMaxTomlDepth) return too_deep(i_ - 1, 1);
        return true;
    }

    // One value at level `depth`, its inline arrays and tables included,
    // walked with a stack of its own.
    bool value(int depth) {
        std::vector<Frame> open;
        for (;;) {
            skip_spaces();
            if (i_ >= t_.size()) return false;
            const char c = t_[i_];
            if (c == '[' || c == '{') {
                if (depth > kMaxTomlDepth) return too_deep(i_, 1);
                ++i_;
                skip_gaps();
                if (!take(c == '[' ? ']' : '}')) {
                    open.push_back(Frame{c == '{', depth});
                    if (c == '[') {
                        ++depth;
                    } else {
                        if (!key(depth, 0, depth)) return false;
                        skip_spaces();
                        if (!take('=')) return false;
                    }
                    continue;
                }
            } else if (c == '"' || c == '\'') {
                if (!skip_string()) return false;
            } else {
                const size_t start = i_;
                while (i_ < t_.size() && std::string_view(",]}#\r\n").find(t_[i_]) == std::string_view::npos) ++i_;
                if (i_ == start) return false;
            }
            // After a value: the next one of its container, or the container's end.
            for (;;) {
                if (open.empty()) return true;
                skip_gaps();
                const Frame f = open.back();
                if (take(f.table ? '}' : ']')) {
                    open.pop_back();
                    continue;
                }
                if (!take(',')) return false;
                skip_gaps();
                if (!f.table && take(']')) {  // a trailing comma
                    open.pop_back();
                    continue;
                }
                if (f.table) {
                    if (!key(f.depth, 0, depth)) return false;
                    skip_spaces();
                    if (!take('=')) return false;
                } else {
                    depth = f.depth + 1;
                }
                break;
            }
        }
    }

    std::string_view t_;
    size_t i_ = 0;
    std::optional<std::pair<size_t, size_t>> verdict_;
};

Node convert(const toml::node& n, int depth) {
    Node out;
    out.span = span_of(n.source());
    if (depth > kMaxTomlDepth) throw TooDeep{out.span};
    switch (n.type()) {
        case toml::node_type::table: {
            out.kind = Node::Kind::Table;
            const auto& t = *n.as_table();
            for (const auto& [k, v] : t) {
                out.entries.push_back({std::string(k.str()), span_of(k.source()), convert(v, depth + 1)});
            }
            // The document model keeps keys sorted; the readers want them in
            // the order they were written.
            std::stable_sort(out.entries.begin(), out.entries.end(), [](const Node::Entry& a, const Node::Entry& b) {
                const auto& pa = a.key_span.begin;
                const auto& pb = b.key_span.begin;
                if (pa.line != pb.line) return pa.line < pb.line;
                return pa.column < pb.column;
            });
            break;
        }
        case toml::node_type::array: {
            out.kind = Node::Kind::Array;
            for (const auto& v : *n.as_array()) out.items.push_back(convert(v, depth + 1));
            break;
        }
        case toml::node_type::string:
            out.kind = Node::Kind::String;
            out.text = n.as_string()->get();
            break;
        case toml::node_type::integer:
            out.kind = Node::Kind::Integer;
            out.integer = n.as_integer()->get();
            break;
        case toml::node_type::floating_point:
            out.kind = Node::Kind::Float;
            out.number = n.as_floating_point()->get();
            out.text = fmt::format("{}", out.number);
            break;
        case toml::node_type::boolean:
            out.kind = Node::Kind::Boolean;
            out.boolean = n.as_boolean()->get();
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: {
            out.kind = Node::Kind::DateTime;
            std::ostringstream os;
            n.visit([&](auto&& v) {
                if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> ||
                              toml::is_date_time<decltype(v)>)
                    os << v.get();
            });
            out.text = os.str();
            break;
        }
        default:
            out.kind = Node::Kind::Null;
            break;
    }
    return out;
}

// The reader words a repeated key its own way; say it as users of this
// program read it everywhere else.
std::string reword_parse_error(std::string_view desc) {
    static const std::regex redefine("cannot redefine existing [a-z\\-]+ '([^']*)'");
    std::string d(desc);
    std::smatch m;
    if (std::regex_search(d, m, redefine)) return fmt::format("duplicate key: `{}`", m[1].str());
    return d;
}

}  // namespace

TextPos LineCounter::at(size_t offset) {
    if (offset < offset_) *this = LineCounter(text_);
    for (; offset_ < offset && offset_ < text_.size(); ++offset_) {
        const unsigned char c = static_cast<unsigned char>(text_[offset_]);
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++pos_.column;
        }
    }
    return pos_;
}

Result<void> check_toml_nesting(std::string_view text) {
    auto deep = NestingScan(text).run();
    if (!deep) return ok();
    ReadError err;
    err.message = too_deep_message();
    LineCounter lines(text);
    err.span.begin = lines.at(deep->first);
    err.span.end = lines.at(deep->first + deep->second);
    return fail(display_toml_error(err, text));
}

Result<Node> parse_toml_document(std::string_view text) {
    TRY_VOID(check_toml_nesting(text));
    try {
        toml::table root = toml::parse(text);
        Node n = convert(root, 0);
        n.span = Span{{1, 1}, {1, 2}};
        return n;
    } catch (const TooDeep& deep) {
        ReadError err;
        err.message = too_deep_message();
        err.span = deep.span;
        return fail(display_toml_error(err, text));
    } catch (const toml::parse_error& e) {
        ReadError err;
        err.message = reword_parse_error(e.description());
        err.span = span_of(e.source());
        err.span.end = err.span.begin;
        return fail(display_toml_error(err, text));
    }
}

std::string display_toml_error(const ReadError& err, std::string_view source) {
    std::vector<std::string> path(err.path.rbegin(), err.path.rend());
    if (!err.span.known()) {
        if (path.empty()) return err.message;
        return fmt::format("{}\nin `{}`", err.message, join(path, "."));
    }
    int line_no = err.span.begin.line;
    int col = std::max(1, err.span.begin.column);
    std::vector<std::string_view> lines = split_lines(source);
    std::string_view line = (line_no >= 1 && static_cast<size_t>(line_no) <= lines.size())
                                ? lines[static_cast<size_t>(line_no - 1)]
                                : std::string_view();
    size_t width = char_count(line);
    size_t start = static_cast<size_t>(col - 1);
    size_t marks = 1;
    if (err.span.end.line == line_no && err.span.end.column > col) {
        marks = static_cast<size_t>(err.span.end.column - col);
    } else if (err.span.end.line > line_no && width > start) {
        marks = width - start;
    }
    if (start < width && start + marks > width) marks = std::max<size_t>(1, width - start);
    // A line of thousands of characters (a header nested thousands deep) is
    // shown as a window around the caret, cut with "…" on the sides it
    // leaves out; the caret keeps its place under its column.
    std::string shown(line);
    size_t pad = start;
    if (width > kQuotedLineWidth) {
        size_t from = start > kQuotedLineWidth / 3 ? start - kQuotedLineWidth / 3 : 0;
        from = std::min(from, width - kQuotedLineWidth);
        const size_t to = from + kQuotedLineWidth;
        shown = (from > 0 ? "…" : "") + std::string(chars_of(line, from, to)) + (to < width ? "…" : "");
        pad = start - from + (from > 0 ? 1 : 0);
        if (start < to) marks = std::min(marks, to - start);
    }
    std::string gutter(fmt::format("{}", line_no).size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", line_no, col, gutter,
                       line_no, shown, gutter, std::string(pad, ' '), std::string(marks, '^'), err.message);
}

}  // namespace velmo
