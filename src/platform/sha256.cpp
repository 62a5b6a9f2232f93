/*
 * Computes SHA-256 over memory or a whole file, with one of three compression functions chosen at
 * run time: a portable one, one using the x86 SHA instructions and one using the ARMv8 SHA-2
 * instructions. Each hardware backend is compiled only where the compiler can emit it, and is used
 * only after a CPU check confirms it. available_backends probes once and lists the usable hardware
 * backends first and portable last, and the default hasher takes the front of that list.
 * Sha256Hasher collects bytes into one 64-byte block and passes whole blocks to its chosen
 * compress function. sha256_finish pads the message and reads out the digest, and sha256_file
 * streams a file through a hasher.
 */
#include "platform/sha256.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(_M_X64)
// Marks only that the SHA-NI code is compiled; whether it runs still depends on the CPUID check in
// x86_has_sha_ni.
#define VELMO_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// ARMv8 SHA-2: use the instructions without demanding a global -march flag.
// When the whole build already targets them (Apple silicon does by default)
// no attribute is needed; GCC can enable them per function; clang before 16
// only exposes the intrinsics when the whole build enables them.
#if defined(__aarch64__)
#if defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO)
#define VELMO_SHA256_ARM 1
#define VELMO_ARM_SHA2_TARGET
#elif defined(__clang__)
#if __clang_major__ >= 16
#define VELMO_SHA256_ARM 1
// The attribute enables the instructions for the marked function alone, so the rest of the build
// can still target processors without them; arm_has_sha2 decides at run time.
#define VELMO_ARM_SHA2_TARGET __attribute__((target("sha2")))
#endif
#elif defined(__GNUC__)
#define VELMO_SHA256_ARM 1
// GCC's spelling of the same per-function enablement.
#define VELMO_ARM_SHA2_TARGET __attribute__((target("+crypto")))
#endif
#endif

#if defined(VELMO_SHA256_ARM)
#include <arm_neon.h>
#if defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_SHA2
// A fallback for system headers that do not define the bit themselves.
#define HWCAP_SHA2 (1UL << 6)
#endif
#endif
#endif

namespace velmo {
namespace {

// The chaining state every hasher copies in its constructor; sha256_finish reads it out in this
// same word order.
constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// The 16-byte alignment is required because the x86 path reads &kRound[4 * g] with an aligned
// load; each group starts 16 * g bytes in, so every such load stays aligned.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// ---- portable -------------------------------------------------------------

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads four bytes most significant first, so the bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Compresses `count` consecutive 64-byte blocks into `state` in place, and a count of 0 does
// nothing; its signature matches the hardware versions, so Choice can hold any of them.
void compress_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t count) {
    for (; count > 0; --count, data += 64) {
        std::uint32_t w[64];
        // The first 16 schedule words come straight from the block; the loop below derives the
        // other 48 from earlier words.
        for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
#pragma GCC unroll 48
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Fully unrolled, the a..h shuffle becomes register renaming.
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + S1 + ch + kRound[t] + w[t];
            const std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = S0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result to the state, instead of replacing it, chains each block onto
        // the one before.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// ---- x86-64 SHA-NI --------------------------------------------------------

#if defined(VELMO_SHA256_X86)

bool x86_has_sha_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1 must also show SSSE3 and SSE4.1, because the compress function uses _mm_shuffle_epi8
    // and _mm_blend_epi16 as well as the SHA instructions; a leaf the CPU cannot answer means no.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The instructions work on the state as the register pairs ABEF and CDGH;
// two rounds per sha256rnds2, so four rounds per group of message words.
__attribute__((target("sha,sse4.1"))) void compress_x86_sha_ni(std::uint32_t state[8],
                                                               const std::uint8_t* data,
                                                               std::size_t count) {
    // A byte shuffle that reads each 32-bit word of the block big-endian, as load_be32 does in the
    // portable path.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));  // DCBA
    __m128i cdgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                                         // CDAB
    cdgh = _mm_shuffle_epi32(cdgh, 0x1B);                                       // EFGH
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);                               // ABEF
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);                                    // CDGH

    for (; count > 0; --count, data += 64) {
        // Kept so the block's result can be added to the state after its 64 rounds, as in the
        // portable path.
        const __m128i abef_saved = abef;
        const __m128i cdgh_saved = cdgh;

        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);

#pragma GCC unroll 16
        // Sixteen groups of four rounds make the 64; msg is a ring of four vectors, and msg[g & 3]
        // holds the words that group g consumes.
        for (int g = 0; g < 16; ++g) {
            const __m128i wk = _mm_add_epi32(
                msg[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // Each sha256rnds2 consumes only the low two words of its input, so the shuffle moves
            // the upper two words of wk down for the second pair of rounds.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            // Groups 12 to 15 use words already made, and a refill for group g + 4 past 15 would
            // never be read.
            if (g < 12) {
                // W[t..t+3] for the group four ahead, from W[t-16..t-1].
                __m128i next = _mm_sha256msg1_epu32(msg[g & 3], msg[(g + 1) & 3]);
                // Adds the W[t-7] terms, which straddle msg[(g + 2) & 3] and msg[(g + 3) & 3]; the
                // alignr picks them out.
                next = _mm_add_epi32(next, _mm_alignr_epi8(msg[(g + 3) & 3], msg[(g + 2) & 3], 4));
                msg[g & 3] = _mm_sha256msg2_epu32(next, msg[(g + 3) & 3]);
            }
        }

        abef = _mm_add_epi32(abef, abef_saved);
        cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    }

    // Converts back to the plain A..H order before storing, so sha256_finish reads state_ the same
    // way whichever backend ran.
    tmp = _mm_shuffle_epi32(abef, 0x1B);     // FEBA
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);    // DCHG
    abef = _mm_blend_epi16(tmp, cdgh, 0xF0);  // DCBA
    cdgh = _mm_alignr_epi8(cdgh, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), abef);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), cdgh);
}

