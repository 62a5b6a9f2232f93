// menu-os against the fake phone in recovery: its shell commands run for real
// on sparse files standing for partitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device_toml.h"
#include "harness.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace {

// Serves three roles: unit for partition and image sizes, the dd block size the commands are
// expected to use (bs=1048576), and the step at which image() varies its bytes.
constexpr uint64_t MiB = 1048576;
constexpr uint64_t GiB = 1024 * MiB;

// Builds devices.toml with two devices: tdev, whose menu has one system (ipados, os "27") placed
// at `partition` and `offset` with any extra TOML from `more_systems` appended, and tbare, which
// has no menu at all. A negative offset counts back from the partition's end, as the expected
// output shows: -1073741824 on an 8 GiB partition gives 8192 - 1024 = 7168 MiB.
std::string catalog(const std::string& partition, int64_t offset, const std::string& more_systems = "") {
    const std::string menu = fmt::format(R"TOML(
[device.menu]
[[device.menu.system]]
id = "ipados"
title = "iPadOS"
os = "27"
partition = "{}"
offset = {}
{}
)TOML",
                                         partition, offset, more_systems);
    return test_support::device_toml({.id = "tdev",
                                      .name = "Test device",
                                      .fastboot_products = {"tdev"},
                                      .boot_image = "boot.img",
                                      .default_os = "macos-27",
                                      .os = {"27", "macos-27", "26"},
                                      .more = menu}) +
           test_support::device_toml({.id = "tbare",
                                      .name = "No menu",
                                      .fastboot_products = {"tbare"},
                                      .boot_image = "boot.img",
                                      .default_os = "27",
                                      .os = {"27"}});
}

// The build found for os "27"; its version folder, ipados-27.0.1, is the name the command prints
// for the image.
const std::string kImage = "Engine/tdev/Tarvik/out/tdev/ipados-27.0.1/efi/out/payload.img";

struct MenuOs : ::testing::Test {
    e2e::Sandbox box;

    // The fake phone's state, written here rather than through fakephone.py
    // to keep each case to the velmo run itself. `blocks`: partition name and
    // size; each becomes a sparse /dev/block/sdaN named in by-name.
    void phone(const std::string& mode, const std::vector<std::pair<std::string, uint64_t>>& blocks = {},
               nlohmann::json extra = nlohmann::json::object()) {
        // The old root and call log are cleared first, so phone() can be called again within one
        // test and calls() then counts only the runs after it.
        std::filesystem::remove_all(box.path("root"));
        std::filesystem::remove(box.path("phone.json.log"));
        std::filesystem::create_directories(box.path("root/dev/block/by-name"));
        std::filesystem::create_directories(box.path("root/tmp"));
        // Devices are numbered from 1 in the order given, so the first partition is always sda1,
        // the file the tests read back.
        int n = 0;
        for (const auto& [name, size] : blocks) {
            std::string dev = "sda" + std::to_string(++n);
            std::string file = box.path("root/dev/block/" + dev);
            // The temporary stream creates the file and closes it at the end of the statement,
            // before resize_file gives it its size.
            std::ofstream{file};
            std::filesystem::resize_file(file, size);
            // A relative target, so the by-name link resolves to the block file inside this root
            // wherever the sandbox lies.
            std::filesystem::create_symlink("../" + dev, box.path("root/dev/block/by-name/" + name));
        }
        // update() lets `extra` override or add keys, such as product, corrupt_writes, shell_v1 or
        // shell_fail.
        nlohmann::json p = {{"serial", "R1"}, {"mode", mode}, {"recovery_root", box.path("root")}};
        p.update(extra);
        box.write("phone.json", nlohmann::json{{"phones", {p}}}.dump());
        box.use_fake_phone();
    }

    // The calls the phone saw, one "tool arg arg ..." line each.
    std::vector<std::string> calls() { return box.phone_calls(); }

