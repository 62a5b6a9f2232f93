/*
 * Runs adb and fastboot as child processes and turns start failures, timeouts and non-zero exits
 * into messages. It also parses device lists, getvar answers and shell status lines. Queries take
 * an optional QueryLimit: its time replaces the default bound, and its hit flag is set when the
 * limit ends the run. Checked runs, fastboot's inherited run and shell commands given as
 * non-queries have no time limit.
 */
#include "engine/core/device_link.h"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

using std::chrono::milliseconds;

// The tool is located again on each call, so a change to the environment variable is seen.
std::string adb_path() { return locate_tool("VELMO_ADB", "adb"); }
std::string fastboot_path() { return locate_tool("VELMO_FASTBOOT", "fastboot"); }

// `caller_bound`: the caller's own limit, whose run leads a group of its own.
Command tool_command(std::string program, std::vector<std::string> args, std::optional<milliseconds> limit,
                     bool caller_bound = false) {
    Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    c.time_limit = limit;
    // A caller's own limit (a QueryLimit was passed) clears limit_in_our_group.
    c.limit_in_our_group = !caller_bound;
    return c;
}

// With no QueryLimit, the default from phone_query_time applies.
milliseconds bound_of(const QueryLimit* limit) { return limit ? limit->time : phone_query_time(); }

