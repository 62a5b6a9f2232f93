#include "engine/server/server_client.h"

#include <fmt/format.h>

#include "engine/core/context.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"

namespace velmo {

namespace {

constexpr const char* kDeviceUrlUnset =
    "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server";
constexpr const char* kRootUrlUnset = "Chưa đặt máy chủ (Engine/config.toml: server = \"https://…/dl\")";

// Trimmed, trailing slashes dropped, and only http(s) in lower case.
std::optional<std::string> clean_server(const std::string& server) {
    std::string_view s = trim(server);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (!starts_with(s, "http://") && !starts_with(s, "https://")) return std::nullopt;
    return std::string(s);
}

}  // namespace

// A missing or unparsable config and a blank server entry all give the empty string, which
// clean_server then refuses.
std::string load_server_setting(const std::string& engine_dir) {
    auto text = read_file(join_path(engine_dir, "config.toml"));
    if (!text) return "";
    auto config = parse_config(*text);
    if (!config) return "";
    if (trim(config->server).empty()) return "";
    return config->server;
}

std::string server_setting(const OptionMap& options, const std::string& engine_dir) {
    if (auto given = option_value(options, "--server")) return *given;
    return load_server_setting(engine_dir);
}

Result<std::string> device_base_url(const std::string& server, const std::string& id) {
    auto base = clean_server(server);
    if (!base) return fail(kDeviceUrlUnset);
    return fmt::format("{}/{}", *base, id);
}

Result<std::string> server_root_url(const std::string& server) {
    auto base = clean_server(server);
    if (!base) return fail(kRootUrlUnset);
    if (ends_with(*base, "/dl")) base->resize(base->size() - 3);
    return *base;
}

Result<Index> fetch_build_index(const std::string& server, const std::string& id) {
    TRY_ASSIGN(std::string base, device_base_url(server, id));
    const std::string url = fmt::format("{}/index.toml", base);
    auto response = http_get(url);
    if (!response) return fail(fmt::format("Không tải được {}: {}", url, response.error()));
    TRY_ASSIGN(std::string text, response->read_text());
    auto index = parse_index(text);
    // The reader's display quotes the server's line as it came.
    if (!index) return fail(fmt::format("{} lỗi: {}", url, controls_as_spaces(index.error(), true)));
    return std::move(index).value();
}

// The first build whose os or profile equals the name wins, so a name shared by two builds picks
// the earlier one in the index.
std::optional<Build> find_build(const std::vector<Build>& builds, const std::string& name) {
    for (const Build& b : builds)
        if (b.os == name || b.profile == name) return b;
    return std::nullopt;
}

// Decimal gigabytes with two places: 1'500'000'000 bytes prints "1.50".
std::string gb_text(double bytes) {
    // fmt prints the exact binary value correctly rounded, ties to even.
    return fmt::format("{:.2f}", bytes / 1'000'000'000.0);
}

std::string gb_text(uint64_t bytes) { return gb_text(static_cast<double>(bytes)); }

std::string remote_line(const Build& build) {
    // The server's texts reach the terminal: no control character may.
    return fmt::format("{} {} {}  {} GB  {} file\n", pad_right(controls_as_spaces(build.os), 10),
                       pad_right(controls_as_spaces(build.profile), 24), controls_as_spaces(build.date),
                       gb_text(total_size(build.files)), build.files.size());
}

Result<void> remote_command(CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string server = server_setting(ctx.options, ctx.engine_dir);
    TRY_ASSIGN(Index index, fetch_build_index(server, device.id));
    for (const Build& b : index.build) print_line(remote_line(b));
    return ok();
}

}  // namespace velmo