    // An image of `size` bytes whose content differs at every MiB.
    std::string image(uint64_t size, const std::string& rel = kImage) {
        // Byte i is (7i + i/MiB) mod 256. Since MiB is a multiple of 256, the 7i part repeats
        // every MiB and only the MiB index tells blocks apart: byte 0 is 0, byte 1 is 7, byte MiB
        // is 1, byte 2 MiB is 2.
        std::string data(size, '\0');
        for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / MiB) & 0xff);
        box.write(rel, data);
        return data;
    }

    // Reads what lies on the fake partition at `at`. If the file ends early, the bytes not read
    // stay zero.
    std::string partition_bytes(const std::string& dev, uint64_t at, uint64_t size) {
        std::ifstream f(box.path("root/dev/block/" + dev), std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        std::string out(size, '\0');
        f.read(out.data(), static_cast<std::streamsize>(size));
        return out;
    }

    // Extra arguments come after "--device tdev"; a case that names its own device builds its
    // arguments by hand instead.
    e2e::RunResult menu_os(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"menu-os", "--device", "tdev"};
        args.insert(args.end(), extra.begin(), extra.end());
        return box.run(args);
    }
};

}  // namespace

// An 8 GiB partition with offset minus 1 GiB puts the 48 MiB image at 7168 MiB. The read-back
// reads exactly 48 blocks and hashes 50331648 = 48 × 1048576 bytes.
TEST_F(MenuOs, WritesTheLastGibAndReadsItBack) {
    box.write("devices.toml", catalog("ipados", -1073741824));
    phone("recovery", {{"ipados", 8 * GiB}});
    std::string data = image(48 * MiB);
    auto r = menu_os();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "» iPadOS: ipados-27.0.1 (48 MiB) vào ipados tại 7168 MiB\n"
              "✓ iPadOS: đã ghi và đọc lại khớp\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(partition_bytes("sda1", 7168 * MiB, data.size()) == data);
    EXPECT_FALSE(box.exists("root/tmp/velmo-menu-os.img"));
    // Each command line ends by printing its status, which holds whatever
    // protocol the recovery's adbd speaks.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "adb devices",
                           "adb -s R1 shell getprop ro.product.device",
                           "adb -s R1 shell readlink -f '/dev/block/by-name/ipados'; echo velmo-status:$?",
                           "adb -s R1 shell blockdev --getsize64 '/dev/block/sda1'; echo velmo-status:$?",
                           "adb -s R1 push " + kImage + " /tmp/velmo-menu-os.img",
                           // still the phone measured: asked again right before the write
                           "adb devices",
                           "adb -s R1 shell getprop ro.product.device",
                           "adb -s R1 shell dd if='/tmp/velmo-menu-os.img' of='/dev/block/sda1' bs=1048576 seek=7168 "
                           "conv=notrunc,fsync && rm '/tmp/velmo-menu-os.img'; echo velmo-status:$?",
                           "adb -s R1 shell dd if='/dev/block/sda1' bs=1048576 skip=7168 count=48 2>/dev/null | "
                           "head -c 50331648 | sha256sum; echo velmo-status:$?",
                       }));
}

// A partial last MiB is read back whole, but only the image's own bytes are
// hashed: what lies after it in the region does not matter, a byte of the
// image that differs does.
TEST_F(MenuOs, PartialLastMibIsComparedByTheImagesOwnBytes) {
    // Both partition and image are set up before writing bytes into the partition file, since
    // phone() recreates root.
    box.write("devices.toml", catalog("ipados", -1073741824));
    phone("recovery", {{"ipados", 8 * GiB}});
    {
        std::fstream f(box.path("root/dev/block/sda1"), std::ios::in | std::ios::out | std::ios::binary);
        // "left over" is placed one byte past the image's end (the image ends at 48 MiB + 1),
        // inside the 49th MiB that the read-back reads whole.
        f.seekp(static_cast<std::streamoff>(7168 * MiB + 48 * MiB + 1));
        f << "left over";
    }
    // 48 MiB + 1 bytes: dd must read count=49 blocks and head keeps 50331649 bytes. The printed
    // size still says 48 MiB.
    std::string data = image(48 * MiB + 1);
    auto r = menu_os();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "» iPadOS: ipados-27.0.1 (48 MiB) vào ipados tại 7168 MiB\n"
              "✓ iPadOS: đã ghi và đọc lại khớp\n");
    EXPECT_TRUE(partition_bytes("sda1", 7168 * MiB, data.size()) == data);
    auto log = calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "adb -s R1 shell dd if='/dev/block/sda1' bs=1048576 skip=7168 count=49 2>/dev/null | "
              "head -c 50331649 | sha256sum; echo velmo-status:$?");

    // The same layout again, but the fake phone corrupts the write, so the hash no longer matches
    // and the success line is missing.
    phone("recovery", {{"ipados", 8 * GiB}}, {{"corrupt_writes", true}});
    auto bad = menu_os();
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "» iPadOS: ipados-27.0.1 (48 MiB) vào ipados tại 7168 MiB\n");
    EXPECT_EQ(bad.err.rfind("Lỗi: Đọc lại không khớp SHA-256 (", 0), 0u) << bad.err;
}

