#pragma once
// Every exchange with a phone goes through the external adb and fastboot.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct AdbEntry {
    std::string serial;
    std::string state;
};

// A bound on a query for whoever must not wait on a tool that hangs (the
// window's device watcher): a tool still running `time` after its start is
// ended with everything it started (it runs in a process group of its own),
// the query fails, and `hit` is set. A query without one has the engine's
// own bound (phone_query_time) and stays in the engine's process group, so
// what ends the engine (Ctrl+C, the window's "Dừng") ends the tool too.
struct QueryLimit {
    std::chrono::milliseconds time;
    bool hit = false;
};

// How long the engine waits for a phone to answer one query (a device list,
// a variable, a property, a restart into the bootloader) before it says the
// phone did not answer: real fastboot waits for ever for a phone that has
// gone. Writes and boots have no bound: they end when the user ends them.
// VELMO_TEST_QUERY_LIMIT_MS sets another bound for tests.
std::chrono::milliseconds phone_query_time();

inline constexpr const char* kToolHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh velmo, hoặc đặt biến VELMO_FASTBOOT";

// VELMO_ADB/VELMO_FASTBOOT, platform-tools beside us, beside us, else the bare name.
std::string locate_tool(const std::string& env_var, const std::string& program);

// Queries: bounded by `limit`, else by phone_query_time().
Result<std::string> run_adb_captured(const std::vector<std::string>& args, QueryLimit* limit = nullptr);
Result<std::string> run_fastboot_captured(const std::vector<std::string>& args, QueryLimit* limit = nullptr);
// Not bounded: a push takes as long as the image takes.
Result<std::string> run_adb_checked(const std::vector<std::string>& args);
// `adb -s <serial> reboot bootloader`, a bounded query.
Result<void> reboot_to_bootloader(const std::string& serial);
// `fastboot -s <serial> reboot bootloader`, a bounded query.
Result<void> fastboot_reboot_bootloader(const std::string& serial);
// With our own streams, not bounded: writes and boots.
Result<void> run_fastboot(const std::vector<std::string>& args);
// "-s", the serial, then the arguments: every fastboot call after the phone
// was found names it, so a phone swapped in meanwhile is never the one
// written.
std::vector<std::string> on_phone(const std::string& serial, std::vector<std::string> args);

Result<std::vector<AdbEntry>> list_adb_devices(QueryLimit* limit = nullptr);
Result<std::vector<std::string>> list_fastboot_devices(QueryLimit* limit = nullptr);
std::vector<AdbEntry> parse_adb_devices(const std::string& text);
std::optional<AdbEntry> parse_device_line(const std::string& line);
// The answer rule of a getvar reply, on the captured text.
std::optional<std::string> getvar_answer(const std::string& text, const std::string& name);
// Of the phone with that serial.
Result<std::optional<std::string>> fastboot_getvar_of(const std::string& serial, const std::string& name,
                                                      QueryLimit* limit = nullptr);
std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name,
                                       QueryLimit* limit = nullptr);

// The phone's shell. Without shell protocol v2 (many recoveries) `adb shell`
// ends with status 0 whatever the command did, so the command line ends by
// printing its status in a last line, kShellStatusMark and the number; the
// answer is what came before it. No such line, or a status other than 0, is
// a failure: "adb {} thất bại: {}" with the arguments and the phone's error
// text (its standard error, else the answer), shown with control characters
// as spaces.
inline constexpr std::string_view kShellStatusMark = "velmo-status:";
std::string with_status_line(std::string_view command);
struct ShellAnswer {
    std::string text;  // everything before the status line
    int status = 0;
};
// The answer of a command line made by with_status_line; none without its
// last line.
std::optional<ShellAnswer> read_status_line(std::string_view output);
// Runs the command on the phone's shell; the answer trimmed. A query is
// bounded by phone_query_time(); the rest (a write, a read-back) is not.
Result<std::string> run_phone_shell(const std::string& serial, const std::string& command, bool query);

}  // namespace velmo
