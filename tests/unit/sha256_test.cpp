/*
 * Checks the SHA-256 hasher against OpenSSL for each backend that sha256_backends reports. The
 * inputs span lengths around padding and block edges and several ways of splitting data into
 * update calls. Further tests cover backend choice and fallback, a message longer than 2^32 bits,
 * hex_lower, and sha256_file on regular files, a missing path, a folder and a named pipe. The
 * parameterised suites are instantiated over sha256_backends, so a backend this CPU lacks is never
 * run.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "sha256_vectors.h"
#include "temp_dir.h"

namespace velmo {
namespace {

using test_support::backend_test_name;
using test_support::random_bytes;

constexpr std::size_t kMiB = 1 << 20;
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Reference digest from OpenSSL, written out independently of hex_lower.
std::string openssl_hex(const std::uint8_t* data, std::size_t n) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(data, n, md);
    char text[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(text + 2 * i, 3, "%02x", md[i]);
    return text;
}

std::string openssl_hex(const std::vector<std::uint8_t>& data) {
    return openssl_hex(data.data(), data.size());
}

// Gives the size of the next piece to feed; called until the input is used up.
using Chunker = std::function<std::size_t(std::mt19937&)>;

// Pairs a chunker with a name for the failure trace.
struct Chunking {
    const char* name;
    Chunker next;
};

// "whole" returns SIZE_MAX, which hash_in_pieces cuts to the bytes left, so the input goes in one
// update. "63 then 65" alternates pieces just under and over one 64-byte block.
const Chunking kChunkings[] = {
    {"whole", [](std::mt19937&) { return SIZE_MAX; }},
    {"byte by byte", [](std::mt19937&) { return std::size_t{1}; }},
    // Small pieces, empty ones included, so the buffer fills across many calls.
    {"random small", [](std::mt19937& r) { return std::size_t{r() % 130}; }},
    // Mostly large pieces that straddle block edges.
    {"random large", [](std::mt19937& r) { return std::size_t{r() % 9000}; }},
    {"63 then 65", [](std::mt19937& r) { return std::size_t{r() % 2 ? 63u : 65u}; }},
};

// Each piece is capped at the bytes left, so a chunker may overshoot. A piece of 0 calls update
// with nothing and moves on. Empty data skips the loop and finishes an untouched hasher. The fixed
// seed 7 makes a failing split repeat the same way on every run.
std::string hash_in_pieces(Sha256Backend backend, const std::vector<std::uint8_t>& data,
                           const Chunker& next) {
    std::mt19937 rng(7);
    Sha256Hasher hasher(backend);
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t n = std::min(next(rng), data.size() - at);
        hasher.update(data.data() + at, n);
        at += n;
    }
    return hex_lower(sha256_finish(hasher));
}

class Sha256BackendTest : public ::testing::TestWithParam<Sha256Backend> {};

// Forcing a backend that is listed must not quietly run another one.
TEST_P(Sha256BackendTest, ForcedBackendIsTheOneThatRuns) {
    EXPECT_EQ(Sha256Hasher(GetParam()).backend(), GetParam());
}

TEST_P(Sha256BackendTest, MatchesOpenSslForEveryLengthAndChunking) {
    // Lengths around the padding edges (55 fits one block, 56..63 need a
    // second one), block edges, and a read buffer's size.
    std::vector<std::size_t> lengths = {0,   1,   2,   31,  55,  56,   57,       63,
                                        64,  65,  119, 120, 127, 128,  129,      1000,
                                        4096, kMiB - 1, kMiB, kMiB + 1};
    // The fixed seed adds the same 24 extra lengths below 200000 on every run.
    std::mt19937 pick(20240601);
    for (int i = 0; i < 24; ++i) lengths.push_back(pick() % 200000);

    for (std::size_t len : lengths) {
        // The seed comes from the length, so each length gets different data that still repeats
        // across runs.
        const auto data = random_bytes(len, static_cast<std::uint32_t>(len) + 1);
        const std::string expected = openssl_hex(data);
        for (const auto& chunking : kChunkings) {
            SCOPED_TRACE(::testing::Message() << "length " << len << ", " << chunking.name);
            EXPECT_EQ(hash_in_pieces(GetParam(), data, chunking.next), expected);
        }
    }
}

TEST_P(Sha256BackendTest, StandardVectors) { test_support::expect_standard_vectors(GetParam()); }

TEST_P(Sha256BackendTest, FinishingACopyLeavesTheStreamGoing) {
    // The lambda gives the shared helper its OpenSSL reference digest.
    test_support::expect_finishing_a_copy_leaves_the_stream_going(
        GetParam(), [](const std::uint8_t* p, std::size_t n) { return openssl_hex(p, n); });
}

INSTANTIATE_TEST_SUITE_P(Available, Sha256BackendTest, ::testing::ValuesIn(sha256_backends()),
                         backend_test_name);

// Portable must be listed, and last. No backend may appear twice, and a default-constructed hasher
// uses the first entry.
TEST(Sha256Backends, PortableIsLastAndDefaultIsTheFirst) {
    const auto list = sha256_backends();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), Sha256Backend::Portable);
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j) EXPECT_NE(list[i], list[j]);
    EXPECT_EQ(Sha256Hasher().backend(), list.front());
}

TEST(Sha256Backends, UnavailableBackendFallsBackToPortable) {
    const auto list = sha256_backends();
    // A forced backend that is not in the list falls back to Portable rather than failing.
    for (auto b : {Sha256Backend::Portable, Sha256Backend::X86ShaNi, Sha256Backend::ArmSha2}) {
        const bool listed = std::find(list.begin(), list.end(), b) != list.end();
        EXPECT_EQ(Sha256Hasher(b).backend(), listed ? b : Sha256Backend::Portable)
            << sha256_backend_name(b);
    }
}

// Past 2^32 bits a 32-bit length count would wrap.
TEST(Sha256Hasher, LengthBeyondFourGigabits) {
    // 513 MiB is 4,303,355,904 bits, past 2^32 = 4,294,967,296. The 7 extra bytes leave the total
    // off a block edge, so the final padding is exercised too.
    const auto block = random_bytes(kMiB, 11);
    Sha256Hasher ours;
    // OpenSSL's streaming EVP interface is fed the same pieces in the same order.
    EVP_MD_CTX* ref = EVP_MD_CTX_new();
    ASSERT_TRUE(EVP_DigestInit_ex(ref, EVP_sha256(), nullptr));
    for (int i = 0; i < 513; ++i) {
        ours.update(block.data(), block.size());
        EVP_DigestUpdate(ref, block.data(), block.size());
    }
    ours.update(block.data(), 7);
    EVP_DigestUpdate(ref, block.data(), 7);
    unsigned char md[32];
    unsigned int md_len = 0;
    EVP_DigestFinal_ex(ref, md, &md_len);
    EVP_MD_CTX_free(ref);
    EXPECT_EQ(hex_lower(sha256_finish(ours)), hex_lower(std::span<const std::uint8_t>(md, md_len)));
}

TEST(HexLower, Texts) {
    // Each byte must give exactly two lowercase digits, with a leading zero below 0x10.
    const std::vector<std::uint8_t> three = {0x00, 0x0a, 0xff};
    EXPECT_EQ(hex_lower(three), "000aff");
    EXPECT_EQ(hex_lower({}), "");

    std::vector<std::uint8_t> all(256);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<std::uint8_t>(i);
        char two[3];
        std::snprintf(two, sizeof two, "%02x", i);
        expected += two;
    }
    EXPECT_EQ(hex_lower(all), expected);
}

// ---- files ----------------------------------------------------------------

using test_support::TempDir;

// Copies the bytes into a string for TempDir::write.
std::string as_text(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

class Sha256FileTest : public ::testing::TestWithParam<Sha256Backend> {
protected:
    TempDir dir_;
};

TEST_P(Sha256FileTest, MatchesOpenSslAcrossReadSizes) {
    // 1 MiB + 1 needs a second read of one byte; 3 MiB + 60 ends in a
    // partial block that needs an extra padding block.
    for (std::size_t len : {std::size_t{0}, std::size_t{55}, std::size_t{64}, kMiB, kMiB + 1,
                            3 * kMiB + 60}) {
        SCOPED_TRACE(len);
        const auto data = random_bytes(len, static_cast<std::uint32_t>(len) + 99);
        const auto path = dir_.write("f" + std::to_string(len), as_text(data));
        // Each case forces the backend under test.
        const auto got = sha256_file(path, GetParam());
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, openssl_hex(data));
    }
}

INSTANTIATE_TEST_SUITE_P(Available, Sha256FileTest, ::testing::ValuesIn(sha256_backends()),
                         backend_test_name);

class Sha256FileErrors : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(Sha256FileErrors, EmptyFileGivesTheEmptyMessageDigest) {
    const auto path = dir_.write("empty", "");
    // No backend is given, so the default one hashes.
    const auto got = sha256_file(path);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, kEmptyDigest);
}

TEST_F(Sha256FileErrors, MissingFileNamesThePath) {
    const std::filesystem::path path = dir_.path("absent.img");
    const auto got = sha256_file(path);
    ASSERT_FALSE(got.ok());
    // The message is the path, the system's text, and the error number in parentheses.
    EXPECT_EQ(got.error(), path.string() + ": No such file or directory (os error 2)");
}

// A folder opens but cannot be read: the read failure carries no path.
TEST_F(Sha256FileErrors, ReadFailureIsTheSystemTextAlone) {
    const auto got = sha256_file(dir_.dir());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Is a directory (os error 21)");
}

// A pipe hands over short reads; every one of them must be hashed.
TEST_F(Sha256FileErrors, ShortReadsFromAPipe) {
    const std::filesystem::path fifo = dir_.path("pipe");
    // Mode 0600 keeps the pipe to this user.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto data = random_bytes(300001, 5);
    // A reader that stops early must fail the check, not kill the run.
    const auto old_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer must run on its own
    // thread. 300001 bytes in 7777-byte pieces make 38 full writes and a last one of 4475. Writing
    // stops at the first failure, and each piece is flushed so it arrives on its own.
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        for (std::size_t at = 0; out && at < data.size(); at += 7777) {
            const std::size_t n = std::min<std::size_t>(7777, data.size() - at);
            out.write(reinterpret_cast<const char*>(data.data() + at), static_cast<std::streamsize>(n));
            out.flush();
        }
    });
    // The hash ends at end of file, which comes when the writer's stream closes as its thread
    // ends.
    const auto got = sha256_file(fifo);
    writer.join();
    // The old handler is restored only after the writer has joined, so it cannot receive SIGPIPE
    // under the default action.
    std::signal(SIGPIPE, old_sigpipe);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, openssl_hex(data));
}

}  // namespace
}  // namespace velmo
