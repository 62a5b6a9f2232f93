#pragma once
// Every exchange with a phone goes through the external adb and fastboot.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace velmo {

struct AdbEntry {
    std::string serial;
    std::string state;
};

// A bound on a query for whoever must not wait on a tool that hangs (the
// window's device watcher): a tool still running `time` after its start is
// ended with everything it started, the query fails, and `hit` is set.
struct QueryLimit {
    std::chrono::milliseconds time;
    bool hit = false;
};

inline constexpr const char* kToolHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh velmo, hoặc đặt biến VELMO_FASTBOOT";

// VELMO_ADB/VELMO_FASTBOOT, platform-tools beside us, beside us, else the bare name.
std::string locate_tool(const std::string& env_var, const std::string& program);

Result<std::string> run_adb_captured(const std::vector<std::string>& args, QueryLimit* limit = nullptr);
Result<std::string> run_adb_checked(const std::vector<std::string>& args);
Result<void> reboot_to_bootloader(const std::string& serial);
Result<void> run_fastboot(const std::vector<std::string>& args);
Result<std::string> run_fastboot_captured(const std::vector<std::string>& args, QueryLimit* limit = nullptr);

Result<std::vector<AdbEntry>> list_adb_devices();
Result<std::vector<std::string>> list_fastboot_devices(QueryLimit* limit = nullptr);
std::vector<AdbEntry> parse_adb_devices(const std::string& text);
std::optional<AdbEntry> parse_device_line(const std::string& line);
// The answer rule of a getvar reply, on the captured text.
std::optional<std::string> getvar_answer(const std::string& text, const std::string& name);
Result<std::optional<std::string>> fastboot_getvar(const std::string& name, QueryLimit* limit = nullptr);
std::optional<std::string> adb_getprop(const std::string& serial, const std::string& name,
                                       QueryLimit* limit = nullptr);

}  // namespace velmo
