/*
 * Names the server commands remote, pull and release for dispatch, passing their handlers
 * directly.
 */
#include "main/dispatch.h"
#include "release/download.h"
#include "release/release.h"
#include "release/server_client.h"

namespace velmo {

std::vector<CommandEntry> server_commands() {
    return {
        {"remote", remote_command},
        {"pull", pull_command},
        {"release", release_command},
    };
}

}  // namespace velmo
