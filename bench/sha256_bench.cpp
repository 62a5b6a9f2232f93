// Throughput of each SHA-256 back-end this processor can run, over a 64 MiB
// buffer: once fed whole, once in the 1 MiB pieces that file hashing and
// downloads use.
#include "release/sha256.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 20;

const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> out(kBufferSize);
        std::mt19937 rng(42);
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        return out;
    }();
    return data;
}

void hash_buffer(benchmark::State& state, velmo::Sha256Backend backend, std::size_t piece) {
    const auto& data = buffer();
    for (auto _ : state) {
        velmo::Sha256Hasher hasher(backend);
        for (std::size_t at = 0; at < data.size(); at += piece)
            hasher.update(data.data() + at, std::min(piece, data.size() - at));
        auto digest = velmo::sha256_finish(hasher);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
    for (auto backend : velmo::sha256_backends()) {
        const std::string name(velmo::sha256_backend_name(backend));
        benchmark::RegisterBenchmark(("sha256/" + name + "/whole").c_str(), hash_buffer, backend,
                                     kBufferSize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sha256/" + name + "/1MiB-pieces").c_str(), hash_buffer,
                                     backend, std::size_t{1} << 20)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
