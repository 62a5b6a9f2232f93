#pragma once
// What a build server publishes for one device (its build index and device
// information) and the tool's settings file that names the server.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

struct FileEntry {
    std::string kind;  // "boot", "root"; readers carry any text
    std::string path;  // relative to the device's folder on the server
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    bool operator==(const FileEntry&) const = default;
};

struct Build {
    std::string os;
    std::string profile;
    std::string date;
    std::vector<FileEntry> files;
    bool operator==(const Build&) const = default;
};

struct Index {
    std::vector<Build> build;
    bool operator==(const Index&) const = default;
};

struct Config {
    std::string server;
    bool operator==(const Config&) const = default;
};

struct DeviceInfo {
    std::string status;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
    bool operator==(const DeviceInfo&) const = default;
};

// The files' sizes added up, in bytes. Summed exactly in 128 bits: the
// sizes of a hostile or broken index may pass 64 bits together, and the sum
// must not wrap around to a small one.
double total_size(const std::vector<FileEntry>& files);

// Each gives the record or the TOML reader's error display.
Result<Index> parse_index(std::string_view text);
Result<Config> parse_config(std::string_view text);
Result<DeviceInfo> parse_device_info(std::string_view text);

// The text of index.toml as the release packager publishes it. Fails only
// for a size that no TOML integer can hold or a text that is not UTF-8.
Result<std::string> write_index(const Index& index);

}  // namespace velmo
