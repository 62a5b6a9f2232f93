/*
 * Lists the build-side commands for the dispatcher; only logs and android-app are wrapped by
 * with_phone, so only they run holding the phone.
 */
#include "engine/phone/android_app.h"
#include "cli/dispatch.h"
#include "engine/build/build_driver.h"
#include "engine/build/doctor.h"

namespace velmo {

std::vector<CommandEntry> build_commands() {
    return {
        {"setup", setup_command},
        {"build", build_command},
        {"logs", with_phone(logs_command)},
        {"doctor", [](CliContext& ctx) { return check_tools(ctx); }},
        {"android-app", with_phone([](CliContext&) { return install_companion_app(); })},
    };
}

}  // namespace velmo
