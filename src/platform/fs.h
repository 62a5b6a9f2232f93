#pragma once
// Small file-system helpers whose failures are worded like the system's.
#include <optional>
#include <string>

#include "platform/result.h"

namespace velmo {

// The running executable's path as the system reports it.
std::optional<std::string> executable_path();

bool is_regular_file(const std::string& path);  // links followed
bool is_directory(const std::string& path);     // links followed
bool path_exists(const std::string& path);      // links followed

// Whole file; failure text is the system error "{} (os error {})".
Result<std::string> read_file(const std::string& path);
// Whole file as UTF-8 text; bytes that are not UTF-8 are a read failure.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_file(const std::string& path, std::string_view data);

std::string parent_path(const std::string& path);
std::string join_path(const std::string& a, const std::string& b);
std::string file_name(const std::string& path);

}  // namespace velmo
