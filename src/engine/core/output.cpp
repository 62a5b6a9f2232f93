#include "engine/core/output.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/stream.h"
#include "platform/text.h"

namespace velmo {

namespace {

// Standard output through a stream of our own over descriptor 1: it keeps
// the system's reason of the first write that failed. The C library keeps
// only a mark, and by the end errno says something else.
struct OutputRecord {
    int error = 0;
};

OutputRecord& output_record() {
    static OutputRecord record;
    return record;
}

ssize_t write_output(void* cookie, const char* data, size_t size) {
    auto* record = static_cast<OutputRecord*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (record->error == 0) record->error = n < 0 ? errno : EIO;
            // A short count marks the stream as failed.
            return static_cast<ssize_t>(done);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

int close_output(void* cookie) {
    auto* record = static_cast<OutputRecord*>(cookie);
    if (::close(STDOUT_FILENO) != 0 && record->error == 0 && errno != EINTR) record->error = errno;
    return 0;
}

}  // namespace

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void track_standard_output() {
    FILE* out = open_write_stream(&output_record(), StreamCalls{write_output, close_output});
    if (!out) return;  // the library's own stream then; failures go unnamed
    std::fflush(stdout);
    // Progress lines must reach a parent process at once.
    std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
    stdout = out;
}

// Output that never reached its file is a failure, not a success.
std::optional<std::string> close_standard_output() {
    errno = 0;
    int err = 0;
    if (std::fflush(stdout) != 0) err = errno;
    const bool marked = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 && err == 0) err = errno;
    if (output_record().error != 0) err = output_record().error;
    if (err == 0 && !marked) return std::nullopt;
    return fmt::format("Không ghi được đầu ra chuẩn: {}", os_error_text(err != 0 ? err : EIO));
}

}  // namespace velmo
