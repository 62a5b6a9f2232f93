// Every SHA-256 back-end this processor runs, against the portable one and
// the standard's vectors. Built for 64-bit ARM and run under an emulator of
// a processor with the SHA-2 instructions (scripts/test-arm64.sh), where no
// OpenSSL for the target is at hand; it compiles anywhere.
//
// VELMO_EXPECT_SHA256_BACKEND names the back-end the emulated processor must
// get by default, so that a run which silently fell back to the portable
// routine fails instead of comparing that routine with itself.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "sha256_vectors.h"
#include "temp_dir.h"

namespace velmo {
namespace {

using test_support::backend_test_name;
using test_support::random_bytes;

constexpr std::size_t kMiB = 1 << 20;

// Fed in pieces of `piece` bytes (0: a random size below 9000 each time).
std::string digest(Sha256Backend backend, const std::vector<std::uint8_t>& data, std::size_t piece) {
    std::mt19937 rng(7);
    Sha256Hasher hasher(backend);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(piece ? piece : rng() % 9000, data.size() - at);
        hasher.update(data.data() + at, n);
        at += n;
    }
    return hex_lower(sha256_finish(hasher));
}

TEST(Sha256Selection, TheExpectedBackendIsTheDefault) {
    const auto list = sha256_backends();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), Sha256Backend::Portable);
    EXPECT_EQ(Sha256Hasher().backend(), list.front());
    const char* expected = std::getenv("VELMO_EXPECT_SHA256_BACKEND");
    if (!expected) GTEST_SKIP() << "VELMO_EXPECT_SHA256_BACKEND is not set";
    EXPECT_EQ(sha256_backend_name(Sha256Hasher().backend()), expected);
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](Sha256Backend b) { return sha256_backend_name(b) == expected; });
    EXPECT_TRUE(listed) << expected;
#if defined(__aarch64__)
    // The other processor's back-end is never handed out here.
    EXPECT_EQ(Sha256Hasher(Sha256Backend::X86ShaNi).backend(), Sha256Backend::Portable);
#endif
}

class Sha256BackendTest : public ::testing::TestWithParam<Sha256Backend> {};

TEST_P(Sha256BackendTest, IsTheOneThatRuns) { EXPECT_EQ(Sha256Hasher(GetParam()).backend(), GetParam()); }

TEST_P(Sha256BackendTest, StandardVectors) { test_support::expect_standard_vectors(GetParam()); }

// Lengths around the padding edges (55 fits one block, 56..63 need a second
// one), block edges, many blocks in one call, and random lengths; fed whole,
// byte by byte, in pieces across block edges and in random pieces.
TEST_P(Sha256BackendTest, MatchesThePortableRoutine) {
    std::vector<std::size_t> lengths = {0,   1,   31,  55,  56,  57,   63,       64,   65,
                                        119, 120, 127, 128, 129, 1000, kMiB - 1, kMiB, kMiB + 1};
    std::mt19937 pick(20240601);
    for (int i = 0; i < 16; ++i) lengths.push_back(pick() % 200000);
    for (std::size_t len : lengths) {
        const auto data = random_bytes(len, static_cast<std::uint32_t>(len) + 1);
        const std::string expected = digest(Sha256Backend::Portable, data, SIZE_MAX);
        for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{0}}) {
            if (piece == 1 && len > 5000) continue;  // byte by byte is slow under an emulator
            SCOPED_TRACE(::testing::Message() << "length " << len << ", pieces of " << piece);
            EXPECT_EQ(digest(GetParam(), data, piece), expected);
        }
    }
}

TEST_P(Sha256BackendTest, FinishingACopyLeavesTheStreamGoing) {
    test_support::expect_finishing_a_copy_leaves_the_stream_going(GetParam(), [](const std::uint8_t* p, std::size_t n) {
        return digest(Sha256Backend::Portable, {p, p + n}, SIZE_MAX);
    });
}

// Files go through the same back-end in reads of a MiB: 1 MiB + 1 needs a
// second read of one byte, 3 MiB + 60 ends in a partial block.
TEST_P(Sha256BackendTest, FilesMatchThePortableRoutine) {
    test_support::TempDir dir("velmo-arm64");
    for (std::size_t len : {std::size_t{0}, std::size_t{55}, kMiB + 1, 3 * kMiB + 60}) {
        SCOPED_TRACE(len);
        const auto data = random_bytes(len, static_cast<std::uint32_t>(len) + 99);
        const auto path = dir.write("f" + std::to_string(len), std::string(data.begin(), data.end()));
        const auto got = sha256_file(path, GetParam());
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, digest(Sha256Backend::Portable, data, SIZE_MAX));
    }
}

INSTANTIATE_TEST_SUITE_P(Available, Sha256BackendTest, ::testing::ValuesIn(sha256_backends()),
                         backend_test_name);

}  // namespace
}  // namespace velmo
