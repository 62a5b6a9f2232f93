#include "engine/server/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/core/build_folder.h"
#include "engine/core/context.h"
#include "engine/core/output.h"
#include "engine/server/server_client.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace velmo {

namespace {

// The side file a pull writes beside each file it verified: the file's
// SHA-256 as the index gives it.
std::string side_file_name(const std::string& name) { return fmt::format(".{}.sha256", name); }

// The skip test: right length and a side file naming the same digest. The
// file's bytes are not hashed again.
bool already_present(const std::string& file, const std::string& side, const FileEntry& entry) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) != entry.size) return false;
    auto text = read_file(side);
    if (!text || !is_valid_utf8(*text)) return false;
    // An empty side file stands in while a file is moved into place.
    const std::string_view digest = trim(*text);
    return !digest.empty() && digest == entry.sha256;
}

// Hashes the pieces of a download on a thread of its own, in the order they
// were received, while the next piece is read from the socket and written:
// on one thread the hashing stalled the socket. Four pieces of 256 KiB (the
// 1 MiB of buffers a download has) fit this machine's caches better than one.
class PieceHasher {
public:
    static constexpr std::size_t kPieces = 4;
    static constexpr std::size_t kPieceSize = kMiB / kPieces;

    PieceHasher() : buffers_(kPieces * kPieceSize) {
        for (std::size_t i = 0; i < kPieces; ++i) free_.push_back(i);
    }
    ~PieceHasher() { stop(); }
    PieceHasher(const PieceHasher&) = delete;
    PieceHasher& operator=(const PieceHasher&) = delete;

    // The thread; a system that cannot start one gives its reason.
    Result<void> start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return fail(os_error_text(e.code().value()));
        }
        return ok();
    }

    // A piece to fill, once the hasher has one free.
    char* take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        const std::size_t i = free_.front();
        free_.pop_front();
        return piece(i);
    }

    // `size` bytes of a piece from take(), to be hashed after those handed
    // over before it.
    void hand_over(char* filled, std::size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({static_cast<std::size_t>(filled - buffers_.data()) / kPieceSize, size});
        }
        changed_.notify_all();
    }

    // A piece from take() that was not filled after all.
    void give_back(char* unused) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(static_cast<std::size_t>(unused - buffers_.data()) / kPieceSize);
        }
        changed_.notify_all();
    }

    // The digest of everything handed over; the thread has ended.
    Sha256Digest finish() {
        stop();
        return sha256_finish(std::move(hasher_));
    }

private:
    struct Filled {
        std::size_t index;
        std::size_t size;
    };

    char* piece(std::size_t i) { return buffers_.data() + i * kPieceSize; }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            const Filled next = queue_.front();
            queue_.pop_front();
            lock.unlock();
            hasher_.update(piece(next.index), next.size);
            lock.lock();
            free_.push_back(next.index);
            changed_.notify_all();
        }
    }

    // What was handed over is hashed before the thread ends.
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    std::vector<char> buffers_;
    Sha256Hasher hasher_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<Filled> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// One entry, from the request to the side file.
