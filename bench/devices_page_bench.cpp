// One frame of the window on the devices page, in the headless harness,
// over the full list: the program's catalogue, the community devices and a
// server catalogue of 300 more with pictures. Cards, counts and filters are
// rebuilt every frame; this is what that costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "frame_harness.h"

using namespace velmo;
using namespace velmo::gui;

namespace {

constexpr int kServerOnly = 300;

struct Setup {
    std::filesystem::path dir;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;

    Setup() {
        char tmpl[] = "/tmp/velmo-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        app = h.make_app({}, dir.string());
        // Nothing listens there: pictures fail at once and show their
        // placeholder, which costs the frame what a picture would.
        app->server = "http://127.0.0.1:9/dl";
        Catalog catalog;
        for (int i = 0; i < kServerOnly; ++i) {
            std::string id = "srv" + std::to_string(i);
            catalog[id] = CatalogEntry{"Brand" + std::to_string(i % 40) + " Model " + std::to_string(i),
                                       "SM" + std::to_string(8000 + i % 60), "/catalog/" + id + ".jpg", false,
                                       "", {"Android"}, {"Wi-Fi", "USB"}};
        }
        store(app->catalog, std::move(catalog));
        app->page = Page::Devices;
        // Let every picture finish loading before the timing starts.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            h.frame(*app);
            std::this_thread::yield();
        } while (h.kit().pictures->busy() && std::chrono::steady_clock::now() < deadline);
        h.frames(*app, 3);
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void run(benchmark::State& state, Setup& s) {
    for (auto _ : state) s.h.frame(*s.app);
    state.counters["cards"] = static_cast<double>(s.app->devices.size() + s.app->community.size() + kServerOnly);
}

void BM_DevicesPageTop(benchmark::State& state) {
    Setup s;
    run(state, s);
}

void BM_DevicesPageScrolled(benchmark::State& state) {
    Setup s;
    s.h.move_mouse(ImVec2(640, 400));
    for (int i = 0; i < 60; ++i) {
        ImGui::GetIO().MouseWheel = -5;
        s.h.frame(*s.app);
    }
    ImGui::GetIO().MouseWheel = 0;
    s.h.frames(*s.app, 2);
    run(state, s);
}

void BM_DevicesPageSearch(benchmark::State& state) {
    Setup s;
    s.app->search = "sm80";
    run(state, s);
}

void BM_DetailsWindowOverPage(benchmark::State& state) {
    Setup s;
    s.h.click_text(*s.app, "Phần cứng");
    s.h.frames(*s.app, 3);
    run(state, s);
}

}  // namespace

BENCHMARK(BM_DevicesPageTop)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DevicesPageScrolled)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DevicesPageSearch)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailsWindowOverPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
