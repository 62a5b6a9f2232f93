/*
 * Rebuilds the boot menu of a payload image as a toml++ table and edits it in place. build_menu_of
 * chooses the text to start from: the image's own menu when it lacks the header line, else the
 * copy saved beside the image. add_system_entries then borrows the "xnu" entry of each other
 * system's build and adds a disk region for it. apply_menu sets boot and ui values, inserts copied
 * entries, checks every id the settings name, and renames, hides and sets icons. Entries that are
 * not tables are skipped throughout, and the first entry with an id is the one every lookup finds.
 */
#include "engine/bootmenu/editor.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "engine/bootmenu/writer.h"
#include "engine/core/build_names.h"
#include "engine/core/output.h"
#include "engine/core/payload.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "records/node.h"

namespace velmo {

namespace {

// A null node or one that is not a string gives false, so callers can pass the result of a lookup
// on a missing key.
bool string_is(const toml::node* n, std::string_view want) {
    if (!n) return false;
    const auto* s = n->as_string();
    return s && s->get() == want;
}

bool has_string(const toml::table& t, std::string_view key, std::string_view want) {
    return string_is(t.get(key), want);
}

// Position of the first table of `entries` whose `key` is the string `want`.
std::optional<std::size_t> find_table(const toml::array& entries, std::string_view key, std::string_view want) {
    // The first match wins, so a later entry with the same value is never found by this search.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const toml::table* t = entries[i].as_table();
        if (t && has_string(*t, key, want)) return i;
    }
    return std::nullopt;
}

Result<toml::array*> entry_array(toml::table& table) {
    // A missing key and a non-array value both give a null here and so the same failure; nothing
    // is created.
    toml::array* entries = table["entry"].as_array();
    if (!entries) return fail("tarvik.toml không có mục [[entry]] nào");
    return entries;
}

// A word without "=" is its own key, since find gives npos and substr keeps it whole:
// "root=/dev/sda" gives "root", "quiet" gives "quiet".
std::string_view word_key(std::string_view word) { return word.substr(0, word.find('=')); }

// Any byte of 0x80 or above is part of a multi-byte UTF-8 character.
bool has_non_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

Result<void> add_one_system(const std::string& engine_dir, const Device& device, const MenuSystem& sys,
                            toml::table& table) {
    auto found = find_payload(engine_dir, device, sys.os);
    if (!found) return fail(fmt::format("Chưa có bản build {} để đưa vào menu; build trước", sys.os));
    const std::string& folder = found->system_folder;

    // The other build is read directly, not through a copy, so both arguments are its own path.
    TRY_ASSIGN(BuildMenu other, build_menu_of(found->path, found->path));
    auto parsed = parse_menu_table(other.text);
    if (!parsed) return fail(fmt::format("tarvik.toml của {} lỗi: {}", folder, parsed.error()));
    const toml::table* xnu = nullptr;
    if (const toml::array* others = parsed->get_as<toml::array>("entry")) {
        if (auto at = find_table(*others, "id", "xnu")) xnu = (*others)[*at].as_table();
    }
    if (!xnu) return fail(fmt::format("tarvik.toml của {} không có mục xnu", folder));

    std::error_code ec;
    // The region covers the whole payload file, placed at sys.offset in the named partition.
    auto size = std::filesystem::file_size(found->path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    auto length = static_cast<int64_t>(size);

    toml::table region;
    region.insert_or_assign("partition", sys.partition);
    region.insert_or_assign("name", sys.id);
    region.insert_or_assign("offset", sys.offset);
    region.insert_or_assign("length", length);
    // The array is created when absent, but an existing non-array value fails below rather than
    // being replaced.
    if (!table.contains("block_slice")) table.insert("block_slice", toml::array{});
    toml::array* slices = table["block_slice"].as_array();
    if (!slices) return fail("[[block_slice]] hỏng");
    slices->push_back(std::move(region));

    toml::table entry;
    entry.insert_or_assign("id", sys.id);
    entry.insert_or_assign("title", sys.title);
    entry.insert_or_assign("type", "xnu");
    entry.insert_or_assign("volume", sys.id);
    // Only these four keys are taken from the other build's entry; id, title, type and volume come
    // from the settings.
    for (const char* key : {"path", "initrd", "args", "dtb"}) {
        if (const toml::node* v = xnu->get(key)) entry.insert_or_assign(key, *v);
    }

    TRY_ASSIGN(toml::array * entries, entry_array(table));
    // Placement example: with entries [a, b, reboot(action)], after="a" gives index 1, and no
    // usable after gives index 2, before reboot; with no action entry the new entry goes last.
    std::optional<std::size_t> at;
    if (sys.after) {
        if (auto i = find_table(*entries, "id", *sys.after)) at = *i + 1;
    }
    if (!at) at = find_table(*entries, "type", "action");
    if (!at) at = entries->size();
    entries->insert(entries->cbegin() + static_cast<std::ptrdiff_t>(*at), std::move(entry));

    print_line(fmt::format("Menu: thêm {} từ {} (vùng {} byte của phân vùng '{}' tại {})\n", sys.title, folder, length,
                           sys.partition, sys.offset));
    return ok();
}

Result<void> add_extra(toml::array& entries, const Extra& extra, std::map<std::string, std::size_t>& copies) {
    if (find_table(entries, "id", extra.id)) return fail(fmt::format("Mục '{}' đã có trong menu", extra.id));
    auto p = find_table(entries, "id", extra.from);
    if (!p) return fail(fmt::format("Không có mục gốc '{}'", extra.from));

    // Dereferencing is sound because find_table matches only elements that are tables.
    toml::table copy = *entries[*p].as_table();
    // The copy does not inherit the source's confirmation; extra.confirm may set its own below.
    for (const char* key : {"confirm", "confirm_titles", "confirm_args"}) copy.erase(key);
    std::string line;
    if (const auto* args = copy.get_as<std::string>("args")) line = args->get();
    std::string merged = merge_arg_line(line, extra.args);

    copy.insert_or_assign("id", extra.id);
    copy.insert_or_assign("title", extra.title);
    bool action_entry = has_string(copy, "type", "action");
    // Action entries keep their args untouched; other entries get the source's args merged with
    // extra.args.
    if (!action_entry) copy.insert_or_assign("args", merged);
    if (extra.action) {
        if (!action_entry)
            return fail(fmt::format("Mục '{}': chỉ đổi được hành động khi chép từ một mục hành động", extra.id));
        copy.insert_or_assign("action", *extra.action);
    }
    if (extra.confirm) copy.insert_or_assign("confirm", *extra.confirm);

    // Copies of one source follow it in settings order: from an entry at index 2, the first copy
    // goes to 3 and the second to 4; min keeps the position within the array.
    std::size_t count = ++copies[extra.from];
    std::size_t at = std::min(*p + count, entries.size());
    entries.insert(entries.cbegin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    return ok();
}

// Every id the settings name must belong to an entry.
Result<void> check_named_ids(const toml::array& entries, const Menu& menu) {
    // This runs after the extras are inserted, so settings may rename, hide or give icons to
    // copied entries.
    std::vector<std::string> named;
    for (const auto& [id, _] : menu.rename) named.push_back(id);
    for (const auto& id : menu.hide) named.push_back(id);
    for (const auto& [id, _] : menu.icon) named.push_back(id);
    for (const auto& id : named) {
        if (find_table(entries, "id", id)) continue;
        std::vector<std::string> ids;
        for (const auto& e : entries) {
            const toml::table* t = e.as_table();
            if (!t) continue;
            if (const auto* s = t->get_as<std::string>("id")) ids.push_back(s->get());
        }
        // Only the first unknown id is reported, with every id present listed to help the user.
        return fail(fmt::format("Menu không có mục '{}' (các mục: {})", id, join(ids, ", ")));
    }
    return ok();
}

}  // namespace

Result<BuildMenu> build_menu_of(const std::string& image, const std::string& read_from) {
    TRY_ASSIGN(std::string current, run_mtools("mtype", {"-i", mtools_image_argument(read_from), kImageMenuFile}));
    // No header line means the build wrote this menu itself, so it is the one to keep and save
    // beside the image.
    if (!starts_with(current, kMenuHeader)) return BuildMenu{std::move(current), true};
    const std::string saved = payload_side_file(image, kSavedMenuFile);
    auto text = read_file(saved);
    // A header line means an earlier edit replaced the build's menu; only the saved copy holds the
    // original.
    if (!text) return fail(fmt::format("Thiếu {} ({}); build lại payload", saved, text.error()));
    return BuildMenu{std::move(*text), false};
}

Result<toml::table> parse_menu_table(std::string_view text) {
    // The nesting check runs before toml++ sees the text.
    TRY_VOID(check_toml_nesting(text));
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The record reader words parse errors the way users see them
        // everywhere else; it fails on the same text.
        auto display = parse_toml_document(text);
        // Should the record reader accept text that toml++ rejected, toml++'s own description is
        // reported.
        if (!display) return fail(display.error());
        return fail(std::string(e.description()));
    }
}

Result<toml::table*> table_entry(toml::table& table, std::string_view key) {
    if (!table.contains(key)) table.insert(key, toml::table{});
    toml::table* sub = table.get_as<toml::table>(key);
    if (!sub) return fail(fmt::format("[{}] không phải bảng", key));
    return sub;
}

const toml::node* next_menu_entry(const toml::table& top, std::size_t& position) {
    const toml::array* entries = top.get_as<toml::array>("entry");
    if (!entries || position >= entries->size()) return nullptr;
    // The position advances only when an element is returned.
    return entries->get(position++);
}

// Example: line "a=1 b quiet" with extra "a=2 b" gives "quiet a=2 b"; each replacing word moves to
// the end, and a repeated key in extra keeps only its last word.
std::string merge_arg_line(std::string_view line, std::string_view extra) {
    std::vector<std::string> words;
    for (auto w : split_whitespace(line)) words.emplace_back(w);
    for (auto w : split_whitespace(extra)) {
        std::string_view key = word_key(w);
        std::erase_if(words, [&](const std::string& have) { return word_key(have) == key; });
        words.emplace_back(w);
    }
    return join(words, " ");
}

Result<void> add_system_entries(const std::string& engine_dir, const Device& device,
                                const std::vector<MenuSystem>& systems, const std::string& image_os,
                                toml::table& table) {
    // The image already holds its own system, so a settings entry for it is skipped.
    std::optional<std::string> own = os_matches_build(device.os, image_os);
    for (const auto& sys : systems) {
        if (own && *own == sys.os) continue;
        TRY_VOID(add_one_system(engine_dir, device, sys, table));
    }
    return ok();
}

Result<void> apply_menu(toml::table& table, const Menu& menu, const std::string& display_name) {
    if (menu.timeout) {
        TRY_ASSIGN(toml::table * boot, table_entry(table, "boot"));
        boot->insert_or_assign("timeout", *menu.timeout);
    }
    if (menu.default_) {
        TRY_ASSIGN(toml::table * boot, table_entry(table, "boot"));
        boot->insert_or_assign("default", *menu.default_);
    }
    if (menu.theme) {
        TRY_ASSIGN(toml::table * ui, table_entry(table, "ui"));
        ui->insert_or_assign("theme", *menu.theme);
    }
    // Read after the settings' theme is applied, so either that theme or one already in the file
    // enables accented titles.
    bool velmo_theme = false;
    if (const toml::table* ui = table.get_as<toml::table>("ui")) velmo_theme = has_string(*ui, "theme", "velmo");

    TRY_ASSIGN(toml::array * entries, entry_array(table));
    std::map<std::string, std::size_t> copies;
    for (const auto& extra : menu.extra) TRY_VOID(add_extra(*entries, extra, copies));
    TRY_VOID(check_named_ids(*entries, menu));

    for (auto& element : *entries) {
        toml::table* entry = element.as_table();
        if (!entry) continue;
        std::string id;
        if (const auto* s = entry->get_as<std::string>("id")) id = s->get();
        if (auto it = menu.rename.find(id); it != menu.rename.end()) {
            // Each "{os}" in the new title becomes the display name of the image's system.
            entry->insert_or_assign("title", replace_all(it->second, "{os}", display_name));
        }
        if (std::find(menu.hide.begin(), menu.hide.end(), id) != menu.hide.end())
            entry->insert_or_assign("enabled", false);
        if (auto it = menu.icon.find(id); it != menu.icon.end())
            entry->insert_or_assign("icon", fmt::format("EFI/Tarvik/icons/{}.bmp", it->second));
        // Every titled entry is checked, including ones the settings left alone and added systems,
        // so the first non-ASCII title fails the whole edit.
        if (const auto* title = entry->get_as<std::string>("title")) {
            if (!velmo_theme && has_non_ascii(title->get()))
                return fail(fmt::format(
                    "Tên mục '{}' có ký tự ngoài ASCII; chỉ theme velmo hiển thị được chữ có dấu", title->get()));
        }
    }
    return ok();
}

}  // namespace velmo
