/*
 * Checks parse_catalog_json, which reads a JSON object mapping ids to catalog entries. Each entry
 * is either an object with up to seven named keys or an array of up to seven positional values,
 * and absent values are defaulted. Accepted documents are compared whole against the expected
 * Catalog. Refused ones must fail the entire document. Their type, length and duplicate errors end
 * with a one-based line and character column. The final tests check syntax-error positions, very
 * deep nesting and a document of many entries.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "records/catalog.h"

using namespace velmo;

namespace {

// Builds an entry in the field order used by the array form: name, soc, image, custom, status,
// systems, features.
CatalogEntry entry(std::string name, std::string soc, std::optional<std::string> image, bool custom,
                   std::string status, std::vector<std::string> systems, std::vector<std::string> features) {
    return CatalogEntry{std::move(name), std::move(soc), std::move(image), custom, std::move(status),
                        std::move(systems), std::move(features)};
}

// A value-initialized entry: empty texts and lists, no image and custom false, which is what any
// absent key or array position must produce.
const CatalogEntry kEmpty{};

// One accepted document: a label, the JSON text and the whole Catalog it must equal.
struct Accepted {
    const char* what;
    std::string text;
    Catalog want;
};

class CatalogAccepts : public testing::TestWithParam<Accepted> {};

// Notable accepted cases: null is taken only for image and means no image; an array may stop after
// any position, with later fields keeping their defaults; keys outside the seven are skipped
// whatever they hold, even when repeated; a repeated id keeps the later entry; escapes, including
// a surrogate pair, decode to UTF-8.
TEST_P(CatalogAccepts, Reads) {
    auto r = parse_catalog_json(GetParam().text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, GetParam().want);
}

// Expected from the object form, the reordered object form and the seven-value array form alike,
// so all three spellings must give one result.
const CatalogEntry kFull = entry("Xiaomi Pad 6S Pro", "SM8550", "/img/sheng.png", true, "Ổn định", {"27", "26"},
                                 {"Wi-Fi", "Màn hình"});

// Names are built from the index because the labels contain spaces, which gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(
    Json, CatalogAccepts,
    testing::Values(
        Accepted{"empty object", "{}", {}},
        Accepted{"white space around", " \t\r\n{ }\n\n", {}},
        Accepted{"empty entry takes every default", R"({"a": {}})", {{"a", kEmpty}}},
        Accepted{"null image is no image", R"({"a": {"image": null}})", {{"a", kEmpty}}},
        Accepted{"object form, every key",
                 R"({"sheng": {"name": "Xiaomi Pad 6S Pro", "soc": "SM8550", "image": "/img/sheng.png",
                     "custom": true, "status": "\u1ed4n \u0111\u1ecbnh", "systems": ["27", "26"],
                     "features": ["Wi-Fi", "Màn hình"]}})",
                 {{"sheng", kFull}}},
        Accepted{"key order does not matter",
                 R"({"sheng": {"features": ["Wi-Fi", "Màn hình"], "systems": ["27", "26"], "status": "Ổn định",
                     "custom": true, "image": "/img/sheng.png", "soc": "SM8550", "name": "Xiaomi Pad 6S Pro"}})",
                 {{"sheng", kFull}}},
        Accepted{"array form, all seven",
                 R"({"sheng": ["Xiaomi Pad 6S Pro", "SM8550", "/img/sheng.png", true, "Ổn định", ["27", "26"],
                     ["Wi-Fi", "Màn hình"]]})",
                 {{"sheng", kFull}}},
        Accepted{"array form of two strings", R"({"a": ["N", "S"]})", {{"a", entry("N", "S", {}, false, "", {}, {})}}},
        Accepted{"array form, null image then more", R"({"a": ["N", "S", null, true]})",
                 {{"a", entry("N", "S", {}, true, "", {}, {})}}},
        Accepted{"empty array form", R"({"a": []})", {{"a", kEmpty}}},
        Accepted{"unlisted keys skipped whatever they hold",
                 R"({"a": {"repository": "https://example.org/a", "nested": {"name": 1, "x": [null, {"y": []}]},
                     "list": [1, 2.5, -3, true, null], "name": "N", "n": 18446744073709551615}})",
                 {{"a", entry("N", "", {}, false, "", {}, {})}}},
        Accepted{"an unlisted key may repeat", R"({"a": {"x": 1, "x": "two", "soc": "S"}})",
                 {{"a", entry("", "S", {}, false, "", {}, {})}}},
        Accepted{"same id twice keeps the later entry", R"({"a": {"name": "first"}, "b": {}, "a": ["second"]})",
                 {{"a", entry("second", "", {}, false, "", {}, {})}, {"b", kEmpty}}},
        Accepted{"empty strings and lists", R"({"": {"name": "", "systems": [], "features": []}})",
                 {{"", kEmpty}}},
        Accepted{"escapes in ids and texts", R"({"a\"b\\c\u0041": {"name": "tab\there \ud83d\ude00"}})",
                 {{"a\"b\\cA", entry("tab\there \xF0\x9F\x98\x80", "", {}, false, "", {}, {})}}}),
    [](const testing::TestParamInfo<Accepted>& info) { return "case" + std::to_string(info.index); });

// One refused document and the error it must produce. The message is compared whole unless
// prefix_only is set, in which case only its start must match.
struct Refused {
    const char* what;
    std::string text;
    std::string message;  // exact, or the leading part when `prefix_only`
    bool prefix_only = false;
};

class CatalogRefuses : public testing::TestWithParam<Refused> {};

// Typed errors carry an exact message with a position. Syntax errors from the JSON reader are
// matched by their leading words only.
TEST_P(CatalogRefuses, FailsWholeDocument) {
    auto r = parse_catalog_json(GetParam().text);
    ASSERT_FALSE(r.ok()) << GetParam().what << ": " << r->size() << " entries";
    // rfind starting at position 0 can only match at index 0, so it returns 0 exactly when the
    // error begins with the expected text.
    if (GetParam().prefix_only)
        EXPECT_EQ(r.error().rfind(GetParam().message, 0), 0u) << r.error();
    else
        EXPECT_EQ(r.error(), GetParam().message);
}

// Worked position: in {"a": {"soc": 8550}} the value starts at column 15, as its message says. In
// the non-ASCII id case é and ả count as one column each, giving column 24 although more bytes
// precede it. A duplicate field is refused even when its first value was null.
INSTANTIATE_TEST_SUITE_P(
    Json, CatalogRefuses,
    testing::Values(
        Refused{"custom as a string", R"({"a": {"custom": "true"}})",
                "invalid type: string \"true\", expected a boolean at line 1 column 18"},
        Refused{"systems null", R"({"ok": {}, "a": {"systems": null}})",
                "invalid type: null, expected a sequence at line 1 column 29"},
        Refused{"null only for image", R"({"a": {"name": null}})",
                "invalid type: null, expected a string at line 1 column 16"},
        Refused{"custom null", R"({"a": ["N", "S", null, null]})",
                "invalid type: null, expected a boolean at line 1 column 24"},
        Refused{"number for a text", R"({"a": {"soc": 8550}})",
                "invalid type: integer `8550`, expected a string at line 1 column 15"},
        Refused{"float for a text", R"({"a": {"status": 1.5e3}})",
                "invalid type: floating point `1.5e3`, expected a string at line 1 column 18"},
        Refused{"number inside a list", R"({"a": {"features": ["x", 2]}})",
                "invalid type: integer `2`, expected a string at line 1 column 26"},
        Refused{"list inside a list", R"({"a": {"systems": [[[["deep"]]]]}})",
                "invalid type: sequence, expected a string at line 1 column 20"},
        Refused{"image as a number", R"({"a": {"image": 0}})",
                "invalid type: integer `0`, expected a string at line 1 column 17"},
        Refused{"duplicate field", R"({"a": {"name": "x", "name": "y"}})",
                "duplicate field `name` at line 1 column 21"},
        Refused{"duplicate image, null first", R"({"a": {"image": null, "image": "p"}})",
                "duplicate field `image` at line 1 column 23"},
        Refused{"array of eight values", R"({"a": ["", "", null, false, "", [], [], "extra"]})",
                "invalid length 8, expected struct CatalogEntry with at most 7 elements at line 1 column 41"},
        Refused{"entry as a string", R"({"a": "Redmi"})",
                "invalid type: string \"Redmi\", expected struct CatalogEntry at line 1 column 7"},
        Refused{"entry as null", R"({"a": null})", "invalid type: null, expected struct CatalogEntry at line 1 column 7"},
        Refused{"document is an array", R"([{"a": {}}])", "invalid type: sequence, expected a map at line 1 column 1"},
        Refused{"document is a string", R"(  "a")", "invalid type: string \"a\", expected a map at line 1 column 3"},
        Refused{"position after line breaks", "{\n  \"a\": {\n    \"name\": 5\n  }\n}",
                "invalid type: integer `5`, expected a string at line 3 column 13"},
        Refused{"positions after skipped numbers", R"({"a": {"x": [1, 2.5e1], "y": -0, "soc": true}})",
                "invalid type: boolean `true`, expected a string at line 1 column 41"},
        Refused{"columns count characters", "{\"é\": {}, \"ả\": {\"soc\": true}}",
                "invalid type: boolean `true`, expected a string at line 1 column 24"},
        Refused{"bad entry after good ones", R"({"a": {}, "b": {}, "c": {"custom": 1}})",
                "invalid type: integer `1`, expected a boolean at line 1 column 36"},
        Refused{"empty text", "", "syntax error while parsing value", true},
        Refused{"only white space", " \n\t ", "syntax error while parsing value", true},
        Refused{"text after the object", "{} x", "syntax error while parsing value", true},
        Refused{"a second object", "{}{}", "syntax error while parsing value", true},
        Refused{"unclosed object", R"({"a": {})", "syntax error while parsing object", true},
        Refused{"trailing comma", R"({"a": {},})", "syntax error while parsing object key", true},
        Refused{"comment", "{} // none", "syntax error while parsing value", true},
        Refused{"single quotes", "{'a': {}}", "syntax error while parsing object key", true},
        Refused{"invalid UTF-8 in a string", "{\"a\": {\"name\": \"\xC3\x28\"}}", "syntax error", true},
        Refused{"byte order mark", "\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1"}),
    [](const testing::TestParamInfo<Refused>& info) { return "case" + std::to_string(info.index); });

TEST(CatalogJson, SyntaxErrorsGiveTheirPosition) {
    auto r = parse_catalog_json("{\n  \"a\": {},\n  \"b\": {]\n}");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(" at line 3 column 9"), std::string::npos) << r.error();
}

// Hostile nesting is either skipped (unlisted key) or refused, never a crash.
TEST(CatalogJson, DeepNestingIsHarmless) {
    // Nesting 200000 levels deep. The test requires the document to be either read or refused with
    // a normal error.
    const size_t depth = 200000;
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    auto skipped = parse_catalog_json(R"({"a": {"x": )" + deep + R"(, "name": "N"}})");
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_EQ(skipped->at("a").name, "N");

    // The error is at column 20, the second [. systems itself may be a sequence, and only its
    // first element, another sequence, has the wrong type, giving the same message as the shallow
    // list-inside-a-list case.
    auto refused = parse_catalog_json(R"({"a": {"systems": )" + deep + "}}");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid type: sequence, expected a string at line 1 column 20");

    // The same depth built from nested objects, each level {"b": , with a single 1 at the bottom
    // and the matching closing braces.
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += R"({"b": )";
    objects += "1" + std::string(depth, '}');
    auto skipped_objects = parse_catalog_json(R"({"a": {"x": )" + objects + R"(, "soc": "S"}})");
    ASSERT_TRUE(skipped_objects.ok()) << skipped_objects.error();
    EXPECT_EQ(skipped_objects->at("a").soc, "S");
    auto refused_object = parse_catalog_json(R"({"a": {"features": )" + objects + "}}");
    ASSERT_FALSE(refused_object.ok());
    // Here the error is at column 20 on the outer brace itself, because features expects a
    // sequence and finds a map.
    EXPECT_EQ(refused_object.error(), "invalid type: map, expected a sequence at line 1 column 20");

    // A deep array as the sixth positional value, systems. Only the start of the message is
    // checked, so its position is left open.
    auto refused_array = parse_catalog_json(R"({"a": ["", "", null, false, "", )" + deep + "]}");
    ASSERT_FALSE(refused_array.ok());
    EXPECT_EQ(refused_array.error().rfind("invalid type: sequence, expected a string", 0), 0u) << refused_array.error();
}

TEST(CatalogJson, ManyEntries) {
    std::string text = "{";
    // Each entry uses the two-string array form, with a comma before every entry but the first.
    // Checking d499 confirms the last entry is kept.
    for (int i = 0; i < 500; ++i) text += fmt::format("{}\"d{}\": [\"Name {}\", \"SoC\"]", i ? "," : "", i, i);
    text += "}";
    auto r = parse_catalog_json(text);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 500u);
    EXPECT_EQ(r->at("d499").name, "Name 499");
}

}  // namespace
