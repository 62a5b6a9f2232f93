/*
 * Lets the pages start jobs and fetches with the app's own fields, adding the selected device,
 * server, data folder and slots to the worker and runner calls. keep_device_watcher is meant to
 * run every frame.
 */
#include "gui/pages/app_jobs.h"

#include <utility>

#include "gui/pages/device_cards.h"
#include "gui/jobs/runner.h"
#include "gui/jobs/workers.h"

namespace velmo::gui {

void run_tool(ToolApp& app, std::vector<std::string> args, std::optional<std::string> stdin_text) {
    // A request made while a child runs is dropped without a message.
    if (is_running(app.child)) return;
    // For example, {"install","--from",F} becomes
    // {"install","--from",F,"--device",id,"--dir",data_dir}.
    args.push_back("--device");
    args.push_back(app.selected_device().id);
    args.push_back("--dir");
    args.push_back(app.data_dir);
    start_job(JobSlots{app.child, app.log, app.ui}, app.services.executable, std::move(args), std::move(stdin_text));
}

void start_catalog_fetch(ToolApp& app, const std::string& cache_path) {
    start_catalog_fetch(app.server, cache_path, app.catalog);
}

void keep_device_watcher(ToolApp& app) {
    // Waiting for frames > 0 keeps watcher calls off the first frame. A refused thread leaves
    // watcher empty, so a later frame tries again.
    if (app.watcher_wanted && !app.watcher && app.frames > 0)
        app.watcher = start_device_watcher(app.child, app.watch, app.ui);
}

void start_index_fetch(ToolApp& app) { start_index_fetch(app.server, app.selected_device().id, app.index, app.ui); }

void merge_info(DeviceCard& card, const DeviceInfo& info) {
    // A card coloured SUCCESS keeps its own status.
    if (!info.status.empty() && !(card.status_colour == SUCCESS)) card.status = info.status;
    if (!info.features.empty()) card.features = info.features;
    if (!info.issues.empty()) card.issues = info.issues;
    if (!info.versions.empty()) card.versions = info.versions;
    tidy_card(card);  // the server's texts keep to their lines as the catalogue's do
}

InfoState request_device_info(ToolApp& app, DeviceCard& card) {
    InfoState result = request_device_info(app.server, card.id, app.infos, app.ui);
    // Only a loaded state changes the card; a loading or unavailable one leaves it as it was.
    if (auto* loaded = std::get_if<info_state::Loaded>(&result)) merge_info(card, loaded->info);
    return result;
}

}  // namespace velmo::gui