// A query ended at its limit answers nothing, not the part it printed.
Failure no_answer(const std::string& tool, const std::vector<std::string>& args, milliseconds bound,
                  QueryLimit* limit) {
    // The hit flag lets the caller tell a timeout apart from other failures. The bound is printed
    // in seconds with {:g}: 20000 ms shows "20", and 1500 ms shows "1.5".
    if (limit) limit->hit = true;
    return fail(fmt::format("Máy không trả lời {} {} sau {:g} giây; kiểm tra cáp USB rồi thử lại.", tool,
                            controls_as_spaces(join(args, " ")), static_cast<double>(bound.count()) / 1000.0));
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

milliseconds phone_query_time() {
    // Only a positive parsed value overrides the default. Zero, negative or unparsable values fall
    // back to 20 seconds.
    if (const char* v = std::getenv("VELMO_TEST_QUERY_LIMIT_MS"))
        if (auto ms = parse_decimal(v); ms && *ms > 0) return milliseconds(static_cast<int64_t>(*ms));
    return std::chrono::seconds(20);
}

std::vector<std::string> on_phone(const std::string& serial, std::vector<std::string> args) {
    // The "-s" serial pair goes before the subcommand. For example, on_phone("X",
    // {"reboot","bootloader"}) gives {"-s","X","reboot","bootloader"}.
    args.insert(args.begin(), {"-s", serial});
    return args;
}

std::string locate_tool(const std::string& env_var, const std::string& program) {
    // Whatever the variable holds is used, even an empty value.
    if (const char* v = std::getenv(env_var.c_str())) return v;
    // Otherwise the tool is looked for beside our own executable, first in its platform-tools
    // folder and then in the folder itself. Failing both, the bare name is returned for a
    // search-path lookup.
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
    const milliseconds bound = bound_of(limit);
    auto r = run_captured(tool_command(adb_path(), args, bound, limit != nullptr));
    // A timed-out run gives no answer even if it printed something.
    if (r && r->timed_out) return no_answer("adb", args, bound, limit);
    if (!r) return fail(adb_start_failure_with_hint(r.error()));
    // The exit status is not checked: a non-zero exit still returns its standard output.
    return r->out;
}

Result<std::string> run_adb_checked(const std::vector<std::string>& args) {
    // There is no time limit here. A non-zero exit fails with adb's trimmed standard error.
    auto r = run_captured(tool_command(adb_path(), args, std::nullopt));
    if (!r) return fail(adb_start_failure(r.error()));
    if (!r->status.success())
        return fail(
            fmt::format("adb {} thất bại: {}", controls_as_spaces(join(args, " ")), controls_as_spaces(trim(r->err))));
    return std::string(trim(r->out));
}

// A restart is asked for and answered at once; its output is the tool's
// chatter, left out.
Result<void> reboot_to_bootloader(const std::string& serial) {
    const std::vector<std::string> args = {"-s", serial, "reboot", "bootloader"};
    auto r = run_captured(tool_command(adb_path(), args, phone_query_time()));
    // The start failure must be checked before timed_out, since r is only valid once the process
    // has started.
    if (!r) return fail(adb_start_failure(r.error()));
    if (r->timed_out) return no_answer("adb", args, phone_query_time(), nullptr);
    if (!r->status.success()) return fail(fmt::format("adb reboot bootloader thất bại ({})", r->status.text()));
    return ok();
}

Result<void> fastboot_reboot_bootloader(const std::string& serial) {
    const std::vector<std::string> args = on_phone(serial, {"reboot", "bootloader"});
    auto r = run_captured(tool_command(fastboot_path(), args, phone_query_time()));
    if (!r) return fail(fastboot_start_failure(r.error()));
    if (r->timed_out) return no_answer("fastboot", args, phone_query_time(), nullptr);
    if (!r->status.success())
        return fail(fmt::format("fastboot {} thất bại ({})", controls_as_spaces(join(args, " ")), r->status.text()));
    return ok();
}

Result<void> run_fastboot(const std::vector<std::string>& args) {
    // fastboot's output goes straight to our terminal, and there is no time limit.
    auto r = run_inherited(tool_command(fastboot_path(), args, std::nullopt));
    if (!r) return fail(fastboot_start_failure(r.error()));
    if (!r->success())
        return fail(fmt::format("fastboot {} thất bại ({})", controls_as_spaces(join(args, " ")), r->text()));
    return ok();
}

Result<std::string> run_fastboot_captured(const std::vector<std::string>& args, QueryLimit* limit) {
    const milliseconds bound = bound_of(limit);
    auto r = run_captured(tool_command(fastboot_path(), args, bound, limit != nullptr));
    if (r && r->timed_out) return no_answer("fastboot", args, bound, limit);
    if (!r) return fail(fastboot_start_failure(r.error()));
    // fastboot answers getvar on standard error; callers search both.
    return r->out + r->err;
}

Result<std::vector<AdbEntry>> list_adb_devices(QueryLimit* limit) {
    TRY_ASSIGN(std::string text, run_adb_captured({"devices"}, limit));
    return parse_adb_devices(text);
}

Result<std::vector<std::string>> list_fastboot_devices(QueryLimit* limit) {
    TRY_ASSIGN(std::string text, run_fastboot_captured({"devices"}, limit));
    std::vector<std::string> serials;
    // Only entries whose state is "fastboot" are kept.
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
    // Lines with fewer than two words, such as blank lines, are dropped. Words after the state are
    // ignored.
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

Result<std::optional<std::string>> fastboot_getvar_of(const std::string& serial, const std::string& name,
                                                      QueryLimit* limit) {
    TRY_ASSIGN(std::string text, run_fastboot_captured(on_phone(serial, {"getvar", name}), limit));
    return getvar_answer(text, name);
}

std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name, QueryLimit* limit) {
    auto r = run_adb_captured({"-s", serial, "shell", "getprop", name}, limit);
    // Every failure, a timeout included, becomes "no value", the same as an empty answer. The
    // QueryLimit is still marked on a timeout.
    if (!r) return std::nullopt;
    std::string value(trim(*r));
    if (value.empty()) return std::nullopt;
    return value;
}

std::string with_status_line(std::string_view command) {
    // The command's exit status is echoed after the marker, so it reaches us in standard output,
    // where read_status_line finds it.
    return fmt::format("{}; echo {}$?", command, kShellStatusMark);
}

std::optional<ShellAnswer> read_status_line(std::string_view output) {
    // An answer without a line end of its own has the status on its line.
    std::string_view rest = trim_end(output);
    // The last marker is the one taken, so earlier output that happens to contain it does not
    // confuse the parse.
    const size_t at = rest.rfind(kShellStatusMark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = rest.substr(at + kShellStatusMark.size());
    auto status = parse_decimal(digits);
    // Digits that fail to parse, or begin with "+", mean no status was seen. A value above 255 is
    // clamped to 255. For example, "ok\n<mark>0" gives text "ok\n" and status 0.
    if (!status || starts_with(digits, "+")) return std::nullopt;
    ShellAnswer a;
    a.text = std::string(rest.substr(0, at));
    a.status = *status > 255 ? 255 : static_cast<int>(*status);
    return a;
}

Result<std::string> run_phone_shell(const std::string& serial, const std::string& command, bool query) {
    const std::vector<std::string> shown = {"-s", serial, "shell", command};
    const std::optional<milliseconds> bound = query ? std::optional(phone_query_time()) : std::nullopt;
    // The echo suffix goes only to adb. Messages show the command as given (shown).
    auto r = run_captured(tool_command(adb_path(), {"-s", serial, "shell", with_status_line(command)}, bound));
    if (!r) return fail(adb_start_failure(r.error()));
    if (r->timed_out) return no_answer("adb", shown, *bound, nullptr);
    auto failed = [&](std::string_view why) {
        return fail(fmt::format("adb {} thất bại: {}", controls_as_spaces(join(shown, " ")), controls_as_spaces(why)));
    };
    // adb's own failure (the phone gone, refused): its text is on standard error.
    if (!r->status.success()) return failed(trim(r->err));
    auto answer = read_status_line(r->out);
    if (!answer) {
        // No marker means the command never reported finishing. adb's standard error is preferred
        // in the message, then the phone's output.
        std::string_view said = trim(r->err).empty() ? trim(r->out) : trim(r->err);
        return failed(said.empty() ? std::string("máy không báo lệnh đã chạy xong")
                                   : fmt::format("máy không báo lệnh đã chạy xong ({})", said));
    }
    // A non-zero status reports standard error if there is any, else the command's own output,
    // else the bare code.
    if (answer->status != 0) {
        std::string_view said = trim(r->err).empty() ? trim(answer->text) : trim(r->err);
        return failed(said.empty() ? fmt::format("exit status: {}", answer->status) : std::string(said));
    }
    return std::string(trim(answer->text));
}

}  // namespace velmo
