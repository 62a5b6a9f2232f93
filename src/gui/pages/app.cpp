/*
 * Builds the window's whole state in one pass: it takes in the inputs, loads the server setting
 * and community list, makes the six shared slots, scans local builds and seeds the catalogue from
 * its cache file. Only then, when workers are allowed, does it start the catalogue fetch and mark
 * the watcher wanted; keep_device_watcher starts it on a later frame.
 */
#include "gui/pages/app.h"

#include <thread>

#include "engine/server/server_client.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/local_builds.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace velmo::gui {

std::unique_ptr<ToolApp> new_app(std::vector<Device> devices, std::string data_dir, UiContext ui,
                                 AppServices services) {
    auto app = std::make_unique<ToolApp>();
    app->devices = std::move(devices);
    app->data_dir = std::move(data_dir);
    app->ui = std::move(ui);
    app->services = std::move(services);
    // With no lookup given, the runner falls back to this program's own executable path.
    if (!app->services.executable) app->services.executable = [] { return executable_path(); };

    app->server = load_server_setting(app->data_dir);
    app->community = community_for_window(app->devices);

    app->watch = make_slot<WatchState>(watch::Waiting{});
    app->index = make_slot<IndexSlot>(IndexSlot{index_state::NotLoaded{}, {}});
    app->log = make_slot<LogText>();
    app->infos = make_slot<InfoMap>();
    app->catalog = make_slot<Catalog>();
    app->child = make_slot<std::optional<ChildRecord>>();

    scan_local_builds(*app);

    std::string cache = join_path(app->data_dir, std::string(kCatalogCacheFile));
    // A missing or unparsable cache leaves the catalogue empty until a fetch stores one.
    if (auto text = read_text_file(cache)) {
        if (auto parsed = parse_catalog_json(*text)) store(app->catalog, std::move(*parsed));
    }

    if (app->services.start_workers) {
        if (!trim(app->server).empty()) start_catalog_fetch(*app, cache);
        // This only marks the watcher wanted; no thread starts here.
        app->watcher_wanted = true;
    }
    return app;
}

}  // namespace velmo::gui
