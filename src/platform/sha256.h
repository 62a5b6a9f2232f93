#pragma once
// SHA-256 (FIPS 180-4) and lower-case hex text. Every integrity check of the
// tool goes through here, so digests must match what other programs write.
//
// The block compression is chosen once per process: the processor's SHA
// instructions when it has them, a portable routine otherwise. Tests and
// benchmarks can ask for a particular back-end to check each one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace velmo {

using Sha256Digest = std::array<std::uint8_t, 32>;

enum class Sha256Backend {
    Portable,
    X86ShaNi,  // x86-64 SHA extensions (SHA-NI)
    ArmSha2,   // ARMv8 SHA-2 instructions
};

// The back-ends this processor can run, fastest first; Portable is always
// present and always last.
std::vector<Sha256Backend> sha256_backends();

// Short stable name ("portable", "sha-ni", "armv8-sha2") for logs and benchmarks.
std::string_view sha256_backend_name(Sha256Backend backend);

class Sha256Hasher {
public:
    // The initial state of the standard, with the fastest back-end available.
    Sha256Hasher();
    // A back-end this processor cannot run is replaced by Portable, so a
    // caller can never reach an illegal instruction; backend() tells which ran.
    explicit Sha256Hasher(Sha256Backend backend);

    // Any length, any number of times. Whole blocks are compressed straight
    // from `data`; only a tail shorter than a block is copied.
    void update(const void* data, std::size_t size);
    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
    void update(std::string_view text) { update(text.data(), text.size()); }

    Sha256Backend backend() const { return backend_; }

private:
    using Compress = void (*)(std::uint32_t state[8], const std::uint8_t* blocks,
                              std::size_t count);

    friend Sha256Digest sha256_finish(Sha256Hasher hasher);

    std::array<std::uint32_t, 8> state_;
    std::uint64_t blocks_ = 0;  // whole 64-byte blocks compressed so far
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;  // 0..63
    Sha256Backend backend_;
    Compress compress_;
};

// Pads, compresses the last block(s) and gives the digest. Takes the hasher
// by value: finishing a copy leaves the original free to go on.
Sha256Digest sha256_finish(Sha256Hasher hasher);

// Two lower-case hex digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The digest of a file's whole content as 64 lower-case hex digits.
// Unopenable: "<path>: <system error>"; a read failure: the system error alone.
Result<std::string> sha256_file(const std::filesystem::path& path);
Result<std::string> sha256_file(const std::filesystem::path& path, Sha256Backend backend);

}  // namespace velmo
