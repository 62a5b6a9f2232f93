/*
 * Helpers for the payload image: carried menu files come from the embedded assets under "menu/",
 * side files go into the image's own folder, and mtools programs run under a time limit with their
 * failures turned into messages. find_payload searches the device's output tree for payload.img
 * and returns the first image, in newest_first order, whose build folder matches the wanted
 * system.
 */
#include "engine/core/payload.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "assets/assets.h"
#include "engine/core/build_names.h"
#include "engine/core/file_search.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "records/sort_orders.h"

namespace velmo {

std::string_view menu_asset_bytes(std::string_view name) {
    return embedded_file_or_empty(fmt::format("menu/{}", name));
}

std::string menu_asset_side_name(std::string_view name) {
    // For example "icons/macos.bmp" becomes "icons-macos.bmp", so every carried file sits flat
    // beside the image.
    std::string out(name);
    for (char& c : out)
        if (c == '/') c = '-';
    return out;
}

std::string payload_side_file(const std::string& image, std::string_view name) {
    // For image "/a/b/payload.img" and name "tarvik.orig.toml" this gives "/a/b/tarvik.orig.toml".
    return (std::filesystem::path(image).parent_path() / std::string(name)).string();
}

std::string mtools_image_argument(const std::string& image) { return path_argument(decode_lossy(image)); }

namespace {

int mtools_limit_seconds() {
    const char* given = std::getenv(kMtoolsLimitVariable);
    if (!given) return kMtoolsLimitSeconds;
    auto seconds = parse_decimal(given);
    // A value that does not parse, or lies outside 1 to 86400, falls back to 120: "0" gives 120,
    // "30" gives 30.
    return seconds && *seconds >= 1 && *seconds <= 86'400 ? static_cast<int>(*seconds) : kMtoolsLimitSeconds;
}

}  // namespace

Result<std::string> run_mtools(const std::string& program, const std::vector<std::string>& args) {
    Command cmd;
    cmd.program = program;
    cmd.args = args;
    // mtools refuses images whose geometry it doubts; payload images are
    // made by the build's own tools and are fine.
    cmd.env = {{"MTOOLS_SKIP_CHECK", "1"}};
    const int limit = mtools_limit_seconds();
    cmd.time_limit = std::chrono::seconds(limit);
    auto run = run_captured(cmd);
    // An error from run_captured means the program was not run at all, hence the hint to install
    // mtools.
    if (!run) return fail(fmt::format("Không chạy được {} ({}); cài mtools", program, run.error()));
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // The timeout is checked before the exit status, so an mtools ended by the limit is reported
    // as too slow rather than by the status its ending left.
    if (run->timed_out)
        return fail(fmt::format("{} thất bại: chạy quá {} giây, đã dừng nó", join(words, " "), limit));
    if (!run->status.success()) return fail(fmt::format("{} thất bại: {}", join(words, " "), trim(run->err)));
    return std::move(run->out);
}

std::optional<PayloadImage> find_payload(const std::string& engine_dir, const Device& device, const std::string& os) {
    std::vector<FoundFile> found;
    find_files_named(device_out_folder(engine_dir, device.id), "payload.img", kImageSearchDepth, found);
    stable_sort_by(found, newest_first<FoundFile>);
    for (const auto& f : found) {
        auto folder = build_name_of_image(f.path);
        // Images whose path yields no build name are skipped, as are builds whose matched system
        // is not `os`.
        if (!folder) continue;
        auto matched = os_matches_build(device.os, *folder);
        if (matched && *matched == os) return PayloadImage{f.path, *folder};
    }
    return std::nullopt;
}

}  // namespace velmo
