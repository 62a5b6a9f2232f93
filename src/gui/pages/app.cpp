#include "gui/pages/app.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "main/build_names.h"
#include "main/file_search.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "release/server_client.h"
#include "gui/jobs/workers.h"
#include "gui/pages/app_jobs.h"

namespace velmo::gui {

namespace {

// Boot images lie at most this deep below a build root.
constexpr int kLocalBuildDepth = 5;

std::string build_folder_of(const std::string& root, const std::filesystem::path& p) {
    // Downloads keep their files directly in the build's folder; in the
    // output tree the build's own folder is two levels above.
    if (std::filesystem::path(root).filename() == "images") return p.string();
    std::filesystem::path up = p.parent_path().parent_path();
    if (p.parent_path().empty() || up.empty()) return p.string();
    return up.string();
}

std::string title_for(const Device& d, const std::string& name) {
    if (auto s = os_matches_build(d.os, name)) {
        auto it = d.os_names.find(*s);
        return it != d.os_names.end() ? it->second : *s;
    }
    return name;
}

}  // namespace

void scan_local_builds(ToolApp& app) {
    const Device& d = app.selected_device();
    std::string dev_dir = join_path(app.data_dir, d.id);
    const std::string roots[] = {join_path(dev_dir, "images"), device_out_folder(app.data_dir, d.id)};
    std::vector<LocalBuild> list;
    for (const std::string& root : roots) {
        std::vector<FoundFile> found;
        find_files_named(root, d.boot_image, kLocalBuildDepth, found);
        stable_sort_by(found, newest_first);
        for (const FoundFile& f : found) {
            std::filesystem::path p = std::filesystem::path(f.path).parent_path();
            if (p.empty()) continue;
            std::string folder = build_folder_of(root, p);
            std::string name = std::filesystem::path(folder).filename().string();
            if (!is_valid_utf8(name)) name.clear();
            std::string title = title_for(d, name);
            bool seen = std::any_of(list.begin(), list.end(), [&](const LocalBuild& b) { return b.title == title; });
            if (!seen) list.push_back(LocalBuild{title, folder});
        }
    }
    app.local_builds = std::move(list);
}

std::unique_ptr<ToolApp> new_app(std::vector<Device> devices, std::string data_dir, UiContext ui,
                                 AppServices services) {
    auto app = std::make_unique<ToolApp>();
    app->devices = std::move(devices);
    app->data_dir = std::move(data_dir);
    app->ui = std::move(ui);
    app->services = std::move(services);
    if (!app->services.executable) app->services.executable = [] { return executable_path(); };

    app->server = load_server_setting(app->data_dir);
    app->community = community_for_window(app->devices);

    app->watch = make_slot<WatchState>(watch::Waiting{});
    app->index = make_slot<IndexSlot>(IndexSlot{index_state::NotLoaded{}, {}});
    app->log = make_slot<std::string>();
    app->infos = make_slot<InfoMap>();
    app->catalog = make_slot<Catalog>();
    app->child = make_slot<std::optional<ChildRecord>>();

    scan_local_builds(*app);

    std::string cache = join_path(app->data_dir, std::string(kCatalogCacheFile));
    if (auto text = read_text_file(cache)) {
        if (auto parsed = parse_catalog_json(*text)) store(app->catalog, std::move(*parsed));
    }

    if (app->services.start_workers) {
        if (!trim(app->server).empty()) start_catalog_fetch(*app, cache);
        start_device_watcher(*app);
    }
    return app;
}

}  // namespace velmo::gui
