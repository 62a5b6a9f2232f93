#include "gui/pages/window.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "gui/pages/app.h"
#include "gui/pages/app_jobs.h"
#include "platform/text.h"

namespace velmo::gui {

Result<void> run_gui(std::vector<Device> devices, const std::string& data_dir, const GuiOptions& options) {
    return run_window(options, [&](const UiContext& ui) -> std::function<void()> {
        std::shared_ptr<ToolApp> app = new_app(std::move(devices), data_dir, ui);
#ifdef VELMO_BENCH_FRAMES
        // Bench builds only: start a job at once ("boot --image x"), so a
        // stream of output can be timed without driving the pointer.
        if (const char* job = std::getenv("VELMO_BENCH_RUN")) {
            std::vector<std::string> args;
            for (auto w : split_whitespace(job)) args.emplace_back(w);
            run_tool(*app, std::move(args), std::nullopt);
        }
#endif
        return [app] { update(*app); };
    });
}

}  // namespace velmo::gui
