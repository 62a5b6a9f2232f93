// What differs on a macOS host. Its Linux counterpart is host_linux.cpp;
// CMake builds the one for the host.
#include <mach-o/dyld.h>
#include <sys/clonefile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/stream.h"
#include "platform/time.h"
#include "platform/user_lock.h"

namespace velmo {

std::optional<std::string> executable_path() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

std::string temporary_folder() {
    if (const char* dir = std::getenv("TMPDIR")) return dir;
    // The per-user folder the system keeps for this user.
    char buf[1024];
    const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
    if (n > 0 && n <= sizeof buf) return buf;
    return "/tmp";
}

bool clone_file(const std::string& source, const std::string& target) {
    // Makes `target` itself, with the source's mode; fails when it exists.
    return ::clonefile(source.c_str(), target.c_str(), 0) == 0;
}

FileTime modified_time(const struct stat& st) {
    return {static_cast<int64_t>(st.st_mtimespec.tv_sec), static_cast<uint32_t>(st.st_mtimespec.tv_nsec)};
}

FileTime changed_time(const struct stat& st) {
    return {static_cast<int64_t>(st.st_ctimespec.tv_sec), static_cast<uint32_t>(st.st_ctimespec.tv_nsec)};
}

namespace {

// funopen speaks int counts and one cookie: ours carries the caller's.
struct Funnel {
    void* cookie;
    StreamCalls calls;
};

int funnel_write(void* p, const char* data, int size) {
    auto* f = static_cast<Funnel*>(p);
    const ssize_t n = f->calls.write(f->cookie, data, static_cast<size_t>(size));
    // A count of 0 or below marks the stream as failed.
    return n < size ? (n > 0 ? static_cast<int>(n) : -1) : size;
}

int funnel_close(void* p) {
    auto* f = static_cast<Funnel*>(p);
    const int r = f->calls.close ? f->calls.close(f->cookie) : 0;
    delete f;
    return r;
}

}  // namespace

FILE* open_write_stream(void* cookie, const StreamCalls& calls) {
    auto* f = new Funnel{cookie, calls};
    FILE* stream = ::funopen(f, nullptr, funnel_write, nullptr, funnel_close);
    if (!stream) delete f;
    return stream;
}

const char* link_opener_program() { return "open"; }

std::optional<std::string> host_user_lock_folder() {
    // The per-user folder the system keeps for this user (under
    // /var/folders), whatever TMPDIR says. confstr answers the size the
    // value needs with its terminating NUL, 0 when it has none.
    const size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string folder(size, '\0');
    const size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, folder.data(), folder.size());
    if (n == 0 || n > folder.size()) return std::nullopt;
    folder.resize(n - 1);
    // Its value ends in "/", through which lstat would follow a link.
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!private_folder(folder)) return std::nullopt;
    return folder;
}

}  // namespace velmo
