#pragma once
// A C stream whose writes go through functions of ours, for a caller that
// must know why a write failed: the C library keeps only a mark.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace velmo {

struct StreamCalls {
    // Writes what it can of `size` bytes and answers how many it wrote; a
    // count below `size` marks the stream as failed.
    ssize_t (*write)(void* cookie, const char* data, std::size_t size) = nullptr;
    // Called by fclose: 0, or -1 when closing failed.
    int (*close)(void* cookie) = nullptr;
};

// A write-only stream over `cookie` (fopencookie on glibc, funopen on
// macOS); null when the library gives none.
FILE* open_write_stream(void* cookie, const StreamCalls& calls);

}  // namespace velmo
