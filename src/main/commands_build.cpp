/*
 * Names the build-side commands for dispatch. doctor and android-app are wrapped in lambdas, and
 * android-app ignores the context.
 */
#include "main/android_app.h"
#include "main/build_driver.h"
#include "main/dispatch.h"
#include "main/doctor.h"

namespace velmo {

std::vector<CommandEntry> build_commands() {
    return {
        {"setup", setup_command},
        {"build", build_command},
        {"logs", logs_command},
        {"doctor", [](CliContext& ctx) { return check_tools(ctx); }},
        {"android-app", [](CliContext&) { return install_companion_app(); }},
    };
}

}  // namespace velmo
