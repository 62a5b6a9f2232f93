/*
 * Prints a read-only report on whether this computer can build one device. It shows fastboot's
 * version line, then resolves the device, which needs either --device or one phone in fastboot. It
 * then marks each of the device's host tools as found or not on PATH, and each IPSW file as
 * present or not in the device's engine folder. A fastboot failure is only printed, but a failed
 * device lookup returns early. Missing tools do not make the command fail.
 */
#include "engine/build/doctor.h"

#include <set>

#include <fmt/format.h>

#include "engine/build/path_lookup.h"
#include "engine/core/context.h"
#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace velmo {

namespace {

// Keeps text up to the first newline, or all of it when there is none. A trailing '\r' from CRLF
// output is dropped.
std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Result<void> check_tools(const CliContext& ctx) {
    // Whatever fastboot answers, the version line is all we show.
    auto version = run_fastboot_captured({"--version"});
    if (!version)
        print_line(fmt::format("✗ {}\n", version.error()));
    else
        print_line(fmt::format("✓ fastboot: {} ({})\n", locate_tool("VELMO_FASTBOOT", "fastboot"),
                               controls_as_spaces(first_line(*version))));

    TRY_ASSIGN(Device device, resolve_device(ctx));

    std::set<size_t> missing;
    // Each found index restarts the search one past it, so every missing tool is collected, not
    // only the first.
    for (auto i = next_missing_tool(device.host_tools); i; i = next_missing_tool(device.host_tools, *i + 1))
        missing.insert(*i);
    for (size_t i = 0; i < device.host_tools.size(); ++i)
        print_line(fmt::format("{} {}\n", missing.count(i) ? "✗" : "✓", device.host_tools[i]));

    std::string folder = join_path(ctx.engine_dir, device.id);
    print_line(fmt::format("Engine: {}\n", folder));
    // A missing IPSW is shown with "·" rather than "✗", because it does not block a build.
    for (const auto& [os, file] : device.ipsw) {
        std::string path = join_path(join_path(folder, "ipsw"), file);
        bool have = is_regular_file(path);
        print_line(fmt::format("{} IPSW --os {}: {}{}\n", have ? "✓" : "·", os, path,
                               have ? "" : " (chưa có: build sẽ tự tải phần cần dùng)"));
    }

    // When tools are missing and the device gives no install hint, nothing more is printed.
    if (missing.empty())
        print_line(fmt::format("Đủ công cụ để build {}.\n", device.name));
    else if (!device.install_hint.empty())
        print_line(fmt::format("\nCài phần còn thiếu:\n  {}\n", device.install_hint));
    return ok();
}

}  // namespace velmo
