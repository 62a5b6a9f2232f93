#pragma once
// What every build that checks a SHA-256 back-end shares: the standard's
// examples, test data and the tests' names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace test_support {

struct Sha256Vector {
    const char* name;
    std::string message;
    const char* digest;
};

inline std::vector<Sha256Vector> sha256_vectors() {
    return {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

// The standard's examples, each hashed whole by `backend`.
inline void expect_standard_vectors(velmo::Sha256Backend backend) {
    for (const auto& v : sha256_vectors()) {
        SCOPED_TRACE(v.name);
        velmo::Sha256Hasher hasher(backend);
        hasher.update(v.message);
        EXPECT_EQ(velmo::hex_lower(velmo::sha256_finish(hasher)), v.digest);
    }
}

// Finishing midway gives the digest so far and leaves the stream going:
// both digests against `reference` (bytes and their length to lower-case hex).
inline void expect_finishing_a_copy_leaves_the_stream_going(
    velmo::Sha256Backend backend, const std::function<std::string(const std::uint8_t*, std::size_t)>& reference);

// `n` bytes that look random, the same for a seed on every machine.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A back-end's name as a test's name may hold it ("sha-ni" as "sha_ni").
inline std::string backend_test_name(const ::testing::TestParamInfo<velmo::Sha256Backend>& info) {
    std::string name(velmo::sha256_backend_name(info.param));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

inline void expect_finishing_a_copy_leaves_the_stream_going(
    velmo::Sha256Backend backend, const std::function<std::string(const std::uint8_t*, std::size_t)>& reference) {
    const auto data = random_bytes(10000, 3);
    velmo::Sha256Hasher hasher(backend);
    hasher.update(data.data(), 4321);
    const std::string prefix = velmo::hex_lower(velmo::sha256_finish(hasher));
    hasher.update(data.data() + 4321, data.size() - 4321);
    EXPECT_EQ(prefix, reference(data.data(), 4321));
    EXPECT_EQ(velmo::hex_lower(velmo::sha256_finish(hasher)), reference(data.data(), data.size()));
}

}  // namespace test_support
