/*
 * Declares how the records of the build index, the configuration and the device information map to
 * TOML fields, and parses those documents through read_toml_document. It also writes an Index back
 * as TOML text. The writer quotes every string through basic_string, and it returns the first
 * failure from quoting or from a size instead of partial text.
 */
#include "records/build_server.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "platform/text.h"
#include "records/reader.h"

namespace velmo {

template <>
const RecordDef<Version>& record_def<Version>();

template <>
const RecordDef<FileEntry>& record_def<FileEntry>() {
    using K = FieldKind;
    // This table is built once, on first use; every key of a FileEntry is marked Required.
    static const RecordDef<FileEntry> def{"FileEntry", false,
                                          {
                                              field("kind", &FileEntry::kind, K::Required),
                                              field("path", &FileEntry::path, K::Required),
                                              field("size", &FileEntry::size, K::Required),
                                              field("sha256", &FileEntry::sha256, K::Required),
                                          }};
    return def;
}

template <>
const RecordDef<Build>& record_def<Build>() {
    using K = FieldKind;
    static const RecordDef<Build> def{"Build", false,
                                      {
                                          field("os", &Build::os, K::Required),
                                          field("profile", &Build::profile, K::Required),
                                          field("date", &Build::date, K::Required),
                                          field("files", &Build::files, K::Required),
                                      }};
    return def;
}

template <>
const RecordDef<Index>& record_def<Index>() {
    static const RecordDef<Index> def{"Index", false, {field("build", &Index::build, FieldKind::Defaulted)}};
    return def;
}

template <>
const RecordDef<Config>& record_def<Config>() {
    static const RecordDef<Config> def{"Config", false, {field("server", &Config::server, FieldKind::Defaulted)}};
    return def;
}

template <>
const RecordDef<DeviceInfo>& record_def<DeviceInfo>() {
    using K = FieldKind;
    static const RecordDef<DeviceInfo> def{"DeviceInfo", false,
                                           {
                                               field("status", &DeviceInfo::status, K::Defaulted),
                                               field("features", &DeviceInfo::features, K::Defaulted),
                                               field("issues", &DeviceInfo::issues, K::Defaulted),
                                               field("versions", &DeviceInfo::versions, K::Defaulted),
                                           }};
    return def;
}

// Each parser only names its record type; fields are read and checked according to the tables
// above.
Result<Index> parse_index(std::string_view text) { return read_toml_document<Index>(text); }
Result<Config> parse_config(std::string_view text) { return read_toml_document<Config>(text); }
Result<DeviceInfo> parse_device_info(std::string_view text) { return read_toml_document<DeviceInfo>(text); }

namespace {

// A TOML basic string. Everything but quotes, backslashes and control
// characters stands as it is, so non-ASCII names stay readable.
Result<std::string> basic_string(std::string_view s) {
    // TOML text must be UTF-8, so invalid bytes fail here instead of being escaped.
    if (!is_valid_utf8(s)) return fail("văn bản không phải UTF-8 hợp lệ, không ghi được vào TOML");
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace

Result<std::string> write_index(const Index& index) {
    std::string out;
    auto key_line = [&](const char* key, const std::string& value) -> Result<void> {
        TRY_ASSIGN(std::string quoted, basic_string(value));
        out += fmt::format("{} = {}\n", key, quoted);
        return ok();
    };
    auto header = [&](const char* line) {
        // A blank line before every table header except the first keeps the tables apart.
        if (!out.empty()) out += '\n';
        out += line;
        out += '\n';
    };
    // Each build is one [[build]] entry. The [[build.files]] entries written after it attach to
    // that last [[build]], as TOML defines.
    for (const Build& b : index.build) {
        header("[[build]]");
        TRY_VOID(key_line("os", b.os));
        TRY_VOID(key_line("profile", b.profile));
        TRY_VOID(key_line("date", b.date));
        // `files` is required: a build without any must still read back.
        // (The release packager never writes one.)
        if (b.files.empty()) out += "files = []\n";
        for (const FileEntry& f : b.files) {
            header("[[build.files]]");
            TRY_VOID(key_line("kind", f.kind));
            TRY_VOID(key_line("path", f.path));
            // TOML integers are signed 64-bit, so a size above 9223372036854775807 cannot be
            // written and fails the whole index.
            if (f.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return fail(fmt::format("số {} quá lớn cho một số nguyên TOML", f.size));
            out += fmt::format("size = {}\n", f.size);
            TRY_VOID(key_line("sha256", f.sha256));
        }
    }
    return out;
}

double total_size(const std::vector<FileEntry>& files) {
    // The sum is kept in 128 bits so it cannot wrap: two sizes of 2^63 add to 2^64, which a
    // uint64_t would turn into 0. The double may round very large totals.
    unsigned __int128 total = 0;
    for (const FileEntry& f : files) total += f.size;
    return static_cast<double>(total);
}

}  // namespace velmo
