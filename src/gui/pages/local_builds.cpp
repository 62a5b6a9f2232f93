#include "gui/pages/local_builds.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "engine/core/build_folder.h"
#include "engine/core/build_names.h"
#include "engine/core/file_search.h"
#include "gui/pages/app.h"
#include "gui/pages/builds_card.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "records/sort_orders.h"

namespace velmo::gui {

namespace {

// Boot images lie at most this deep below a build root.
constexpr int kLocalBuildDepth = 5;
// SingleBoot boots the newest boot image at most this deep in a build folder.
constexpr int kBootImageDepth = 3;
// The files a build's chip is read from, beside its boot images.
constexpr const char* kChipFiles[] = {"version.txt", "package.manifest.json", "boot/boot.img", "boot.img"};

std::string build_folder_of(const std::string& root, const std::filesystem::path& p) {
    // Downloads keep their files directly in the build's folder; in the
    // output tree the build's own folder is two levels above.
    if (std::filesystem::path(root).filename() == "images") return p.string();
    std::filesystem::path up = p.parent_path().parent_path();
    if (p.parent_path().empty() || up.empty()) return p.string();
    return up.string();
}

std::string title_for(const Device& d, const std::string& name) {
    if (auto s = os_matches_build(d.os, name)) return os_display_name(d, *s).value_or(*s);
    return name;
}

FileStamp stat_stamp(std::string path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        s.present = true;
        s.size = st.st_size;
        s.modified = modified_time(st);
        s.changed = changed_time(st);
    }
    s.path = std::move(path);
    return s;
}

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// What the facts of `folder` come from: the boot images the walk found in
// it, and the chip's files.
std::vector<FileStamp> folder_stamp(const std::string& folder, const std::vector<FoundFile>& found) {
    std::vector<FileStamp> out;
    for (const FoundFile& f : found) {
        if (!inside(f.path, folder)) continue;
        FileStamp s;
        s.path = f.path;
        s.present = true;
        s.modified = f.modified;
        out.push_back(std::move(s));
    }
    // The walk's order is the folder's; a stamp must not change with it.
    std::sort(out.begin(), out.end(), [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
    for (const char* name : kChipFiles) out.push_back(stat_stamp(join_path(folder, name)));
    return out;
}

FolderFacts& facts_of(ToolApp& app, const std::string& folder) {
    // A folder no scan listed (set by hand) gets an empty stamp: the next
    // scan that lists it works its facts out anew.
    return app.local_facts.folders[folder];
}

}  // namespace

void scan_local_builds(ToolApp& app) {
    ++app.local_facts.scans;
    const Device& d = app.selected_device();
    std::string dev_dir = join_path(app.data_dir, d.id);
    const std::string roots[] = {join_path(dev_dir, "images"), device_out_folder(app.data_dir, d.id)};
    std::vector<LocalBuild> list;
    std::vector<FoundFile> all;
    std::map<std::string, bool> unfinished;  // by folder, each asked once a scan
    for (const std::string& root : roots) {
        std::vector<FoundFile> found;
        find_files_named(root, d.boot_image, kLocalBuildDepth, found);
        stable_sort_by(found, newest_first<FoundFile>);
        for (const FoundFile& f : found) {
            std::filesystem::path p = std::filesystem::path(f.path).parent_path();
            if (p.empty()) continue;
            std::string folder = build_folder_of(root, p);
            std::string name = std::filesystem::path(folder).filename().string();
            if (!is_valid_utf8(name)) name.clear();
            auto [mark, fresh] = unfinished.try_emplace(folder, false);
            if (fresh) mark->second = build_folder_unfinished(folder);
            LocalBuild build{title_for(d, name), folder, mark->second};
            // One build per title, the newest whole one: a folder a pull
            // left unfinished hides no whole build of its system, and stands
            // for its title only while there is none.
            auto same =
                std::find_if(list.begin(), list.end(), [&](const LocalBuild& b) { return b.title == build.title; });
            if (same == list.end())
                list.push_back(std::move(build));
            else if (same->unfinished && !build.unfinished)
                *same = std::move(build);
        }
        all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }

    // Facts whose files look as they did stay; the others are dropped and
    // worked out again when next shown.
    LocalBuildFacts& facts = app.local_facts;
    if (facts.boot_image_name != d.boot_image) {
        facts.folders.clear();
        facts.boot_image_name = d.boot_image;
    }
    std::map<std::string, FolderFacts> kept;
    for (const LocalBuild& b : list) {
        std::vector<FileStamp> stamp = folder_stamp(b.path, all);
        auto old = facts.folders.find(b.path);
        if (old != facts.folders.end() && old->second.stamp == stamp)
            kept.emplace(b.path, std::move(old->second));
        else
            kept.emplace(b.path, FolderFacts{std::move(stamp), std::nullopt, std::nullopt});
    }
    facts.folders = std::move(kept);
    app.local_builds = std::move(list);
}

const std::string& local_chip(ToolApp& app, const std::string& folder) {
    FolderFacts& f = facts_of(app, folder);
    if (!f.chip) {
        f.chip = local_build_chip(folder);
        ++app.local_facts.worked_out;
    }
    return *f.chip;
}

const std::optional<std::string>& local_boot_image(ToolApp& app, const std::string& folder) {
    FolderFacts& f = facts_of(app, folder);
    if (!f.boot_image) {
        f.boot_image = find_newest_file(folder, app.selected_device().boot_image, kBootImageDepth);
        ++app.local_facts.worked_out;
    }
    return *f.boot_image;
}

}  // namespace velmo::gui
