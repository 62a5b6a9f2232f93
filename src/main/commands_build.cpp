#include "main/build_driver.h"
#include "main/dispatch.h"

namespace velmo {

std::vector<CommandEntry> build_commands() {
    return {
        {"setup", setup_command},
        {"build", build_command},
        {"logs", logs_command},
    };
}

}  // namespace velmo