#endif

// ---- ARMv8 SHA-2 ----------------------------------------------------------

#if defined(VELMO_SHA256_ARM)

bool arm_has_sha2() {
#if defined(__APPLE__)
    return true;  // every Apple arm64 processor has them
#elif defined(__linux__)
    // Linux reports the instructions through the auxiliary vector's hardware-capability bits.
    return (getauxval(AT_HWCAP) & HWCAP_SHA2) != 0;
#elif defined(__ARM_FEATURE_SHA2) || defined(__ARM_FEATURE_CRYPTO)
    return true;  // the build itself already requires them
#else
    return false;
#endif
}

// These instructions work on ABCD and EFGH as they lie in the state, so no reordering is needed on
// load or store.
VELMO_ARM_SHA2_TARGET void compress_arm_sha2(std::uint32_t state[8], const std::uint8_t* data,
                                             std::size_t count) {
    uint32x4_t abcd = vld1q_u32(&state[0]);
    uint32x4_t efgh = vld1q_u32(&state[4]);

    for (; count > 0; --count, data += 64) {
        const uint32x4_t abcd_saved = abcd;
        const uint32x4_t efgh_saved = efgh;

        uint32x4_t msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));

#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            const uint32x4_t wk = vaddq_u32(msg[g & 3], vld1q_u32(&kRound[4 * g]));
            // vsha256h2q_u32 takes ABCD as it was before these four rounds, so the old value is
            // kept apart from the updated one.
            const uint32x4_t abcd_before = abcd;
            abcd = vsha256hq_u32(abcd, efgh, wk);
            efgh = vsha256h2q_u32(efgh, abcd_before, wk);
            if (g < 12) {
                uint32x4_t next = vsha256su0q_u32(msg[g & 3], msg[(g + 1) & 3]);
                msg[g & 3] = vsha256su1q_u32(next, msg[(g + 2) & 3], msg[(g + 3) & 3]);
            }
        }

        abcd = vaddq_u32(abcd, abcd_saved);
        efgh = vaddq_u32(efgh, efgh_saved);
    }

    vst1q_u32(&state[0], abcd);
    vst1q_u32(&state[4], efgh);
}

#endif

// Portable is always usable; a hardware backend not compiled into this build reports false without
// any probe.
bool backend_available(Sha256Backend backend) {
    switch (backend) {
        case Sha256Backend::Portable:
            return true;
        case Sha256Backend::X86ShaNi:
#if defined(VELMO_SHA256_X86)
            return x86_has_sha_ni();
#else
            return false;
#endif
        case Sha256Backend::ArmSha2:
#if defined(VELMO_SHA256_ARM)
            return arm_has_sha2();
#else
            return false;
#endif
    }
    // Reached only for a value outside the enumerators.
    return false;
}

struct Choice {
    Sha256Backend backend;
    void (*compress)(std::uint32_t*, const std::uint8_t*, std::size_t);
};

// Falls back to portable whenever the requested backend cannot run, and reports the backend
// actually taken; asking for X86ShaNi on an ARM build gives {Portable, compress_portable}.
Choice choice_for(Sha256Backend backend) {
    if (backend_available(backend)) {
        switch (backend) {
            case Sha256Backend::Portable:
                break;
#if defined(VELMO_SHA256_X86)
            case Sha256Backend::X86ShaNi:
                return {backend, compress_x86_sha_ni};
#endif
#if defined(VELMO_SHA256_ARM)
            case Sha256Backend::ArmSha2:
                return {backend, compress_arm_sha2};
#endif
            default:
                break;
        }
    }
    return {Sha256Backend::Portable, compress_portable};
}

