/*
 * Implements the bench hooks. The constructor reads the bench variables once. frame_started stamps
 * the steady clock. frame_done counts the frame, writes the first frame's wall clock, the frame's
 * milliseconds and the running count, and answers true once the count reaches the exit limit.
 * Without VELMO_BENCH_FRAMES every hook is empty and bench_job returns nothing.
 */
#include "gui/toolkit/bench_hooks.h"

#ifdef VELMO_BENCH_FRAMES
#include <cstdlib>
#include <ctime>

#include "gui/toolkit/gl.h"
#include "platform/text.h"
#endif

namespace velmo::gui {

#ifdef VELMO_BENCH_FRAMES

namespace {

// The wall clock once the first frame is on the screen.
void write_shown_time(const char* path) {
    // glFinish waits until the GPU has drawn the frame, so the time stamps when it is on the
    // screen rather than when its commands were queued.
    glFinish();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (std::FILE* f = std::fopen(path, "w")) {
        // Seconds and microseconds: a tv_nsec of 123456789 prints as .123456.
        std::fprintf(f, "%lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fclose(f);
    }
}

}  // namespace

FrameBench::FrameBench()
    : frame_file_(std::getenv("VELMO_BENCH_FRAME_FILE")), shown_file_(std::getenv("VELMO_BENCH_SHOWN_FILE")) {
    // atol gives 0 for text that is not a number, which leaves the exit off because frame_done
    // needs a limit above 0.
    if (const char* n = std::getenv("VELMO_BENCH_EXIT_AFTER_FRAMES")) exit_after_ = std::atol(n);
    if (const char* p = std::getenv("VELMO_BENCH_FRAME_TIMES")) frame_times_ = std::fopen(p, "w");
}

FrameBench::~FrameBench() {
    if (frame_times_) std::fclose(frame_times_);
}

void FrameBench::frame_started() { started_ = std::chrono::steady_clock::now(); }

bool FrameBench::frame_done() {
    ++frames_;
    if (frames_ == 1 && shown_file_) write_shown_time(shown_file_);
    if (frame_times_) {
        glFinish();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
        std::fprintf(frame_times_, "%.3f\n", ms);
        std::fflush(frame_times_);
    }
    if (frame_file_) {
        // The file is reopened with "w" each frame, so it holds only the latest count.
        if (std::FILE* f = std::fopen(frame_file_, "w")) {
            std::fprintf(f, "%ld\n", frames_);
            std::fclose(f);
        }
    }
    // With a limit of 3, the third call returns true.
    if (exit_after_ > 0 && frames_ >= exit_after_) {
        glFinish();
        return true;
    }
    return false;
}

std::vector<std::string> bench_job() {
    std::vector<std::string> args;
    if (const char* job = std::getenv("VELMO_BENCH_RUN"))
        for (auto w : split_whitespace(job)) args.emplace_back(w);
    return args;
}

#else

FrameBench::FrameBench() = default;
FrameBench::~FrameBench() = default;
void FrameBench::frame_started() {}
bool FrameBench::frame_done() { return false; }
std::vector<std::string> bench_job() { return {}; }

#endif

}  // namespace velmo::gui