Result<void> download_file(const std::string& base, const std::string& folder, const std::string& name,
                           const FileEntry& entry) {
    const std::string url = fmt::format("{}/{}", base, url_path_encode(entry.path));
    print_line(fmt::format("» Tải {} ({} GB)\n", name, gb_text(entry.size)));

    auto response = http_get(url);
    if (!response) return fail(fmt::format("Không tải được {}: {}", url, response.error()));

    const std::string final_path = join_path(folder, name);
    const std::string part_path = join_path(folder, fmt::format("{}.part", name));
    // A part file left by a broken run is replaced by a new one rather than
    // truncated: whoever still had the old one open writes only into that.
    if (::unlink(part_path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    Fd part(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!part.valid()) return fail(os_error_text(errno));

    auto hasher = std::make_unique<PieceHasher>();
    TRY_VOID(hasher->start());
    uint64_t received = 0;
    uint64_t last = 0;
    // The progress is judged where a read of 1 MiB would have ended (each
    // whole MiB, a read the body's end or a break cut short, the end and
    // the break),
    // so the lines are those of one 1 MiB buffer. Judging one count again
    // prints nothing.
    auto judge = [&] {
        const uint64_t percent =
            entry.size == 0 ? 0
                            : static_cast<uint64_t>(static_cast<unsigned __int128>(received) * 100 / entry.size);
        if (percent >= last + 2) {
            print_line(fmt::format("  {}: {}% ({} GB / {} GB)\n", name, percent, gb_text(received),
                                   gb_text(entry.size)));
            last = percent;
        }
    };
    for (;;) {
        char* piece = hasher->take();
        auto n = response->read(piece, PieceHasher::kPieceSize);
        if (!n) {
            judge();
            return fail(fmt::format("Đứt khi tải {}: {}", name, n.error()));
        }
        if (*n == 0) {
            hasher->give_back(piece);
            judge();
            break;
        }
        if (auto w = write_all(part.get(), std::string_view(piece, *n)); !w)
            return fail(fmt::format("Không ghi được {} ({}); ổ đầy?", part_path, w.error()));
        hasher->hand_over(piece, *n);
        received += *n;
        if (received % kMiB == 0 || *n < PieceHasher::kPieceSize) judge();
    }
    // Written data is only trusted once the descriptor closes cleanly.
    if (part.close() != 0) {
        const int err = errno;
        return fail(fmt::format("Không ghi được {} ({}); ổ đầy?", part_path, os_error_text(err)));
    }

    const std::string digest = hex_lower(hasher->finish());
    hasher.reset();
    if (received != entry.size || digest != entry.sha256) {
        ::unlink(part_path.c_str());
        return fail(fmt::format("{} tải về sai ({} byte, SHA-256 {}); đã xoá, tải lại", name, received, digest));
    }
    // The old digest goes first, and an empty side file stands in its place
    // until the new one is written: a run killed between the steps leaves a
    // file beside a side file that names no digest, which the next pull
    // fetches again (never new bytes beside an old digest) and still knows
    // for its own, to take away once an index no longer lists it.
    const std::string side_path = join_path(folder, side_file_name(name));
    if (::unlink(side_path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    TRY_VOID(write_file(side_path, ""));
    if (::rename(part_path.c_str(), final_path.c_str()) != 0) return fail(os_error_text(errno));
    TRY_VOID(write_file(side_path, entry.sha256));
    print_line(fmt::format("✓ {} đúng SHA-256\n", name));
    return ok();
}

// What an earlier pull left in the build folder and the new index no longer
// lists goes: an earlier build's root image must not stay to be written
// beside this build's boot image, nor a part file of a broken run. Only what
// a pull itself writes is taken: a regular file with its side file, that
// side file, a part file. A file the user put there, a link (never
// followed) and a folder stay.
Result<void> remove_unlisted(const std::string& folder, const std::vector<std::string>& names) {
    std::set<std::string> kept;
    for (const std::string& name : names) {
        kept.insert(name);
        kept.insert(side_file_name(name));
    }
    std::set<std::string> files;  // regular files, not links
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return fail(os_error_text(errno));
        while (const dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            struct stat st;
            if (::lstat(join_path(folder, entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.insert(entry);
        }
        ::closedir(dir);
    }
    auto is_side_file = [](const std::string& entry) {
        return entry.size() > 8 && starts_with(entry, ".") && ends_with(entry, ".sha256");
    };
    std::vector<std::string> gone;
    for (const std::string& entry : files) {
        if (kept.count(entry)) continue;
        if (is_side_file(entry) || (!starts_with(entry, ".") && ends_with(entry, ".part")) ||
            files.count(side_file_name(entry)))
            gone.push_back(entry);
    }
    // A file goes before its side file: a run stopped between the two
    // leaves a side file without its file, which the next pull takes away.
    std::stable_partition(gone.begin(), gone.end(), [&](const std::string& entry) { return !is_side_file(entry); });
    for (const std::string& entry : gone) {
        if (::unlink(join_path(folder, entry).c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
        if (!starts_with(entry, ".") && !ends_with(entry, ".part"))
            print_line(fmt::format("» Đã xoá {}: bản dựng mới không còn file này\n", entry));
    }
    return ok();
}

}  // namespace

std::optional<std::string> local_file_name(const std::string& path) {
    // The last component is the name; the root alone and ".." name no file.
    std::vector<std::string> parts = path_components(path);
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    std::string last = std::move(parts.back());
    if (starts_with(last, ".") || !is_valid_utf8(last) || has_control_character(last)) return std::nullopt;
    return last;
}

// Control characters (NUL among them) are refused too: such a name would
// rewrite the user's terminal line wherever it is printed.
bool is_plain_folder_name(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && is_valid_utf8(name) && !has_control_character(name);
}

Result<std::string> download_build(const std::string& server, const std::string& id,
                                   const std::string& target_folder, const Build& build) {
    TRY_ASSIGN(std::string base, device_base_url(server, id));
    if (!is_plain_folder_name(build.profile))
        return fail(fmt::format("Tên bản dựng lạ: '{}'. Máy chủ phải ghi một tên thư mục thường (không rỗng, "
                                "không có / hay \\, không có ký tự điều khiển, không bắt đầu bằng dấu chấm); "
                                "không tải gì.",
                                controls_as_spaces(build.profile)));
    // Every name is checked before anything is created: a hostile index
    // leaves no folder behind.
    std::vector<std::string> names;
    for (const FileEntry& entry : build.files) {
        auto name = local_file_name(entry.path);
        if (!name) return fail(fmt::format("Tên file lạ: {}", controls_as_spaces(entry.path)));
        names.push_back(std::move(*name));
    }
    const std::string folder = join_path(target_folder, build.profile);
    TRY_VOID(make_folders(folder));
    // Held from the mark to the last side file: another pull of this build
    // waits, then finds the files this one verified; install and choose
    // wait too, and never read a build half replaced.
    TRY_ASSIGN(FolderLock lock, hold_folder(folder, LockMode::Exclusive));
    TRY_VOID(mark_unfinished(folder));
    TRY_VOID(remove_unlisted(folder, names));
    for (std::size_t i = 0; i < build.files.size(); ++i) {
        const FileEntry& entry = build.files[i];
        const std::string& name = names[i];
        const std::string file = join_path(folder, name);
        if (already_present(file, join_path(folder, side_file_name(name)), entry)) {
            print_line(fmt::format("✓ {} đã có\n", name));
            continue;
        }
        TRY_VOID(download_file(base, folder, name, entry));
    }
    TRY_VOID(mark_finished(folder));
    return folder;
}

Result<void> pull_command(CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string server = server_setting(ctx.options, ctx.engine_dir);
    TRY_ASSIGN(Index index, fetch_build_index(server, device.id));
    const std::string wanted = option_value(ctx.options, "--os").value_or(device.default_os);
    auto build = find_build(index.build, wanted);
    if (!build) return fail(fmt::format("Máy chủ chưa có bản dựng '{}' cho {}", wanted, device.id));
    const std::string target = join_path(join_path(ctx.engine_dir, device.id), "images");
    TRY_ASSIGN(std::string folder, download_build(server, device.id, target, *build));
    print_line(fmt::format("Xong: {}\n", folder));
    return ok();
}

}  // namespace velmo
