// doctor: the fastboot line, host tools on a controlled PATH, IPSW lines and
// the closing line.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_toml.h"
#include "engine/core/device_link.h"
#include "harness.h"

using e2e::Sandbox;

namespace {

// Builds one catalogue entry whose fastboot product equals id, with OS 27 as default and 26 as the
// other. tools and hint become host_tools and install_hint, and more appends further TOML lines
// such as an ipsw table.
std::string doc_device(const std::string& id, const std::string& tools, const std::string& hint,
                       const std::string& more = "") {
    return test_support::device_toml({.id = id,
                                      .name = "Máy " + id,
                                      .soc = "X",
                                      .fastboot_products = {id},
                                      .default_os = "27",
                                      .os = {"27", "26"},
                                      .more = "host_tools = " + tools + "\ninstall_hint = \"" + hint + "\"\n" + more});
}

// PATH is limited to the sandbox's bin folder, so only the tools placed there can be found.
struct DoctorBox : Sandbox {
    std::string fastboot = e2e::source_dir() + "/tests/fake/fastboot";
    DoctorBox() {
        // doc covers every tool case and both IPSW states. full has its only tool, nohint lacks a
        // tool but has an empty hint, and notools needs no tool.
        write("devices.toml",
              doc_device("doc", R"(["present", "linked", "folderish", "missing", "win"])", "apt install thing",
                         "ipsw = { \"27\" = \"have.ipsw\", \"26\" = \"want.ipsw\" }\n") +
                  doc_device("full", R"(["present"])", "never shown") + doc_device("nohint", R"(["missing"])", "") +
                  doc_device("notools", "[]", "x"));
        write("bin/present", "");
        write("bin/win.exe", "");
        mkdir("bin/folderish");
        std::filesystem::create_symlink(path("bin/present"), path("bin/linked"));
        // Only the OS 27 file exists, which gives the ✓ line for 27 and the "·" line for 26.
        write("Engine/doc/ipsw/have.ipsw", "");
        // A version text with \r\n and a second line. The expected report shows only the first
        // line, without the \r, in parentheses.
        write("phone.json", R"({"fastboot_version": "fastboot version 9.9-test\r\nInstalled as /x\n", "phones": []})");
        env["PATH"] = path("bin");
        env["VELMO_FASTBOOT"] = fastboot;
        env["FAKE_PHONE_STATE"] = path("phone.json");
    }
    // --dir Engine is relative, which is why the report prints paths as Engine/doc.
    e2e::RunResult doctor(const std::string& id) const { return run({"doctor", "--device", id, "--dir", "Engine"}); }
};

}  // namespace

TEST(BuildDoctor, ReportsToolsIpswFilesAndTheHint) {
    DoctorBox box;
    auto r = box.doctor("doc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The IPSW lines come 26 before 27 although the catalogue names 27 first. A missing IPSW is
    // marked "·", not ✗, and the hint block follows because tools are missing.
    EXPECT_EQ(r.out, "✓ fastboot: " + box.fastboot +
                         " (fastboot version 9.9-test)\n"
                         "✓ present\n✓ linked\n✗ folderish\n✗ missing\n✓ win\n"
                         "Engine: Engine/doc\n"
                         "· IPSW --os 26: Engine/doc/ipsw/want.ipsw (chưa có: build sẽ tự tải phần cần dùng)\n"
                         "✓ IPSW --os 27: Engine/doc/ipsw/have.ipsw\n"
                         "\nCài phần còn thiếu:\n  apt install thing\n");
}

TEST(BuildDoctor, ClosingLines) {
    DoctorBox box;
    const std::string head = "✓ fastboot: " + box.fastboot + " (fastboot version 9.9-test)\n";
    // None of these devices has an ipsw table, so no IPSW lines appear. The closing line needs
    // every tool present, and nohint, missing one tool with an empty hint, gets no closing line at
    // all.
    struct Case {
        std::string id, body;
    } cases[] = {
        {"full", "✓ present\nEngine: Engine/full\nĐủ công cụ để build Máy full.\n"},
        {"notools", "Engine: Engine/notools\nĐủ công cụ để build Máy notools.\n"},
        {"nohint", "✗ missing\nEngine: Engine/nohint\n"},
    };
    for (const auto& c : cases) {
        auto r = box.doctor(c.id);
        EXPECT_EQ(r.status, 0) << c.id << r.err;
        EXPECT_EQ(r.out, head + c.body);
    }
}

TEST(BuildDoctor, PathUnsetMarksEveryToolMissing) {
    DoctorBox box;
    box.env["PATH"] = std::string(1, '\x01');  // unset
    auto r = box.doctor("doc");
    EXPECT_EQ(r.status, 0) << r.err;
    // The leading \n anchors the match to whole lines right after the fastboot line. Each tool is
    // ✗ even though the files are still in bin.
    EXPECT_NE(r.out.find("\n✗ present\n✗ linked\n✗ folderish\n✗ missing\n✗ win\nEngine: "), std::string::npos) << r.out;
}

TEST(BuildDoctor, FastbootLineForms) {
    DoctorBox box;
    // No fastboot anywhere: the reason and the hint, then the rest of the report.
    box.env["VELMO_FASTBOOT"] = "\x01";
    auto r = box.doctor("full");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("✗ Không chạy được fastboot (No such file or directory (os error 2)). ") +
                         velmo::kToolHint + ".\n✓ present\nEngine: Engine/full\nĐủ công cụ để build Máy full.\n");

    // Found on the search path: the bare name; empty output gives empty parentheses.
    box.env["VELMO_FASTBOOT"] = "\x01";
    // This fastboot prints nothing and exits 1. The line is still ✓, with empty parentheses, and
    // names it bare because it came from PATH.
    box.write("bin/fastboot", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(box.path("bin/fastboot"), std::filesystem::perms::owner_all);
    r = box.doctor("full");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "✓ fastboot: fastboot ()\n");

    // No phone and no --device: the fastboot line, then the phone's message.
    box.env["VELMO_FASTBOOT"] = box.fastboot;
    // Without --device, doctor asks for a phone in fastboot mode. The state has none, so status is
    // 1 after the fastboot line.
    auto nophone = box.run({"doctor", "--dir", "Engine"});
    EXPECT_EQ(nophone.status, 1);
    EXPECT_EQ(nophone.out, "✓ fastboot: " + box.fastboot + " (fastboot version 9.9-test)\n");
    EXPECT_EQ(nophone.err,
              "Lỗi: Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.\n");
}