// An adbd without shell protocol v2 ends `adb shell` with status 0 whatever
// the command did; the status line the command prints still tells.
TEST_F(MenuOs, ARecoveryWithoutShellStatusStillReportsAFailedWrite) {
    // The region is 2 GiB − 1 GiB = 1024 MiB in.
    box.write("devices.toml", catalog("ipados", -1073741824));
    image(MiB);
    // With shell_v1 the fake adbd hides dd's exit status, so only the printed velmo-status line
    // can report the failure along with dd's stderr.
    phone("recovery", {{"ipados", 2 * GiB}},
          {{"shell_v1", true},
           {"shell_fail", {{"dd", {{"status", 1}, {"stderr", "dd: /dev/block/sda1: I/O error\n"}}}}}});
    auto r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 1024 MiB\n");
    EXPECT_EQ(r.err,
              "Lỗi: adb -s R1 shell dd if='/tmp/velmo-menu-os.img' of='/dev/block/sda1' bs=1048576 seek=1024 "
              "conv=notrunc,fsync && rm '/tmp/velmo-menu-os.img' thất bại: dd: /dev/block/sda1: I/O error\n");
    // The partition is still all zeros where the image would have gone.
    EXPECT_TRUE(partition_bytes("sda1", 1024 * MiB, MiB) == std::string(MiB, '\0'));

    // The same recovery writes and reads back as any other when all goes well.
    phone("recovery", {{"ipados", 2 * GiB}}, {{"shell_v1", true}});
    auto good = menu_os();
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 1024 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
}

// The expected digest is that of the image with its first byte inverted; the error must name it as
// read back, in sha256sum's "digest  -" form for standard input.
TEST_F(MenuOs, ReadBackThatDiffersFails) {
    box.write("devices.toml", catalog("ipados", -1073741824));
    phone("recovery", {{"ipados", 8 * GiB}}, {{"corrupt_writes", true}});
    std::string data = image(48 * MiB);
    data[0] = static_cast<char>(data[0] ^ 0xff);
    std::string written = velmo::hex_lower(velmo::sha256_finish([&] {
        velmo::Sha256Hasher h;
        h.update(data);
        return h;
    }()));
    auto r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (48 MiB) vào ipados tại 7168 MiB\n");
    EXPECT_EQ(r.err, "Lỗi: Đọc lại không khớp SHA-256 (" + written + "  -); chưa dùng menu này\n");
}

TEST_F(MenuOs, RegionsThatDoNotFitWriteNothing) {
    // Each case gives an offset, a partition size and an image size that cannot be placed,
    // together with the exact error. The run stops after measuring the partition.
    struct Case {
        const char* name;
        int64_t offset;
        uint64_t partition;
        uint64_t size;
        std::string err;
    } cases[] = {
        {"partition smaller than the offset", -1073741824, 512 * MiB, MiB, "Lỗi: offset vượt phân vùng\n"},
        {"unaligned offset", 1000, 8 * GiB, MiB,
         "Lỗi: Vùng 1000+1048576 không nằm gọn trong phân vùng 8589934592 byte (phải chia hết 1 MiB)\n"},
        {"start at the very end", 1073741824, GiB, 1,
         "Lỗi: Vùng 1073741824+1 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)\n"},
        {"image larger than the region", -1048576, GiB, MiB + 1,
         "Lỗi: Vùng 1072693248+1048577 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)\n"},
        {"start past the end", 2 * 1073741824LL, GiB, 1,
         "Lỗi: Vùng 2147483648+1 không nằm gọn trong phân vùng 1073741824 byte (phải chia hết 1 MiB)\n"},
    };
    // The catalog, phone and image are all rebuilt per case, so no case sees another's files or
    // calls.
    for (const auto& c : cases) {
        box.write("devices.toml", catalog("ipados", c.offset));
        phone("recovery", {{"ipados", c.partition}});
        image(c.size);
        auto r = menu_os();
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(calls().size(), 4u) << c.name;  // devices, getprop, readlink, blockdev: no push, no dd
    }
}

