#pragma once
// Real FAT images for the payload tests, made with mkfs.fat and mtools the
// way the boot-manager build leaves them, and where they lie.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/file_search.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "records/device.h"

namespace test_support {

inline void run_or_throw(const std::string& program, const std::vector<std::string>& args) {
    velmo::Command cmd{program, args, {{"MTOOLS_SKIP_CHECK", "1"}}, std::nullopt, false};
    auto r = velmo::run_captured(cmd);
    if (!r || !r->status.success())
        throw std::runtime_error(program + " failed: " + (r ? r->err : r.error()));
}

// A payload image at `image` (folders made as needed) whose
// ::/EFI/Tarvik/tarvik.toml holds `menu`; 8 MiB leaves room for the carried
// files.
inline void make_payload(const std::string& image, const std::string& menu) {
    std::filesystem::create_directories(std::filesystem::path(image).parent_path());
    std::filesystem::remove(image);
    run_or_throw("mkfs.fat", {"-C", image, "8192"});
    run_or_throw("mmd", {"-i", image, "::/EFI", "::/EFI/Tarvik"});
    std::string local = image + ".menu-src";
    if (!velmo::write_file(local, menu)) throw std::runtime_error("write " + local);
    run_or_throw("mcopy", {"-o", "-i", image, local, "::/EFI/Tarvik/tarvik.toml"});
    std::filesystem::remove(local);
}

// The sheng device as the payload searches see it: its id and systems.
inline velmo::Device sheng_systems() {
    velmo::Device d;
    d.id = "sheng";
    d.os = {"27", "26", "17", "macos-27"};
    return d;
}

// The place of a build's payload image in sheng's output tree.
inline std::string payload_at(const std::string& engine_dir, const std::string& system_folder) {
    return velmo::device_out_folder(engine_dir, "sheng") + "/" + system_folder + "/efi/out/payload.img";
}

// A file of the image, or the mtype failure text.
inline std::string image_file(const std::string& image, const std::string& inner) {
    velmo::Command cmd{"mtype", {"-i", image, inner}, {{"MTOOLS_SKIP_CHECK", "1"}}, std::nullopt, false};
    auto r = velmo::run_captured(cmd);
    if (!r) return "<" + r.error() + ">";
    if (!r->status.success()) return "<" + r->err + ">";
    return r->out;
}

// Binary-safe copy out of the image.
inline std::string image_bytes(const std::string& image, const std::string& inner, const std::string& scratch) {
    std::filesystem::remove(scratch);
    run_or_throw("mcopy", {"-i", image, inner, scratch});
    auto r = velmo::read_file(scratch);
    return r ? *r : std::string();
}

}  // namespace test_support
