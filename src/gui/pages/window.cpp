/*
 * Opens the window with the catalogue loaded while it opens, then builds the app and gives the
 * shell a per-frame update.
 */
#include "gui/pages/window.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/pages/app.h"
#include "gui/pages/app_jobs.h"
#include "gui/pages/frame.h"
#include "gui/toolkit/bench_hooks.h"
#include "platform/fs.h"

namespace velmo::gui {

Result<void> run_gui(CatalogLoad load_devices, const std::string& data_dir, const GuiOptions& options) {
    // A copy, so the font cache can default into an existing data folder when no path is given.
    GuiOptions opening = options;
    // Beside the catalogue's cache, in a data folder that exists (none is
    // made for it).
    if (!opening.font_cache && is_directory(data_dir))
        opening.font_cache = join_path(data_dir, std::string(kFontCacheFile));
    std::vector<Device> devices;
    // Fills devices, which the app factory moves from later; a failed load returns through
    // TRY_ASSIGN.
    opening.before_opening = [&devices, &load_devices]() -> Result<void> {
        TRY_ASSIGN(devices, load_devices());
        return ok();
    };
    return run_window(opening, [&](const UiContext& ui) -> std::function<void()> {
        std::shared_ptr<ToolApp> app = new_app(std::move(devices), data_dir, ui);
        if (std::vector<std::string> job = bench_job(); !job.empty()) run_tool(*app, std::move(job), std::nullopt);
        return [app] { update(*app); };
    });
}

}  // namespace velmo::gui
