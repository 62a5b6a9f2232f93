// setup and the device overlay, over local git repositories.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_fixtures.h"
#include "device_toml.h"
#include "harness.h"
#include "platform/text.h"

using namespace build_e2e;
using e2e::Sandbox;
using test_support::device_toml;

namespace {

// Reads the overlay's FILES list and keeps, in file order, the lines that begin with "patches/".
std::vector<std::string> carried_patches() {
    std::vector<std::string> patches;
    const std::string files = file_text(e2e::source_dir() + "/assets/overlay/sheng/FILES");
    for (auto line : velmo::split_lines(files))
        if (velmo::starts_with(line, "patches/")) patches.emplace_back(line);
    return patches;
}

// Where the three repositories of the sheng device come from, and the commit Tarvik is pinned to.
struct ShengSources {
    std::string tarvik_rev;  // pinned: the commit before the newest
    std::string tarvik_url, sheng_url, uefi_url;
};

// Folders that the carried patches target inside a repository, as
// (repository, folder below it): "Tarvik__drivers__x" gives ("Tarvik", "drivers/x").
std::vector<std::pair<std::string, std::string>> patch_subfolders() {
    std::vector<std::pair<std::string, std::string>> subs;
    for (const auto& p : carried_patches()) {
        // Strips the 8 characters of "patches/" and the 6 of ".patch". For example,
        // "patches/Tarvik__drivers__x.patch" becomes "Tarvik__drivers__x".
        std::string name = p.substr(8, p.size() - 8 - 6);
        size_t cut = name.find("__");
        // A name with no "__" patches a whole repository and has no subfolder.
        if (cut == std::string::npos) continue;
        std::string rest = name.substr(cut + 2);
        // Only the first "__" separates the repository. Every later one becomes "/", so
        // "drivers__x" becomes "drivers/x".
        for (size_t at; (at = rest.find("__")) != std::string::npos;) rest.replace(at, 2, "/");
        subs.emplace_back(name.substr(0, cut), rest);
    }
    return subs;
}

// The three repositories of the device; with submodules, each folder that a
// patch targets is a submodule of its repository.
ShengSources make_sheng_sources(const Sandbox& box, bool with_submodules = true) {
    // Source repositories live under src in the sandbox, and each gets one first commit from
    // make_repo.
    std::string src = box.path("src");
    ShengSources s;
    make_repo(src + "/Tarvik", {{"tarvik", "#!/bin/sh\n"}});
    make_repo(src + "/Tarvik-sheng", {{"package.py", "print('package')\n"}});
    make_repo(src + "/uefi-sheng", {{"README", "uefi\n"}});
    // Without submodules, the folders the driver patches need are absent after cloning. The
    // PatchesWaitForTheirFolders test depends on this.
    if (with_submodules) {
        int n = 0;
        for (const auto& [repo, folder] : patch_subfolders()) {
            // Each submodule's own source repository is src/subN, numbered in the order
            // patch_subfolders returns.
            std::string sub = src + "/sub" + std::to_string(n++);
            make_repo(sub, {{"README", folder + "\n"}});
            git(src + "/" + repo, {"submodule", "add", "-q", "file://" + sub, folder});
        }
        // submodule add only stages .gitmodules and the link, so these commits make the clones
        // carry the submodules.
        commit_all(src + "/Tarvik-sheng", "drivers");
        commit_all(src + "/Tarvik", "drivers");
    }
    s.tarvik_rev = git(src + "/Tarvik", {"rev-parse", "HEAD"});
    put_file(src + "/Tarvik/late.txt", "after the pin\n");
    commit_all(src + "/Tarvik", "late");
    s.tarvik_url = "file://" + src + "/Tarvik";
    s.sheng_url = "file://" + src + "/Tarvik-sheng";
    s.uefi_url = "file://" + src + "/uefi-sheng";
    return s;
}

// repos is given empty, and the three repositories come as [[device.repos]] tables in more; only
// Tarvik carries a rev. Both build and logs run "true" in Tarvik-sheng, so they succeed without
// doing work.
std::string sheng_catalog(const ShengSources& s) {
    return device_toml({.id = "sheng",
                        .name = "Thử sheng",
                        .soc = "X",
                        .fastboot_products = {"sheng"},
                        .root_partition = "userdata",
                        .boot_image = "boot.img",
                        .root_image = "root.img",
                        .default_os = "27",
                        .os = {"27"},
                        .repos = "",
                        .build = R"({ cwd = "Tarvik-sheng", cmd = ["true"] })",
                        .more = "logs = { cwd = \"Tarvik-sheng\", cmd = [\"true\"] }\n"
                                "[[device.repos]]\nname = \"Tarvik\"\nurl = \"" + s.tarvik_url + "\"\nrev = \"" +
                                s.tarvik_rev + "\"\n"
                                "[[device.repos]]\nname = \"Tarvik-sheng\"\nurl = \"" + s.sheng_url + "\"\n"
                                "[[device.repos]]\nname = \"uefi-sheng\"\nurl = \"" + s.uefi_url + "\"\n"});
}

// Prefixes that pick the command's own lines out of git's output.
const std::vector<std::string> kOurs = {"» ", "✓ ", "Xong."};

}  // namespace

