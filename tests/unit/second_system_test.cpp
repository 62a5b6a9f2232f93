/*
 * Tests the helpers that build shell commands run on a phone and decide where an image may be
 * written inside a partition. phone_quote wraps text in single quotes. parse_partition_size reads
 * the answer to a size query. region_start turns a signed offset into an absolute start, and
 * check_region then tests that start and length against the partition size. The command builders
 * combine these into readlink, blockdev and dd lines. Each case feeds one input and compares the
 * exact text, optional or error.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/phone/second_system.h"
#include "platform/fs.h"

using namespace velmo;

// Inside single quotes nothing is special, so `$`, backticks, backslash, `;` and newline pass
// through unchanged. Only an embedded quote needs work: the quote is closed, an escaped quote is
// emitted and the quote is reopened, so "it's" becomes 'it' then \' then 's'.
TEST(PhoneQuote, OneWordForThePhonesShell) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"ipados", "'ipados'"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"x; rm -rf /", "'x; rm -rf /'"},
        {"$(reboot) `id` \\ \"q\" *", "'$(reboot) `id` \\ \"q\" *'"},
        {"new\nline", "'new\nline'"},
    };
    for (const auto& c : cases) EXPECT_EQ(phone_quote(c.text), c.quoted) << c.text;
}

// Surrounding spaces, CR and LF are trimmed, one leading plus is allowed, and only decimal digits
// follow. The boundary pair shows overflow is caught: 18446744073709551615 is UINT64_MAX and
// parses, while one more is refused rather than wrapping. Empty text, a lone sign, a minus, an
// inner space, hex and error text all give nullopt. "0" is a valid size.
TEST(PartitionSize, ReadsTrimmedDecimalWithOptionalPlus) {
    struct Case {
        const char* answer;
        // nullopt marks an answer that must be refused.
        std::optional<uint64_t> size;
    } cases[] = {
        {"8589934592", 8589934592ull},
        {" \n8589934592\r\n", 8589934592ull},
        {"+1048576", 1048576ull},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"blockdev: /dev/x: No such file", std::nullopt},
        {"0", 0ull},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_partition_size(c.answer), c.size) << c.answer;
}

// A negative offset counts back from the partition's end; a non-negative one is taken as the start
// even past the end. For example, size 8 GiB with offset -1 GiB gives 7 GiB = 7516192768, and
// length 1 GiB then ends exactly at 8 GiB and fits. INT64_MIN, whose magnitude 2^63 has no
// positive int64, still works: from UINT64_MAX it gives UINT64_MAX - 2^63. On a 1 GiB partition
// the same offset is refused by region_start itself.
TEST(Region, StartAndFit) {
    constexpr uint64_t GiB = 1073741824;
    struct Case {
        const char* name;
        uint64_t size;
        int64_t offset;
        uint64_t length;
        std::optional<uint64_t> start;  // nullopt: the start fails
        std::string message;             // empty: fits
    } cases[] = {
        {"last GiB of 8 GiB", 8 * GiB, -1073741824, GiB, 7 * GiB, ""},
        {"one byte too many", 8 * GiB, -1073741824, GiB + 1, 7 * GiB,
         "Vùng 7516192768+1073741825 không nằm gọn trong phân vùng 8589934592 byte (phải chia hết 1 MiB)"},
        {"negative offset past the start", 512 * kMiB, -1073741824, 1, std::nullopt, "offset vượt phân vùng"},
        {"negative offset of the whole partition", GiB, -1073741824, GiB, 0, ""},
        {"start at the end", GiB, static_cast<int64_t>(GiB), 1, GiB,
         "Vùng 1073741824+1 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)"},
        // The room left must not be worked out past the end, where it wraps.
        {"start past the end", GiB, static_cast<int64_t>(GiB + kMiB), 1, GiB + kMiB,
         "Vùng 1074790400+1 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)"},
        {"start past the end, nothing to write", GiB, static_cast<int64_t>(2 * GiB), 0, 2 * GiB, "Vùng 2147483648+0 "},
        {"unaligned start", GiB, 1000, 1, 1000,
         "Vùng 1000+1 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)"},
        {"unaligned from the end", GiB + 5, -1048576, 10, GiB + 5 - kMiB,
         "Vùng 1072693253+10 không nằm gọn trong phân vùng 1073741829 byte (phải chia hết 1 MiB)"},
        {"most negative offset", UINT64_MAX, INT64_MIN, 0, UINT64_MAX - (uint64_t{1} << 63), "Vùng"},
        {"most negative offset, small partition", GiB, INT64_MIN, 0, std::nullopt, "offset vượt phân vùng"},
        {"largest offset", UINT64_MAX, INT64_MAX, UINT64_MAX >> 1, static_cast<uint64_t>(INT64_MAX), "Vùng"},
        {"near 2^64, the end beyond would wrap", UINT64_MAX - kMiB + 1, -1048576, 3 * kMiB, UINT64_MAX - 2 * kMiB + 1,
         "Vùng 18446744073707454464+3145728 "},
    };
    for (const auto& c : cases) {
        auto start = region_start(c.size, c.offset);
        // A case with no start expects region_start to fail with exactly this message;
        // check_region is not reached.
        if (!c.start) {
            ASSERT_FALSE(start.ok()) << c.name;
            EXPECT_EQ(start.error(), c.message) << c.name;
            continue;
        }
        ASSERT_TRUE(start.ok()) << c.name << ": " << start.error();
        EXPECT_EQ(*start, *c.start) << c.name;
        // The order is start, length, then partition size. The failing cases show it refuses an
        // end past the size, a start that is not a whole number of MiB, and even a zero-length
        // region that starts past the end.
        auto fits = check_region(*start, c.length, c.size);
        if (c.message.empty()) {
            EXPECT_TRUE(fits.ok()) << c.name << ": " << fits.error();
        } else {
            ASSERT_FALSE(fits.ok()) << c.name;
            // Only the leading part of the error is compared, so a case may give just "Vùng" or
            // the region text when the rest does not matter.
            EXPECT_EQ(fits.error().substr(0, c.message.size()), c.message) << c.name;
        }
    }
}

// Each builder passes its path through phone_quote and prints numbers in decimal. A partition name
// holding a quote or `;` therefore stays one argument. write_region_command turns the byte start
// into a seek count of 1 MiB blocks: 7168 MiB gives seek=7168. conv=notrunc leaves the rest of the
// partition alone, and && removes the temporary image only if dd succeeded.
TEST(PhoneCommands, QuotedPathsAndDecimalNumbers) {
    EXPECT_EQ(resolve_partition_command("ipados"), "readlink -f '/dev/block/by-name/ipados'");
    EXPECT_EQ(resolve_partition_command("a'b; reboot"), "readlink -f '/dev/block/by-name/a'\\''b; reboot'");
    EXPECT_EQ(partition_size_command("/dev/block/sda17"), "blockdev --getsize64 '/dev/block/sda17'");
    EXPECT_EQ(write_region_command("/dev/block/sda17", 7168 * kMiB),
              "dd if='/tmp/velmo-menu-os.img' of='/dev/block/sda17' bs=1048576 seek=7168 conv=notrunc,fsync"
              " && rm '/tmp/velmo-menu-os.img'");
    // Whole MiB are read; only the image's own bytes are hashed.
    struct Case {
        uint64_t length;
        const char* count;
    } cases[] = {{48 * kMiB, "48"}, {48 * kMiB + 1, "49"}, {1, "1"}, {0, "0"}, {kMiB - 1, "1"}};
    for (const auto& c : cases) {
        // count rounds the length up to whole MiB, and head -c cuts back to the exact length
        // before hashing. For example, 48 MiB + 1 gives count=49 and head -c 50331649, and kMiB -
        // 1 still reads one block. A length of 0 gives count=0.
        EXPECT_EQ(read_back_command("/dev/block/sda17", 0, c.length),
                  std::string("dd if='/dev/block/sda17' bs=1048576 skip=0 count=") + c.count +
                      " 2>/dev/null | head -c " + std::to_string(c.length) + " | sha256sum")
            << c.length;
    }
}
