#include <algorithm>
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

Node convert(const toml::node& n) {
    Node out;
    out.span = span_of(n.source());
    switch (n.type()) {
        case toml::node_type::table: {
            out.kind = Node::Kind::Table;
            const auto& t = *n.as_table();
            for (const auto& [k, v] : t) {
                out.entries.push_back({std::string(k.str()), span_of(k.source()), convert(v)});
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
            for (const auto& v : *n.as_array()) out.items.push_back(convert(v));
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

Result<Node> parse_toml_document(std::string_view text) {
    try {
        toml::table root = toml::parse(text);
        Node n = convert(root);
        n.span = Span{{1, 1}, {1, 2}};
        return n;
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
    std::string gutter(fmt::format("{}", line_no).size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", line_no, col, gutter,
                       line_no, line, gutter, std::string(start, ' '), std::string(marks, '^'), err.message);
}

}  // namespace velmo
