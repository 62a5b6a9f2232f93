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

Result<void> run_gui(std::vector<Device> devices, const std::string& data_dir, const GuiOptions& options) {
    GuiOptions with_cache = options;
    // Beside the catalogue's cache, in a data folder that exists (none is
    // made for it).
    if (!with_cache.font_cache && is_directory(data_dir))
        with_cache.font_cache = join_path(data_dir, std::string(kFontCacheFile));
    return run_window(with_cache, [&](const UiContext& ui) -> std::function<void()> {
        std::shared_ptr<ToolApp> app = new_app(std::move(devices), data_dir, ui);
        if (std::vector<std::string> job = bench_job(); !job.empty()) run_tool(*app, std::move(job), std::nullopt);
        return [app] { update(*app); };
    });
}

}  // namespace velmo::gui
