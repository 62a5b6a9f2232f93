#include "platform/time.h"

#include <sys/stat.h>

#include <chrono>

namespace velmo {

FileTime modified_time(const struct stat& st) {
#if defined(__APPLE__)
    return {static_cast<int64_t>(st.st_mtimespec.tv_sec), static_cast<uint32_t>(st.st_mtimespec.tv_nsec)};
#else
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
#endif
}

FileTime changed_time(const struct stat& st) {
#if defined(__APPLE__)
    return {static_cast<int64_t>(st.st_ctimespec.tv_sec), static_cast<uint32_t>(st.st_ctimespec.tv_nsec)};
#else
    return {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<uint32_t>(st.st_ctim.tv_nsec)};
#endif
}

int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace velmo
