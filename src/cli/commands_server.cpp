/*
 * Lists the server commands remote, pull and release; none is wrapped by with_phone, so none takes
 * the phone.
 */
#include "cli/dispatch.h"
#include "engine/server/download.h"
#include "engine/server/release.h"
#include "engine/server/server_client.h"

namespace velmo {

std::vector<CommandEntry> server_commands() {
    return {
        {"remote", remote_command},
        {"pull", pull_command},
        {"release", release_command},
    };
}

}  // namespace velmo
