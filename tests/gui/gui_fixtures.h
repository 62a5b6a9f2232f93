#pragma once
// Small fixtures shared by the window's tests: files with a chosen
// modification time, a test device and a connected phone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/pages/app.h"
#include "gui/jobs/slots.h"
#include "records/device.h"
#include "temp_dir.h"

namespace gui_fixtures {

namespace fs = std::filesystem;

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

// A stand-in for the tool the runner starts: it notes its arguments, one
// line per run, in `calls`, and what it read on standard input in `stdin`.
inline std::string recording_child(const test_support::TempDir& dir) {
    return dir.script("child/run", "d=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$*\" >> \"$d/calls\"\ncat > \"$d/stdin\"\n");
}

inline void connect(velmo::gui::ToolApp& app, const velmo::gui::WatchState& state) { velmo::gui::store(app.watch, state); }

// Frames until the running child has ended (at most `limit`).
template <class Harness>
bool wait_until_idle(Harness& h, velmo::gui::ToolApp& app, std::chrono::seconds limit = std::chrono::seconds(180)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        h.frame(app);
        std::lock_guard<std::mutex> lock(app.child->mutex);
        if (!app.child->value) return true;
    }
    return false;
}

}  // namespace gui_fixtures
