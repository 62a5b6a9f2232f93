#pragma once
// ToolApp: all state of the window. Only the six slots are touched by other
// threads; every other field belongs to the UI thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/jobs/repaint.h"
#include "gui/jobs/slots.h"
#include "gui/jobs/workers.h"
#include "gui/pages/local_builds.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/pictures.h"
#include "records/community.h"
#include "records/device.h"

namespace velmo::gui {

enum class Page : unsigned char { Install = 0, Devices = 1 };

// A build folder found on disk for the selected device.
struct LocalBuild {
    std::string title;
    std::string path;
    // A pull is filling it or left it unfinished (its mark was there at the
    // scan): nothing is booted or installed from it.
    bool unfinished = false;
    bool operator==(const LocalBuild&) const = default;
};

// An install waiting for the typed erase confirmation. It exists only in
// MultiBoot mode and only for the phone it was opened for: that catalogue
// device and that very phone (its serial).
struct PendingInstall {
    std::vector<std::string> args;  // "install", "--from", the build folder
    std::string typed;
    std::string device;  // the catalogue id of the identified phone
    std::string serial;  // its serial, as the device watcher reported it
    // Its field has not been drawn yet: the dialog then starts the field
    // afresh, so nothing typed for an earlier install can come back.
    bool fresh = true;
};

// One card of the devices page, also what the details window shows.
struct DeviceCard {
    std::optional<Picture> picture;
    std::string id;
    std::string name;
    std::string soc;
    std::string status;
    Rgba status_colour = WARNING;
    std::string code_line;
    std::vector<std::string> systems;
    std::vector<std::string> features;
    std::vector<std::string> issues;
    std::vector<Version> versions;
};

// How the window's own machinery reaches the host; tests replace parts.
struct AppServices {
    // The program the runner starts as the child: our own executable.
    std::function<std::optional<std::string>()> executable;
    // Whether new_app starts the device watcher and the catalogue fetch.
    bool start_workers = true;
};

struct DevicesPageState;

struct ToolApp {
    std::optional<DeviceCard> detail;
    std::vector<Device> devices;
    std::vector<Community> community;
    std::string search;
    std::string brand_filter;
    std::string data_dir;
    std::string server;
    std::vector<LocalBuild> local_builds;
    std::optional<PendingInstall> pending_install;

    WatchSlot watch;
    IndexSlotPtr index;
    LogSlot log;
    InfoSlot infos;
    CatalogSlot catalog;
    ChildSlot child;

    std::size_t selected = 0;
    float left_height = 220.0f;
    bool singleboot = false;
    bool multiboot = true;
    Page page = Page::Install;
    // Whether a child ran when the install page last looked: the frame that
    // sees it ended rescans, so a finished download shows at once.
    bool job_was_running = false;
    // The three-second period the last periodic rescan was made in.
    std::optional<std::int64_t> rescanned_period;

    // The toolkit context's repaint handle, handed to every worker.
    UiContext ui;
    AppServices services;
    // The device watcher is to run: it starts with the second frame (the
    // first goes to the screen without its calls beside it), and again on
    // a later frame when the system refused it its thread.
    bool watcher_wanted = false;
    // Frames the app has drawn.
    std::uint64_t frames = 0;

    // Worked out from disk or the slots once and kept until they change, so
    // a frame reads no file and rebuilds no card.
    LocalBuildFacts local_facts;                     // local_builds.h
    std::shared_ptr<DevicesPageState> devices_page;  // devices_page.h; made by its first frame
    std::map<std::size_t, std::optional<Picture>> phone_pictures;  // the phone card's, by catalogue index

    // The device watcher's thread; stopped when the app goes, first of its
    // fields.
    std::unique_ptr<DeviceWatcher> watcher;

    const Device& selected_device() const { return devices.at(selected); }
};

// Builds the application: community list, server setting, slots, local
// builds, cached server catalogue; then starts the catalogue fetch (when a
// server is set) and the device watcher. Never fails. The toolkit context
// (fonts, style, picture loaders) is set up by the caller.
std::unique_ptr<ToolApp> new_app(std::vector<Device> devices, std::string data_dir, UiContext ui,
                                 AppServices services = {});

}  // namespace velmo::gui