// The name holds a quote, a semicolon, a command substitution and a trailing backslash. It must
// reach the phone's shell as one quoted word, with the quote written as '\''.
TEST_F(MenuOs, HostilePartitionNameStaysOneWord) {
    const std::string name = "ipa'dos; rm -rf tmp $(x) \\";
    // The C++ literal holds two backslashes; the TOML basic string decodes them to one, matching
    // `name`.
    box.write("devices.toml", catalog("ipa'dos; rm -rf tmp $(x) \\\\", -1073741824));
    phone("recovery", {{name, 2 * GiB}});
    std::string data = image(2 * MiB);
    auto r = menu_os();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (2 MiB) vào " + name + " tại 1024 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
    EXPECT_TRUE(partition_bytes("sda1", 1024 * MiB, data.size()) == data);
    auto log = calls();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2],
              "adb -s R1 shell readlink -f '/dev/block/by-name/ipa'\\''dos; rm -rf tmp $(x) \\'; echo velmo-status:$?");
}

// `calls` counts what reached the phone. Phone-mode errors stop after "adb devices". Settings
// errors stop before any call. A missing build is found after devices and getprop.
TEST_F(MenuOs, PhoneAndSettingsFailures) {
    struct Case {
        const char* name;
        const char* mode;
        std::vector<std::string> args;
        std::string err;
        size_t calls;
    } cases[] = {
        {"phone running Android", "device", {}, "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n",
         1},
        {"phone in fastboot", "fastboot", {}, "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n",
         1},
        {"--os names no second system", "recovery", {"--os", "26"}, "Lỗi: Menu không có hệ điều hành phụ nào khớp\n", 0},
        {"device without menu settings", "recovery", {"--device", "tbare"}, "Lỗi: tbare chưa có cấu hình menu\n", 0},
        {"no build of the system", "recovery", {"--dir", "Empty"}, "Lỗi: Chưa có bản build 27; build trước\n", 2},
    };
    box.write("devices.toml", catalog("ipados", -1073741824));
    image(MiB);
    for (const auto& c : cases) {
        phone(c.mode, {{"ipados", GiB}});
        std::vector<std::string> args = {"menu-os"};
        // Adds "--device tdev" unless the case names its own device, so no run gets two.
        if (c.args.empty() || c.args[0] != "--device") args.insert(args.end(), {"--device", "tdev"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = box.run(args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(calls().size(), c.calls) << c.name;
    }
}

// An offset of 0 places the image at the partition's start.
TEST_F(MenuOs, PartitionThatDoesNotResolveOrAnswer) {
    box.write("devices.toml", catalog("ipados", 0));
    image(MiB);
    // A by-name link that leads out of /dev/block.
    phone("recovery");
    // This phone has no partitions. Its by-name link points to /data, outside /dev/block, and the
    // run must treat that as no partition.
    std::filesystem::create_directories(box.path("root/data"));
    std::filesystem::create_symlink("/data/ipados.img", box.path("root/dev/block/by-name/ipados"));
    auto r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không thấy phân vùng 'ipados' trên máy\n");

    // blockdev answers a size with junk after the digits, which must be rejected.
    phone("recovery", {{"ipados", GiB}}, {{"blockdev_answers", {{"/dev/block/sda1", " 12x\n"}}}});
    r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không đọc được cỡ phân vùng\n");

    // A leading space and a plus sign are accepted: the size parses to 1 GiB and the write goes
    // through.
    phone("recovery", {{"ipados", GiB}}, {{"blockdev_answers", {{"/dev/block/sda1", " +1073741824\n"}}}});
    r = menu_os();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 0 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
}

// The second system names a partition that does not exist. The first system is still written and
// reported before that failure ends the run.
TEST_F(MenuOs, EverySystemInOrderAndTheFirstFailureStops) {
    box.write("devices.toml", catalog("ipados", -1073741824, R"(
[[device.menu.system]]
id = "mac2"
title = "macOS 2"
os = "macos-27"
partition = "missing"
offset = 0
)"));
    phone("recovery", {{"ipados", 2 * GiB}});
    image(MiB);
    // A separate build for the second system, at the macos-27 path.
    image(MiB, "Engine/tdev/Tarvik/out/tdev/macos-27.3/efi/out/payload.img");
    auto r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 1024 MiB\n✓ iPadOS: đã ghi và đọc lại khớp\n");
    // readlink -f answers the path itself for a missing last part; blockdev then fails.
    EXPECT_EQ(r.err.rfind("Lỗi: adb -s R1 shell blockdev --getsize64 '/dev/block/by-name/missing' thất bại: ", 0), 0u)
        << r.err;

    // Restricted by --os to the first system, the same setup succeeds.
    auto only = menu_os({"--os", "27"});
    EXPECT_EQ(only.status, 0) << only.err;
}

TEST_F(MenuOs, AFailedWriteLeavesTheCopyOnThePhone) {
    box.write("devices.toml", catalog("ipados", -1073741824));
    phone("recovery", {{"ipados", 2 * GiB}}, {{"shell_fail", {{"dd", {{"status", 1}, {"stderr", "dd: I/O error\n"}}}}}});
    image(MiB);
    auto r = menu_os();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "» iPadOS: ipados-27.0.1 (1 MiB) vào ipados tại 1024 MiB\n");
    EXPECT_EQ(r.err, "Lỗi: adb -s R1 shell dd if='/tmp/velmo-menu-os.img' of='/dev/block/sda1' bs=1048576 seek=1024 "
                     "conv=notrunc,fsync && rm '/tmp/velmo-menu-os.img' thất bại: dd: I/O error\n");
    // rm runs only after a successful dd; nothing is read back.
    EXPECT_TRUE(box.exists("root/tmp/velmo-menu-os.img"));
    // Four measuring calls, the push, the second devices and getprop check, then dd. There is no
    // read-back call.
    EXPECT_EQ(calls().size(), 8u);
}

// The region is measured on one phone; if another stands in its place once
// the image is pushed (recoveries often share a serial), nothing is written.
TEST_F(MenuOs, PhoneSwappedDuringThePushIsNotWritten) {
    box.write("devices.toml", catalog("ipados", -1073741824));
    image(MiB);
    // One recovery phone sharing the same root, so only its serial and product differ between
    // cases.
    auto recovery = [&](const std::string& serial, const std::string& product) {
        return nlohmann::json{{"serial", serial}, {"mode", "recovery"}, {"product", product},
                              {"recovery_root", box.path("root")}};
    };
    // Escape codes that would erase the line above and the one before it.
    const std::string erasing = "\x1b[2K\x1b[1A";
    struct Case {
        const char* what;
        nlohmann::json phones;
        std::string err;
        std::string checked = "tdev";  // the product answered before the push
    } cases[] = {
        {"same serial, another product",
         {recovery("R1", "other")},
         "Lỗi: Máy đang cắm (R1, product 'other') không phải máy đã kiểm tra (R1, product 'tdev'); không ghi gì.\n"},
        {"another serial",
         {recovery("R2", "tdev")},
         "Lỗi: Máy đang cắm (R2, product 'tdev') không phải máy đã kiểm tra (R1, product 'tdev'); không ghi gì.\n"},
        {"no phone left in recovery", nlohmann::json::array(),
         "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n"},
        // The phone's texts reach the terminal with their control characters as spaces.
        {"a product of escape codes after the push",
         {recovery("R1", erasing)},
         "Lỗi: Máy đang cắm (R1, product ' [2K [1A') không phải máy đã kiểm tra (R1, product 'tdev'); không ghi gì.\n"},
        {"a product of escape codes before the push",
         {recovery("R1", "tdev")},
         "Lỗi: Máy đang cắm (R1, product 'tdev') không phải máy đã kiểm tra (R1, product ' [2K [1A'); không ghi gì.\n",
         erasing},
    };
    for (const auto& c : cases) {
        // Starts with the phone whose product answers `checked` before the push. The after_push
        // list replaces the phones once the image is pushed.
        phone("recovery", {{"ipados", 2 * GiB}}, {{"product", c.checked}});
        auto state = nlohmann::json::parse(box.read("phone.json"));
        state["after_push"] = {{"phones", c.phones}};
        box.write("phone.json", state.dump());
        auto r = menu_os();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // No escape byte from either product may reach standard output.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.what;
        // No call may contain dd, and the partition stays all zeros at the 1024 MiB region.
        for (const auto& call : calls()) EXPECT_EQ(call.find(" dd "), std::string::npos) << c.what << ": " << call;
        EXPECT_TRUE(partition_bytes("sda1", 1024 * MiB, MiB) == std::string(MiB, '\0')) << c.what;
    }
}
