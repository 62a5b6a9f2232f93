#include "engine/core/device_link.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

std::string adb_path() { return locate_tool("VELMO_ADB", "adb"); }
std::string fastboot_path() { return locate_tool("VELMO_FASTBOOT", "fastboot"); }

Command tool_command(std::string program, std::vector<std::string> args, const QueryLimit* limit = nullptr) {
    Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    if (limit) c.time_limit = limit->time;
    return c;
}

// A query ended at its limit answers nothing, not the part it printed.
Failure no_answer(const std::string& tool, const std::vector<std::string>& args, QueryLimit& limit) {
    limit.hit = true;
    return fail(fmt::format("{} {} không trả lời sau {} ms", tool, join(args, " "), limit.time.count()));
}

// A tool that cannot be started, as the queries and fastboot's runs say it.
// The same hint for both tools: it names the folder where both live.
std::string adb_start_failure_with_hint(const std::string& os_error) {
    return fmt::format("Không chạy được adb ({}). {}.", os_error, kToolHint);
}
std::string fastboot_start_failure(const std::string& os_error) {
    return fmt::format("Không chạy được fastboot ({}). {}.", os_error, kToolHint);
}
// adb's checked runs and its restart into the bootloader go without the
// hint: they act on a serial that a device list gave, so adb was found then.
std::string adb_start_failure(const std::string& os_error) { return fmt::format("Không chạy được adb ({})", os_error); }

}  // namespace

std::string locate_tool(const std::string& env_var, const std::string& program) {
    // Whatever the variable holds is used, even an empty value.
    if (const char* v = std::getenv(env_var.c_str())) return v;
    auto exe = executable_path();
    if (!exe) return program;
    std::string dir = parent_path(*exe);
    if (dir.empty()) return program;
    for (const std::string& candidate : {join_path(join_path(dir, "platform-tools"), program), join_path(dir, program)}) {
        if (is_regular_file(candidate)) return candidate;
    }
    return program;
}

Result<std::string> run_adb_captured(const std::vector<std::string>& args, QueryLimit* limit) {
    auto r = run_captured(tool_command(adb_path(), args, limit));
    if (r && r->timed_out && limit) return no_answer("adb", args, *limit);
    if (!r) return fail(adb_start_failure_with_hint(r.error()));
    return r->out;
}

Result<std::string> run_adb_checked(const std::vector<std::string>& args) {
    auto r = run_captured(tool_command(adb_path(), args));
    if (!r) return fail(adb_start_failure(r.error()));
    if (!r->status.success()) return fail(fmt::format("adb {} thất bại: {}", join(args, " "), trim(r->err)));
    return std::string(trim(r->out));
}

Result<void> reboot_to_bootloader(const std::string& serial) {
    auto r = run_inherited(tool_command(adb_path(), {"-s", serial, "reboot", "bootloader"}));
    if (!r) return fail(adb_start_failure(r.error()));
    if (!r->success()) return fail(fmt::format("adb reboot bootloader thất bại ({})", r->text()));
    return ok();
}

Result<void> run_fastboot(const std::vector<std::string>& args) {
    auto r = run_inherited(tool_command(fastboot_path(), args));
    if (!r) return fail(fastboot_start_failure(r.error()));
    if (!r->success()) return fail(fmt::format("fastboot {} thất bại ({})", join(args, " "), r->text()));
    return ok();
}

Result<std::string> run_fastboot_captured(const std::vector<std::string>& args, QueryLimit* limit) {
    auto r = run_captured(tool_command(fastboot_path(), args, limit));
    if (r && r->timed_out && limit) return no_answer("fastboot", args, *limit);
    if (!r) return fail(fastboot_start_failure(r.error()));
    // fastboot answers getvar on standard error; callers search both.
    return r->out + r->err;
}

Result<std::vector<AdbEntry>> list_adb_devices() {
    TRY_ASSIGN(std::string text, run_adb_captured({"devices"}));
    return parse_adb_devices(text);
}

Result<std::vector<std::string>> list_fastboot_devices(QueryLimit* limit) {
    TRY_ASSIGN(std::string text, run_fastboot_captured({"devices"}, limit));
    std::vector<std::string> serials;
    for (auto& e : parse_adb_devices(text))
        if (e.state == "fastboot") serials.push_back(std::move(e.serial));
    return serials;
}

std::vector<AdbEntry> parse_adb_devices(const std::string& text) {
    std::vector<AdbEntry> entries;
    for (std::string_view line : split_lines(text)) {
        // The header and the daemon's "* daemon started" chatter.
        if (starts_with(line, "List of") || starts_with(line, "*")) continue;
        if (auto e = parse_device_line(std::string(line))) entries.push_back(std::move(*e));
    }
    return entries;
}

std::optional<AdbEntry> parse_device_line(const std::string& line) {
    auto words = split_whitespace(line);
    if (words.size() < 2) return std::nullopt;
    return AdbEntry{std::string(words[0]), std::string(words[1])};
}

std::optional<std::string> getvar_answer(const std::string& text, const std::string& name) {
    static constexpr std::string_view kPrefix = "(bootloader)";
    const std::string key = name + ":";
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        while (starts_with(line, kPrefix)) line.remove_prefix(kPrefix.size());
        line = trim_start(line);
        if (starts_with(line, key)) return std::string(trim(line.substr(key.size())));
    }
    return std::nullopt;
}

Result<std::optional<std::string>> fastboot_getvar(const std::string& name, QueryLimit* limit) {
    TRY_ASSIGN(std::string text, run_fastboot_captured({"getvar", name}, limit));
    return getvar_answer(text, name);
}

std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name, QueryLimit* limit) {
    auto r = run_adb_captured({"-s", serial, "shell", "getprop", name}, limit);
    if (!r) return std::nullopt;
    std::string value(trim(*r));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace velmo
