#pragma once
// Build folders as the commands share them: the folder lock that writers
// (pull, release, boot-menu) and readers (install, choose, boot) take,
// waited for with one line, and the mark of a build folder that a pull is
// filling or left unfinished.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/result.h"

namespace velmo {

// The line printed while another of our processes holds a folder we are
// about to write or read (a pull of the same build, a release of the same
// device, an edit of the same payload image).
std::string busy_line(const std::string& folder);

// lock_folder with busy_line while it waits. On a file system that takes no
// locks, one warning line, and the command goes on without the lock.
Result<FolderLock> hold_folder(const std::string& folder, LockMode mode);

// A pull writes this file into a build folder before it changes anything
// there and removes it once every file of the index is verified: a folder
// holding it mixes files of two builds, or lacks some.
inline constexpr const char* kUnfinishedMark = ".velmo-unfinished";

// Whether a pull is filling `folder` or left it unfinished. Reads the disk
// only and takes no lock: the window's scan can ask it every few seconds.
bool build_folder_unfinished(const std::string& folder);

// The mark written (and flushed to the disk with the folder's entry) before
// the first file changes, and taken away after the last is verified.
Result<void> mark_unfinished(const std::string& folder);
Result<void> mark_finished(const std::string& folder);

// What a command about to send build files to the phone holds: a shared
// lock on each folder the files lie in (so a pull in progress is waited
// for), each folder locked once however many of its files are added (one
// wait, one warning where the file system takes no locks), for as long as
// the hold lives.
class BuildFilesHold {
public:
    // Locks the folders of `files` not held yet; then each folder must be
    // finished and each file still there.
    Result<void> add(const std::vector<std::string>& files);

private:
    struct Held {
        std::string folder;
        std::optional<std::pair<dev_t, ino_t>> id;  // none when it could not be asked
        FolderLock lock;
    };
    std::vector<Held> held_;
};

// A hold of `files` (BuildFilesHold::add).
Result<BuildFilesHold> hold_build_files(const std::vector<std::string>& files);

}  // namespace velmo