// Probed once; every default hasher after that reuses the answer.
const std::vector<Sha256Backend>& available_backends() {
    // Hardware backends are probed in a fixed order and Portable is appended last, so the list is
    // never empty and front() is always valid.
    static const std::vector<Sha256Backend> list = [] {
        std::vector<Sha256Backend> out;
        for (Sha256Backend b : {Sha256Backend::X86ShaNi, Sha256Backend::ArmSha2})
            if (backend_available(b)) out.push_back(b);
        out.push_back(Sha256Backend::Portable);
        return out;
    }();
    return list;
}

}  // namespace

std::vector<Sha256Backend> sha256_backends() { return available_backends(); }

std::string_view sha256_backend_name(Sha256Backend backend) {
    switch (backend) {
        case Sha256Backend::Portable:
            return "portable";
        case Sha256Backend::X86ShaNi:
            return "sha-ni";
        case Sha256Backend::ArmSha2:
            return "armv8-sha2";
    }
    return "unknown";
}

Sha256Hasher::Sha256Hasher() : Sha256Hasher(available_backends().front()) {}

Sha256Hasher::Sha256Hasher(Sha256Backend backend) : state_(kInitialState) {
    const Choice c = choice_for(backend);
    backend_ = c.backend;
    compress_ = c.compress;
}

// Completes a partly filled block first, then compresses every whole block directly from the
// caller's bytes, then keeps the tail. With 60 bytes buffered and 70 given, 4 bytes finish the
// block, 64 go straight through, and 2 stay buffered.
void Sha256Hasher::update(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    // An empty update leaves the buffer, the block count and the state untouched.
    if (size == 0) return;

    if (buffered_ > 0) {
        const std::size_t take = std::min(buffer_.size() - buffered_, size);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < buffer_.size()) return;
        compress_(state_.data(), buffer_.data(), 1);
        ++blocks_;
        buffered_ = 0;
    }

    const std::size_t whole = size / 64;
    if (whole > 0) {
        compress_(state_.data(), p, whole);
        blocks_ += whole;
        p += whole * 64;
        size -= whole * 64;
    }

    if (size > 0) {
        std::memcpy(buffer_.data(), p, size);
        buffered_ = size;
    }
}

// Takes the hasher by value, so the padding works on a copy, and a caller that passes one it still
// holds can keep updating it afterwards.
Sha256Digest sha256_finish(Sha256Hasher h) {
    // Bit length modulo 2^64, as the standard defines it.
    const std::uint64_t bits = h.blocks_ * 512 + std::uint64_t{h.buffered_} * 8;

    // buffered_ is below 64 after every update, so the marker byte always fits.
    h.buffer_[h.buffered_++] = 0x80;
    // With no room left for the 8-byte length, the block is padded and compressed, and the length
    // goes into a fresh one. With 56 data bytes, the marker makes 57 and two blocks follow; with
    // 55 it makes 56, and one block is enough.
    if (h.buffered_ > 56) {
        std::memset(h.buffer_.data() + h.buffered_, 0, 64 - h.buffered_);
        h.compress_(h.state_.data(), h.buffer_.data(), 1);
        h.buffered_ = 0;
    }
    std::memset(h.buffer_.data() + h.buffered_, 0, 56 - h.buffered_);
    // The bit length fills the last 8 bytes, most significant byte first.
    for (int i = 0; i < 8; ++i) h.buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    h.compress_(h.state_.data(), h.buffer_.data(), 1);

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, h.state_[i]);
    return digest;
}

// Writes two characters per byte, high half first: 0xAB gives "ab", and an empty span gives an
// empty string.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
    return sha256_file(path, available_backends().front());
}

Result<std::string> sha256_file(const std::filesystem::path& path, Sha256Backend backend) {
    Fd fd;
    do {
        // Retries an open interrupted by a signal instead of reporting it as a failure.
        fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd.valid() && errno == EINTR);
    // Only the open failure names the path; read failures carry the system error alone.
    if (!fd.valid()) return fail(path.string() + ": " + os_error_text(errno));

    // One buffer for the whole file: images run to several gigabytes.
    std::vector<std::uint8_t> buffer(kMiB);
    Sha256Hasher hasher(backend);
    for (;;) {
        // The loop ends only at end of file or on an error other than EINTR, so a short read just
        // feeds the bytes it got.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;  // a signal is not a broken file
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
    // Moved because sha256_finish takes the hasher by value.
    return hex_lower(sha256_finish(std::move(hasher)));
}

}  // namespace velmo
