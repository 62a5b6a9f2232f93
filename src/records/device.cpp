/*
 * Defines how the device catalogue's records are read and gives the two look-ups built on them.
 * Each record_def specialisation lists a record's TOML keys, the member each key fills, and
 * whether the key is Required, Optional or Defaulted. Optional keys fill std::optional members.
 * The Device definition refers to Repo, Step, Version and Menu members, which are read by their
 * own definitions. parse_device_catalog reads a whole text through the wrapper File and returns
 * its devices, or an error prefixed with the caller's label.
 */
#include "records/device.h"

#include "assets/assets.h"
#include "records/reader.h"

namespace velmo {
// The Menu definition lives with the menu records. Declaring the specialisation here, before
// anything in this file can use it, stops the compiler from instantiating the primary template for
// Menu, which would make the program ill-formed.
template <>
const RecordDef<Menu>& record_def<Menu>();
}

namespace velmo {

namespace {
// Used only in this file: the document's top level is read as this record, so the devices come
// from its `device` array in document order.
struct File {
    std::vector<Device> device;
};
}  // namespace

template <>
const RecordDef<Repo>& record_def<Repo>() {
    // Only `rev` may be left out, and then the std::optional member stays empty.
    static const RecordDef<Repo> def{"Repo", false,
                                     {
                                         field("name", &Repo::name, FieldKind::Required),
                                         field("url", &Repo::url, FieldKind::Required),
                                         field("rev", &Repo::rev, FieldKind::Optional),
                                     }};
    return def;
}

template <>
const RecordDef<Step>& record_def<Step>() {
    static const RecordDef<Step> def{"Step", false,
                                     {
                                         field("cwd", &Step::cwd, FieldKind::Required),
                                         field("cmd", &Step::cmd, FieldKind::Required),
                                     }};
    return def;
}

template <>
const RecordDef<Version>& record_def<Version>() {
    static const RecordDef<Version> def{"Version", false,
                                        {
                                            field("version", &Version::version, FieldKind::Required),
                                            field("date", &Version::date, FieldKind::Defaulted),
                                            field("changes", &Version::changes, FieldKind::Defaulted),
                                        }};
    return def;
}

template <>
const RecordDef<Device>& record_def<Device>() {
    using K = FieldKind;
    // Eleven keys are Required, six are Optional and fill std::optional members, and fifteen are
    // Defaulted. Each key text is written out separately from the member it fills, so renaming a
    // member leaves the file format unchanged but renaming a key does not.
    static const RecordDef<Device> def{"Device", false,
                                       {
                                           field("id", &Device::id, K::Required),
                                           field("name", &Device::name, K::Required),
                                           field("soc", &Device::soc, K::Required),
                                           field("docs", &Device::docs, K::Defaulted),
                                           field("image", &Device::image, K::Defaulted),
                                           field("status", &Device::status, K::Defaulted),
                                           field("features", &Device::features, K::Defaulted),
                                           field("issues", &Device::issues, K::Defaulted),
                                           field("versions", &Device::versions, K::Defaulted),
                                           field("os_names", &Device::os_names, K::Defaulted),
                                           field("fastboot_products", &Device::fastboot_products, K::Required),
                                           field("root_partition", &Device::root_partition, K::Required),
                                           field("root_partitions", &Device::root_partitions, K::Defaulted),
                                           field("boot_image", &Device::boot_image, K::Required),
                                           field("root_image", &Device::root_image, K::Required),
                                           field("default_os", &Device::default_os, K::Required),
                                           field("os", &Device::os, K::Required),
                                           field("seed_env", &Device::seed_env, K::Optional),
                                           field("ipsw_env", &Device::ipsw_env, K::Optional),
                                           field("env", &Device::env, K::Defaulted),
                                           field("ipsw", &Device::ipsw, K::Defaulted),
                                           field("host_tools", &Device::host_tools, K::Defaulted),
                                           field("install_hint", &Device::install_hint, K::Defaulted),
                                           field("first_install_args", &Device::first_install_args, K::Defaulted),
                                           field("first_install_note", &Device::first_install_note, K::Defaulted),
                                           field("repos", &Device::repos, K::Required),
                                           field("prepare", &Device::prepare, K::Defaulted),
                                           field("build", &Device::build, K::Required),
                                           field("build_root", &Device::build_root, K::Optional),
                                           field("bootimg", &Device::bootimg, K::Optional),
                                           field("logs", &Device::logs, K::Optional),
                                           field("menu", &Device::menu, K::Optional),
                                       }};
    return def;
}

template <>
const RecordDef<File>& record_def<File>() {
    static const RecordDef<File> def{"File", false, {field("device", &File::device, FieldKind::Required)}};
    return def;
}

// This is an exact key match in the ordered map, so `os` must be spelled as it is in `os_names`;
// the found name is returned as a copy.
std::optional<std::string> os_display_name(const Device& device, const std::string& os) {
    auto it = device.os_names.find(os);
    if (it == device.os_names.end()) return std::nullopt;
    return it->second;
}

std::string_view builtin_catalog() { return embedded_file_or_empty("devices.toml"); }

// A failure keeps the reader's display after the label; with kBuiltinCatalogLabel the message
// begins "devices.toml gắn sẵn lỗi: " and is followed by that display. On success the device
// vector is moved out of the File instead of being copied.
Result<std::vector<Device>> parse_device_catalog(std::string_view text, std::string_view label) {
    auto file = read_toml_document<File>(text);
    if (!file) return fail(fmt::format("{} lỗi: {}", label, file.error()));
    return std::move(file->device);
}

}  // namespace velmo
