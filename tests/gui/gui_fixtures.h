#pragma once
// Small fixtures shared by the window's tests: a temporary folder, files
// with a chosen modification time, a test device and a connected phone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/app.h"
#include "gui/slots.h"
#include "records/device.h"
#include "temp_dir.h"

namespace gui_fixtures {

namespace fs = std::filesystem;

// The shared temporary folder, as a path too.
struct TempDir : test_support::TempDir {
    fs::path path{dir()};
    TempDir() : test_support::TempDir("velmo-gui") {}
    std::string str() const { return dir(); }
};

inline void touch(const fs::path& p, std::time_t mtime, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// A device like the carried ones: two systems, a per-system partition.
inline velmo::Device tablet(const std::string& id = "tab", const std::string& product = "tabp") {
    velmo::Device d;
    d.id = id;
    d.name = "Tab " + id;
    d.soc = "SM8250";
    d.boot_image = "boot.img";
    d.os = {"27", "macos-27"};
    d.os_names = {{"27", "iPadOS 27"}, {"macos-27", "macOS 27"}};
    d.fastboot_products = {product};
    d.root_partition = "userdata";
    return d;
}

inline velmo::gui::WatchState adb_phone(const std::string& product,
                                        velmo::gui::BootloaderState bl = velmo::gui::BootloaderState::Unlocked,
                                        const std::string& name = "Brand Model", const std::string& android = "14") {
    return velmo::gui::watch::Adb{velmo::gui::DetectedDevice{"SER1", product, name, android, bl}};
}

inline void connect(velmo::gui::ToolApp& app, const velmo::gui::WatchState& state) { velmo::gui::store(app.watch, state); }

}  // namespace gui_fixtures
