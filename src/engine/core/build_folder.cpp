#include "engine/core/build_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "platform/text.h"

namespace velmo {

namespace {

// A folder's own entries (a new or removed name) reach the disk.
Result<void> sync_folder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    return ok();
}

// The folder a file lies in, "." for a bare name.
std::string folder_of(const std::string& file) {
    std::string folder = parent_path(file);
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string busy_line(const std::string& folder) {
    return fmt::format("» Một velmo khác đang ghi {}; đợi nó xong...\n", folder);
}

Result<FolderLock> hold_folder(const std::string& folder, LockMode mode) {
    auto lock = lock_folder(folder, mode, [&] { print_line(busy_line(folder)); });
    if (!lock) return fail(fmt::format("Không khoá được {}: {}", folder, lock.error()));
    if (lock->unsupported)
        print_line(fmt::format("! Ổ chứa {} không cho khoá ({}); chạy tiếp không khoá: đừng chạy velmo khác "
                               "trên thư mục này cùng lúc.\n",
                               folder, *lock->unsupported));
    return lock;
}

bool build_folder_unfinished(const std::string& folder) { return path_exists(join_path(folder, kUnfinishedMark)); }

Result<void> mark_unfinished(const std::string& folder) {
    const std::string mark = join_path(folder, kUnfinishedMark);
    Fd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid() || ::fsync(fd.get()) != 0 || fd.close() != 0) return fail(os_error_text(errno));
    return sync_folder(folder);
}

// Not flushed: a mark that comes back after a power cut only asks for one
// pull more, while flushing the folder here would wait for the whole
// download to reach the disk.
Result<void> mark_finished(const std::string& folder) {
    const std::string mark = join_path(folder, kUnfinishedMark);
    if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    return ok();
}

Result<void> BuildFilesHold::add(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::string folder = folder_of(file);
        // The same folder under another spelling ("a/./b", a link) is the one lock too.
        std::optional<std::pair<dev_t, ino_t>> id;
        if (struct stat st{}; ::stat(folder.c_str(), &st) == 0) id = std::pair{st.st_dev, st.st_ino};
        const bool held = std::any_of(held_.begin(), held_.end(),
                                      [&](const Held& h) { return h.folder == folder || (id && h.id == id); });
        if (held) continue;
        TRY_ASSIGN(FolderLock lock, hold_folder(folder, LockMode::Shared));
        held_.push_back(Held{folder, id, std::move(lock)});
        if (build_folder_unfinished(folder))
            return fail(fmt::format("Bản dựng trong {} chưa tải xong: lần tải về trước đã dừng giữa chừng. "
                                    "Chạy lại velmo pull rồi thử lại; không ghi gì vào máy.",
                                    folder));
    }
    // A pull that was waited for may have taken a file its new index no longer lists.
    for (const std::string& file : files) TRY_VOID(require_file(file));
    return ok();
}

Result<BuildFilesHold> hold_build_files(const std::vector<std::string>& files) {
    BuildFilesHold hold;
    TRY_VOID(hold.add(files));
    return hold;
}

}  // namespace velmo