TEST(BuildSetup, ClonesPinsWritesTheOverlayAndNeverTouchesAnExistingFolder) {
    Sandbox box;
    use_git_env(box);
    ShengSources s = make_sheng_sources(box);
    box.write("devices.toml", sheng_catalog(s));
    const std::string dev = box.path("Engine/sheng");

    auto r = box.run({"setup", "--device", "sheng", "--dir", box.path("Engine")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only Tarvik is pinned, so only it gets a "✓ … ở commit" line after its clone.
    std::vector<std::string> want = {
        "» git clone " + s.tarvik_url,
        "✓ Tarvik ở commit " + s.tarvik_rev,
        "» git clone " + s.sheng_url,
        "» git clone " + s.uefi_url,
    };
    auto patches = carried_patches();
    ASSERT_EQ(patches.size(), 7u);
    for (const auto& p : patches) want.push_back("✓ đã áp bản vá " + p);
    want.push_back("Xong. Tiếp theo: velmo build --device sheng");
    EXPECT_EQ(lines_starting(r.out, kOurs), want) << r.out;

    // Setup makes the ipsw folder under the device folder as well as the clones.
    EXPECT_TRUE(std::filesystem::is_directory(dev + "/ipsw"));
    EXPECT_EQ(git(dev + "/Tarvik", {"rev-parse", "HEAD"}), s.tarvik_rev);
    EXPECT_FALSE(std::filesystem::exists(dev + "/Tarvik/late.txt"));
    auto subs = patch_subfolders();
    ASSERT_EQ(subs.size(), 4u);
    for (const auto& [repo, folder] : subs)  // the submodules came along
        EXPECT_EQ(file_text(dev + "/" + repo + "/" + folder + "/README"), folder + "\n");
    // The overlay is copied under the device's velmo folder byte for byte.
    EXPECT_EQ(file_text(dev + "/velmo/sheng.py"), file_text(e2e::source_dir() + "/assets/overlay/sheng/sheng.py"));
    for (const auto& p : patches)
        EXPECT_EQ(file_text(dev + "/velmo/" + p), file_text(e2e::source_dir() + "/assets/overlay/sheng/" + p)) << p;
    // Each patch added its files to its own tree.
    EXPECT_TRUE(std::filesystem::exists(dev + "/Tarvik/boards/sheng.toml"));
    EXPECT_TRUE(std::filesystem::exists(dev + "/Tarvik/kit/efi/velmo_log.h"));

    // A user's change to an overlay file is replaced; nothing is cloned again.
    put_file(dev + "/velmo/sheng.py", "changed");
    // The second run replaces the changed overlay file and skips the three existing folders. It
    // prints no patch lines, since the patches are already in place.
    auto again = box.run({"setup", "--device", "sheng", "--dir", box.path("Engine")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines_starting(again.out, kOurs),
              (std::vector<std::string>{"✓ " + dev + "/Tarvik đã có, bỏ qua", "✓ " + dev + "/Tarvik-sheng đã có, bỏ qua",
                                        "✓ " + dev + "/uefi-sheng đã có, bỏ qua",
                                        "Xong. Tiếp theo: velmo build --device sheng"}))
        << again.out;
    EXPECT_EQ(file_text(dev + "/velmo/sheng.py"), file_text(e2e::source_dir() + "/assets/overlay/sheng/sheng.py"));

    // The patches are recognised before every build and logs run too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build"}, std::vector<std::string>{"logs"}}) {
        std::vector<std::string> full = args;
        full.insert(full.end(), {"--device", "sheng", "--dir", box.path("Engine")});
        auto b = box.run(full);
        EXPECT_EQ(b.status, 0) << b.err;
        // Before build and logs the patches are checked, but already-applied ones print nothing.
        EXPECT_EQ(b.out.find("bản vá"), std::string::npos) << b.out;
    }
}

TEST(BuildSetup, PatchesWaitForTheirFoldersAndApplyOnTheNextBuild) {
    Sandbox box;
    use_git_env(box);
    ShengSources s = make_sheng_sources(box, /*with_submodules=*/false);
    box.write("devices.toml", sheng_catalog(s));
    const std::string dev = box.path("Engine/sheng");
    auto patches = carried_patches();

    // Without submodules, the four driver folders do not exist yet when setup runs.
    auto r = box.run({"setup", "--device", "sheng", "--dir", box.path("Engine")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the three whole-repository patches found their trees.
    EXPECT_EQ(lines_starting(r.out, {"✓ đã áp"}),
              (std::vector<std::string>{"✓ đã áp bản vá patches/Tarvik.patch",
                                        "✓ đã áp bản vá patches/Tarvik-sheng.patch",
                                        "✓ đã áp bản vá patches/uefi-sheng.patch"}));

    // The driver folders arrive later (as their own working trees).
    for (const auto& [repo, folder] : patch_subfolders())
        make_repo(dev + "/" + repo + "/" + folder, {{"README", "x\n"}});
    auto first = box.run({"build", "--device", "sheng", "--dir", box.path("Engine")});
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<std::string> later;
    for (const auto& p : patches)
        if (p.find("__") != std::string::npos) later.push_back("✓ đã áp bản vá " + p);
    EXPECT_EQ(lines_starting(first.out, {"✓ đã áp"}), later);
    auto second = box.run({"build", "--device", "sheng", "--dir", box.path("Engine")});
    EXPECT_EQ(second.status, 0);
    // The second build finds every patch applied and reports none.
    EXPECT_EQ(lines_starting(second.out, {"✓ đã áp"}), std::vector<std::string>{});

    // A removed target is passed over silently.
    std::filesystem::remove_all(dev + "/uefi-sheng");
    // With uefi-sheng gone, its patch is skipped without a line and without failing the build.
    auto gone = box.run({"build", "--device", "sheng", "--dir", box.path("Engine")});
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(lines_starting(gone.out, {"✓ đã áp"}), std::vector<std::string>{});
}

TEST(BuildSetup, ATreeThatConflictsWithAPatchStopsTheCommand) {
    Sandbox box;
    use_git_env(box);
    ShengSources s = make_sheng_sources(box, false);
    // The device repository already has its own, different layout file.
    put_file(box.path("src/Tarvik-sheng/layout/velmo.toml"), "mine = true\n");
    // Committed, so the clone brings the conflicting file along and the Tarvik-sheng patch cannot
    // apply.
    commit_all(box.path("src/Tarvik-sheng"), "own layout");
    box.write("devices.toml", sheng_catalog(s));

    auto r = box.run({"setup", "--device", "sheng", "--dir", box.path("Engine")});
    EXPECT_EQ(r.status, 1);
    // The error names the failing patch and the folder it was applied to.
    EXPECT_EQ(r.err.substr(r.err.rfind("Lỗi: ")), "Lỗi: Không áp được bản vá patches/Tarvik-sheng.patch vào " +
                                                     box.path("Engine/sheng/Tarvik-sheng") + " (mã nguồn đã bị sửa khác?)\n");
    // The patch before it stays applied; no build step runs afterwards.
    EXPECT_NE(r.out.find("✓ đã áp bản vá patches/Tarvik.patch\n"), std::string::npos);
    // The build still fails at the same patch. No "» (" text appears in its output, so no build
    // command line was printed.
    auto b = box.run({"build", "--device", "sheng", "--dir", box.path("Engine")});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.out.find("» ("), std::string::npos) << b.out;
}

TEST(BuildSetup, FailuresOfGit) {
    Sandbox box;
    use_git_env(box);
    // The "good" repository exists; src/none is never created, so cloning it fails.
    make_repo(box.path("src/good"), {{"a", "a\n"}});
    const std::string engine = box.path("Engine");
    const std::string missing_url = "file://" + box.path("src/none");
    const std::string good_url = "file://" + box.path("src/good");
    box.write("devices.toml",
              device_toml({.id = "plain",
                           .name = "P",
                           .soc = "X",
                           .repos = "",
                           .more = "[[device.repos]]\nname = \"good\"\nurl = \"" + good_url + "\"\n"
                                   "[[device.repos]]\nname = \"none\"\nurl = \"" + missing_url + "\"\n"}) +
                  device_toml({.id = "pinned",
                               .name = "P",
                               .soc = "X",
                               .repos = "",
                               .more = "[[device.repos]]\nname = \"good\"\nurl = \"" + good_url +
                                       "\"\nrev = \"0123abcd\"\n"}));

    // A clone that fails ends the command; the one before it stays.
    auto r = box.run({"setup", "--device", "plain", "--dir", engine});
    EXPECT_EQ(r.status, 1);
    // The error names the URL of the clone that failed.
    EXPECT_EQ(r.err.substr(r.err.rfind("Lỗi: ")), "Lỗi: Tải " + missing_url + " thất bại\n");
    EXPECT_TRUE(std::filesystem::exists(engine + "/plain/good/a"));
    EXPECT_EQ(lines_starting(r.out, kOurs),
              (std::vector<std::string>{"» git clone " + good_url, "» git clone " + missing_url}));

    // A pinned commit the remote does not have names the failing git words.
    auto pin = box.run({"setup", "--device", "pinned", "--dir", engine});
    EXPECT_EQ(pin.status, 1);
    // 0123abcd is no commit in good's history, so the pinned fetch fails with its own words in the
    // error.
    EXPECT_EQ(pin.err.substr(pin.err.rfind("Lỗi: ")), "Lỗi: git fetch --depth 1 origin 0123abcd thất bại\n");

    // No git at all: the system's reason; the device folder is made first.
    box.env["PATH"] = box.path("empty-bin");
    box.mkdir("empty-bin");
    std::filesystem::remove_all(engine);
    auto nogit = box.run({"setup", "--device", "plain", "--dir", engine});
    EXPECT_EQ(nogit.status, 1);
    EXPECT_EQ(nogit.err, "Lỗi: Không chạy được git: No such file or directory (os error 2)\n");
    EXPECT_TRUE(std::filesystem::is_directory(engine + "/plain/ipsw"));
}

TEST(BuildSetup, AnIpswFolderThatCannotBeMadeIsTheSystemsError) {
    Sandbox box;
    // A regular file where the device folder belongs, so creating its ipsw folder fails with the
    // system's error and nothing reaches standard output.
    box.write("Engine/sheng", "a file where the device folder should be");
    auto r = box.run({"setup", "--device", "sheng", "--dir", box.path("Engine")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Not a directory (os error 20)\n");
    EXPECT_EQ(r.out, "");
}

// A git that records its words, makes the clone's folder and fails where it is
// told to: the exact words that setup and the overlay hand to git.
TEST(BuildSetup, TheWordsGivenToGit) {
    Sandbox box;
    // The fake git logs each call's arguments separated by "|", one call per line. A clone makes
    // its last argument's folder. A call whose third argument equals FAIL_AT exits 5. "apply
    // --reverse" exits 1, so every patch looks not yet applied and is then applied.
    box.write("bin/git",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$GIT_LOG\"; echo >> \"$GIT_LOG\"\n"
              "if [ \"$1\" = clone ]; then for last; do :; done; mkdir -p \"$last\"; fi\n"
              "if [ -n \"$FAIL_AT\" ] && [ \"$3\" = \"$FAIL_AT\" ]; then exit 5; fi\n"
              "if [ \"$4\" = --reverse ]; then exit 1; fi\n"
              "exit 0\n");
    std::filesystem::permissions(box.path("bin/git"), std::filesystem::perms::owner_all);
    // The fake comes first on PATH; /usr/bin and /bin stay for the shell's own tools.
    box.env["PATH"] = box.path("bin") + ":/usr/bin:/bin";
    box.env["GIT_LOG"] = box.path("git.log");
    // These URLs are never contacted, since every git call reaches the fake.
    ShengSources s{"0123abcd", "https://example.org/t/Tarvik.git", "https://example.org/t/Tarvik-sheng.git",
                   "https://example.org/t/uefi-sheng.git"};
    box.write("devices.toml", sheng_catalog(s));

    const std::string engine = box.path("Engine");
    const std::string dev = engine + "/sheng";
    auto r = box.run({"setup", "--device", "sheng", "--dir", engine});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each is cloned under a name of its own, pinned there, then renamed.
    const std::string clone = "clone|--recurse-submodules|--shallow-submodules|--depth|1|";
    // Tarvik is cloned into .Tarvik.clone, fetched at the pin, checked out and its submodules
    // updated, before the other two are cloned.
    std::string want = clone + s.tarvik_url + "|" + dev + "/.Tarvik.clone|\n" +
                       "-C|" + dev + "/.Tarvik.clone|fetch|--depth|1|origin|0123abcd|\n" +
                       "-C|" + dev + "/.Tarvik.clone|checkout|--quiet|0123abcd|\n" +
                       "-C|" + dev + "/.Tarvik.clone|submodule|update|--init|--recursive|--depth|1|\n" +
                       clone + s.sheng_url + "|" + dev + "/.Tarvik-sheng.clone|\n" +
                       clone + s.uefi_url + "|" + dev + "/.uefi-sheng.clone|\n";
    // Only the whole-repository patches find their folders; each is checked
    // in reverse, then applied.
    std::vector<std::string> applied;
    for (const auto& p : carried_patches()) {
        // The same slicing as patch_subfolders: the name between "patches/" and ".patch".
        std::string repo = p.substr(8, p.size() - 8 - 6);
        if (repo.find("__") != std::string::npos) continue;
        // The log holds the resolved absolute path of the patch file inside the device's velmo
        // folder.
        const std::string patch = std::filesystem::canonical(dev + "/velmo/" + p).string();
        want += "-C|" + dev + "/" + repo + "|apply|--reverse|--check|" + patch + "|\n";
        want += "-C|" + dev + "/" + repo + "|apply|--whitespace=nowarn|" + patch + "|\n";
        applied.push_back("✓ đã áp bản vá " + p);
    }
    EXPECT_EQ(box.read("git.log"), want);
    EXPECT_EQ(lines_starting(r.out, {"✓ đã áp"}), applied);
    EXPECT_NE(r.out.find("» git clone " + s.tarvik_url + "\n✓ Tarvik ở commit 0123abcd\n» git clone " + s.sheng_url +
                         "\n» git clone " + s.uefi_url + "\n"),
              std::string::npos)
        << r.out;

    // A pinned checkout that fails names its words; the update does not run.
    std::filesystem::remove(box.path("git.log"));
    // In "-C dir checkout …" the third argument is checkout, so only the pinned checkout fails.
    box.env["FAIL_AT"] = "checkout";
    // A fresh data folder, so Tarvik is cloned again and not found in place.
    const std::string other = box.path("Other");
    auto pin = box.run({"setup", "--device", "sheng", "--dir", other});
    EXPECT_EQ(pin.status, 1);
    EXPECT_EQ(pin.err, "Lỗi: git checkout --quiet 0123abcd thất bại\n");
    // Only the clone line is printed before the failure; the "✓ … ở commit" line never appears.
    EXPECT_EQ(pin.out, "» git clone " + s.tarvik_url + "\n");
    const std::string other_clone = other + "/sheng/.Tarvik.clone";
    EXPECT_EQ(box.read("git.log"), clone + s.tarvik_url + "|" + other_clone + "|\n" + "-C|" + other_clone +
                                       "|fetch|--depth|1|origin|0123abcd|\n" + "-C|" + other_clone +
                                       "|checkout|--quiet|0123abcd|\n");
    // The clone that failed its pin is not left to count as set up.
    EXPECT_FALSE(box.exists("Other/sheng/Tarvik"));
    EXPECT_FALSE(box.exists("Other/sheng/.Tarvik.clone"));

    // Anything already under a repository's name is never cloned over, a
    // plain file neither: an unpinned one is left as it is; a pinned one is
    // asked for its commit and brought to the pin in place.
    box.env["FAIL_AT"] = "\x01";
    std::filesystem::remove(box.path("git.log"));
    const std::string third = box.path("Third");
    // Plain files under two repository names: the pinned Tarvik and the unpinned Tarvik-sheng.
    box.write("Third/sheng/Tarvik", "not a repository");
    box.write("Third/sheng/Tarvik-sheng", "not a repository either");
    auto kept = box.run({"setup", "--device", "sheng", "--dir", third});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(box.read("Third/sheng/Tarvik"), "not a repository");
    EXPECT_EQ(box.read("Third/sheng/Tarvik-sheng"), "not a repository either");
    EXPECT_NE(kept.out.find("» " + third + "/sheng/Tarvik chưa ở commit 0123abcd; đưa về commit đó\n✓ Tarvik ở commit "
                            "0123abcd\n✓ " + third + "/sheng/Tarvik-sheng đã có, bỏ qua\n"),
              std::string::npos)
        << kept.out;
    const std::string pinned = "-C|" + third + "/sheng/Tarvik|";
    // Before its first clone, the log holds only the in-place pinning of Tarvik. The rev-parse
    // check, which the fake answers with success, is followed by the fetch, checkout and submodule
    // update.
    EXPECT_EQ(box.read("git.log").substr(0, box.read("git.log").find(clone)),
              pinned + "rev-parse|--verify|--quiet|HEAD^{commit}|\n" + pinned + "fetch|--depth|1|origin|0123abcd|\n" +
                  pinned + "checkout|--quiet|0123abcd|\n" + pinned +
                  "submodule|update|--init|--recursive|--depth|1|\n");
    // Neither name that already existed was cloned; only uefi-sheng was.
    EXPECT_EQ(box.read("git.log").find(clone + s.tarvik_url), std::string::npos);
    EXPECT_EQ(box.read("git.log").find(clone + s.sheng_url), std::string::npos);
}

// Data folders that git would read as a switch ("-E": "unknown switch 'E'")
// or that hold a colon: real clones, pinned, with the patches applied.
TEST(BuildSetup, DataFolderNamedLikeAnOption) {
    Sandbox box;
    use_git_env(box);
    ShengSources s = make_sheng_sources(box, false);
    box.write("devices.toml", sheng_catalog(s));
    // Relative data folders, which box.path resolves inside the sandbox for the checks below.
    for (const std::string dir : {"-E", "-E:x"}) {
        auto r = box.run({"setup", "--device", "sheng", "--dir", dir});
        ASSERT_EQ(r.status, 0) << dir << ": " << r.err;
        const std::string dev = box.path(dir + "/sheng");
        // The real clone under the odd folder name is at the pinned commit, and its patches are
        // applied.
        EXPECT_EQ(git(dev + "/Tarvik", {"rev-parse", "HEAD"}), s.tarvik_rev) << dir;
        EXPECT_TRUE(std::filesystem::exists(dev + "/uefi-sheng/README")) << dir;
        EXPECT_TRUE(std::filesystem::exists(dev + "/Tarvik/boards/sheng.toml")) << dir;
        EXPECT_NE(r.out.find("Xong. Tiếp theo: velmo build --device sheng"), std::string::npos) << r.out;
    }
}
