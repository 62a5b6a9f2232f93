/*
 * Lists the boot-menu and menu-os commands; only menu-os runs holding the phone.
 */
#include "engine/bootmenu/command.h"
#include "cli/dispatch.h"
#include "engine/phone/second_system.h"

namespace velmo {

std::vector<CommandEntry> payload_commands() {
    return {
        {"boot-menu", [](CliContext& ctx) { return boot_menu_command(ctx); }},
        {"menu-os", with_phone([](CliContext& ctx) { return write_menu_os(ctx); })},
    };
}

}  // namespace velmo
