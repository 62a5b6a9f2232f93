// Throughput of each SHA-256 back-end this processor can run, over a 64 MiB
// buffer: once fed whole, once in the 1 MiB pieces that file hashing and
// downloads use. OpenSSL's SHA-256 hashes the same buffer the same two ways
// in the same run, and the end of the report gives the ratio of our fastest
// back-end to it.
#include "platform/sha256.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;

const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> out(kBufferSize);
        std::mt19937 rng(42);
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        return out;
    }();
    return data;
}

velmo::Sha256Digest ours(velmo::Sha256Backend backend, std::size_t piece) {
    const auto& data = buffer();
    velmo::Sha256Hasher hasher(backend);
    for (std::size_t at = 0; at < data.size(); at += piece)
        hasher.update(data.data() + at, std::min(piece, data.size() - at));
    return velmo::sha256_finish(hasher);
}

velmo::Sha256Digest openssl(std::size_t piece) {
    const auto& data = buffer();
    velmo::Sha256Digest digest{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    for (std::size_t at = 0; ok && at < data.size(); at += piece)
        ok = EVP_DigestUpdate(ctx, data.data() + at, std::min(piece, data.size() - at)) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("OpenSSL's SHA-256 failed");
    return digest;
}

void hash_ours(benchmark::State& state, velmo::Sha256Backend backend, std::size_t piece) {
    for (auto _ : state) benchmark::DoNotOptimize(ours(backend, piece));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

void hash_openssl(benchmark::State& state, std::size_t piece) {
    for (auto _ : state) benchmark::DoNotOptimize(openssl(piece));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

// The console report, keeping each benchmark's time per buffer for the
// ratios printed after it: the median with --benchmark_repetitions, else
// the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a report sent to a file stays plain text.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            const std::string& name = run.run_name.function_name;
            if (!median && medians_.count(name)) continue;
            if (median) medians_.insert(name);
            seconds_[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void print_ratios(const std::string& backend) const {
        for (const char* way : {"whole", "1MiB-pieces"}) {
            const auto a = seconds_.find("sha256/" + backend + "/" + way);
            const auto b = seconds_.find(std::string("sha256/openssl/") + way);
            if (a == seconds_.end() || b == seconds_.end()) continue;
            const double mib = static_cast<double>(kBufferSize) / (1 << 20);
            GetOutputStream() << fmt::format("{:<12} velmo {} {:7.1f} MiB/s, OpenSSL {:7.1f} MiB/s: velmo / OpenSSL = {:.2f}\n",
                                             way, backend, mib / a->second, mib / b->second, b->second / a->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // The comparison means nothing unless both compute the same digest.
    const auto fastest = velmo::sha256_backends().front();
    for (std::size_t piece : {kBufferSize, kPiece}) {
        if (ours(fastest, piece) != openssl(piece)) {
            std::fprintf(stderr, "velmo and OpenSSL disagree on the buffer's digest\n");
            return 1;
        }
    }
    for (auto backend : velmo::sha256_backends()) {
        const std::string name(velmo::sha256_backend_name(backend));
        benchmark::RegisterBenchmark(("sha256/" + name + "/whole").c_str(), hash_ours, backend, kBufferSize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("sha256/" + name + "/1MiB-pieces").c_str(), hash_ours, backend, kPiece)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("sha256/openssl/whole", hash_openssl, kBufferSize)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sha256/openssl/1MiB-pieces", hash_openssl, kPiece)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(std::string(velmo::sha256_backend_name(fastest)));
    benchmark::Shutdown();
    return 0;
}
