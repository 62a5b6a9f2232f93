#pragma once
// The window's hooks for the bench build (-DVELMO_BENCH_FRAMES=ON): frames
// counted into a file, frame times logged, the wall clock of the first frame
// on the screen, and an end after a number of frames. Each bench variable
// names what it is for: VELMO_BENCH_FRAME_FILE, VELMO_BENCH_FRAME_TIMES,
// VELMO_BENCH_SHOWN_FILE, VELMO_BENCH_EXIT_AFTER_FRAMES; and a job started
// with the window (VELMO_BENCH_RUN). In any other build every hook does
// nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velmo::gui {

class FrameBench {
public:
    FrameBench();  // reads the bench variables
    ~FrameBench();
    FrameBench(const FrameBench&) = delete;
    FrameBench& operator=(const FrameBench&) = delete;

    // Around each frame drawn; `frame_done` answers whether the run is to
    // end now.
    void frame_started();
    bool frame_done();

private:
    // Unused outside the bench build.
    [[maybe_unused]] long frames_ = 0;
    [[maybe_unused]] const char* frame_file_ = nullptr;
    [[maybe_unused]] const char* shown_file_ = nullptr;
    [[maybe_unused]] long exit_after_ = 0;
    [[maybe_unused]] std::FILE* frame_times_ = nullptr;
    [[maybe_unused]] std::chrono::steady_clock::time_point started_;
};

// The job to start as soon as the app is made ("boot --image x"), so a
// stream of output can be timed without driving the pointer; none when
// empty.
std::vector<std::string> bench_job();

}  // namespace velmo::gui
