#include "records/catalog.h"

#include <cstddef>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/reader.h"

namespace velmo {

template <>
const RecordDef<CatalogEntry>& record_def<CatalogEntry>() {
    using K = FieldKind;
    // `image` is defaulted rather than optional: an array form may end
    // before it, and its empty value is "no picture" anyway.
    static const RecordDef<CatalogEntry> def{"CatalogEntry",
                                             false,
                                             {
                                                 field("name", &CatalogEntry::name, K::Defaulted),
                                                 field("soc", &CatalogEntry::soc, K::Defaulted),
                                                 field("image", &CatalogEntry::image, K::Defaulted),
                                                 field("custom", &CatalogEntry::custom, K::Defaulted),
                                                 field("status", &CatalogEntry::status, K::Defaulted),
                                                 field("systems", &CatalogEntry::systems, K::Defaulted),
                                                 field("features", &CatalogEntry::features, K::Defaulted),
                                             },
                                             true};
    return def;
}

namespace {

// Walks the text for the JSON lexer and remembers how far it has read: the
// SAX events carry no positions of their own.
class TrackedIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
    reference operator*() const { return *p_; }
    TrackedIterator& operator++() {
        *furthest_ = ++p_;
        return *this;
    }
    TrackedIterator operator++(int) {
        TrackedIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackedIterator& o) const { return p_ == o.p_; }
    bool operator!=(const TrackedIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char** furthest_;
};

std::string with_position(std::string_view message, TextPos pos) {
    return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

// The library's own wording without its exception tag and position, which
// are given again in our form.
std::string library_message(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.rfind("parse error", 0) == 0) {
        size_t colon = what.find(": ");
        if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return std::string(what);
}

// Turns SAX events into one Node tree per entry and reads each entry with
// the record reader as soon as it closes, so only one entry is held at a time.
class CatalogBuilder {
public:
    using json = nlohmann::json;

    CatalogBuilder(std::string_view text, const char** furthest)
        : text_(text), furthest_(furthest), lines_(text) {}

    Catalog& catalog() { return catalog_; }
    const std::optional<std::string>& error() const { return error_; }

    bool null() { return value(Node::Kind::Null, false); }
    bool boolean(bool v) {
        Node n = make(Node::Kind::Boolean, false);
        n.boolean = v;
        return add(std::move(n));
    }
    bool number_integer(json::number_integer_t v) {
        Node n = make(Node::Kind::Integer, true);
        n.integer = v;
        return add(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n = make(Node::Kind::Integer, true);
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            n.big_unsigned = true;
            n.unsigned_value = v;
        } else {
            n.integer = static_cast<int64_t>(v);
        }
        return add(std::move(n));
    }
    bool number_float(json::number_float_t v, const json::string_t& written) {
        Node n = make(Node::Kind::Float, true);
        n.number = v;
        n.text = written;
        return add(std::move(n));
    }
    bool string(json::string_t& v) {
        Node n = make(Node::Kind::String, false);
        n.text = std::move(v);
        return add(std::move(n));
    }
    bool binary(json::binary_t&) { return value(Node::Kind::Null, false); }  // never from JSON text

    bool start_object(std::size_t) { return open(Node::Kind::Table); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& k) {
        Span span = token_span(false);
        if (skip_depth_ > 0) return true;
        if (stack_.empty()) {  // a member of the top-level object: the device id
            id_ = std::move(k);
            return true;
        }
        // No record looks at the value of a key its entry does not list;
        // skip it whatever it holds.
        if (stack_.size() == 1 && stack_.back()->kind == Node::Kind::Table && !is_field(k)) {
            skip_next_ = true;
            return true;
        }
        stack_.back()->entries.push_back(NodeEntry{std::move(k), span, Node{}});
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
        // `position` counts characters read, the offending one included.
        error_ = with_position(library_message(ex.what()), lines_.at(position > 0 ? position - 1 : 0));
        return false;
    }

private:
    // Containers nested deeper than this keep only their kind: no record of
    // the catalogue looks below an entry's lists, and a shallow tree cannot
    // exhaust the stack when it is freed.
    static constexpr size_t kKeptDepth = 4;

    static bool is_field(const std::string& key) {
        for (const auto& f : record_def<CatalogEntry>().fields)
            if (key == f.name) return true;
        return false;
    }

    size_t consumed() const { return static_cast<size_t>(*furthest_ - text_.data()); }

    // The span of the token just read. Between two tokens the lexer only
    // reads white space and separators; after a number it has also read one
    // character beyond it.
    Span token_span(bool number) {
        size_t limit = consumed();
        size_t start = last_end_;
        while (start < limit) {
            char c = text_[start];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
            ++start;
        }
        size_t end = limit;
        if (number) {
            end = start;
            while (end < limit && std::string_view("0123456789+-.eE").find(text_[end]) != std::string_view::npos)
                ++end;
        }
        last_end_ = end;
        Span s;
        s.begin = lines_.at(start);
        s.end = lines_.at(end);
        return s;
    }

    Node make(Node::Kind kind, bool number) {
        Node n;
        n.kind = kind;
        n.span = token_span(number);
        return n;
    }

    bool value(Node::Kind kind, bool number) { return add(make(kind, number)); }

    void place(Node n) {
        Node& top = *stack_.back();
        if (top.kind == Node::Kind::Table)
            top.entries.back().value = std::move(n);
        else
            top.items.push_back(std::move(n));
    }

    Node& last_placed() {
        Node& top = *stack_.back();
        return top.kind == Node::Kind::Table ? top.entries.back().value : top.items.back();
    }

    bool add(Node n) {
        if (skip_depth_ > 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        if (!root_open_) return fail_at(reader_detail::invalid_type(n, "a map"));
        if (stack_.empty()) {
            entry_ = std::move(n);
            return finish_entry();
        }
        place(std::move(n));
        return true;
    }

    bool open(Node::Kind kind) {
        Node n = make(kind, false);
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            skip_depth_ = 1;
            return true;
        }
        if (!root_open_) {
            if (kind != Node::Kind::Table) return fail_at(reader_detail::invalid_type(n, "a map"));
            root_open_ = true;
            return true;
        }
        if (stack_.empty()) {
            entry_ = std::move(n);
            stack_.push_back(&entry_);
            return true;
        }
        place(std::move(n));
        if (stack_.size() >= kKeptDepth) {
            skip_depth_ = 1;
            return true;
        }
        // Only the innermost open container grows, so pointers to the outer
        // ones stay valid.
        stack_.push_back(&last_placed());
        return true;
    }

    bool close() {
        Span span = token_span(false);
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        if (stack_.empty()) return true;  // the top-level object; only white space may follow
        stack_.back()->span.end = span.end;
        stack_.pop_back();
        return stack_.empty() ? finish_entry() : true;
    }

    bool finish_entry() {
        CatalogEntry entry;
        if (auto e = read_value(entry_, entry)) return fail_at(*e);
        catalog_.insert_or_assign(std::move(id_), std::move(entry));
        entry_ = Node{};
        return true;
    }

    bool fail_at(const ReadError& e) {
        error_ = e.span.known() ? with_position(e.message, e.span.begin) : e.message;
        return false;
    }

    std::string_view text_;
    const char** furthest_;
    LineCounter lines_;
    size_t last_end_ = 0;

    bool root_open_ = false;
    std::string id_;
    Node entry_;
    std::vector<Node*> stack_;  // open containers of the current entry, outermost first
    size_t skip_depth_ = 0;     // > 0 inside a container that is not kept
    bool skip_next_ = false;    // the next value belongs to an unlisted key

    Catalog catalog_;
    std::optional<std::string> error_;
};

}  // namespace

Result<Catalog> parse_catalog_json(std::string_view text) {
    // The library would skip a byte order mark; the document must begin
    // with white space or the object itself.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail(with_position("unexpected byte order mark", {1, 1}));
    const char* furthest = text.data();
    CatalogBuilder builder(text, &furthest);
    TrackedIterator first(text.data(), &furthest);
    TrackedIterator last(text.data() + text.size(), &furthest);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const nlohmann::json::exception& e) {
        return fail(library_message(e.what()));
    }
    if (!ok) return fail(builder.error().value_or("invalid catalogue"));
    return std::move(builder.catalog());
}

}  // namespace velmo
