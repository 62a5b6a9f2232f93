/*
 * Runs the program from argv: it makes the standard streams and signals usable, rejects any
 * argument that is not UTF-8, parses options and the command word and picks the Engine folder.
 * Then it opens the window (no command or "gui"), the text menu ("menu"), or dispatches a command.
 * The catalogue is the built-in one with a devices.toml beside the executable merged over it by
 * id. Every exit passes through finish, so a failed final write to standard output turns success
 * into status 1.
 */
#include "cli/startup.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cli/dispatch.h"
#include "cli/text_menu.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

// A valued option takes the next argument whatever it is, so "--dir --root" sets --dir to
// "--root"; a repeated option keeps its last value and flags store "". -h and -V replace a command
// word read earlier, but a plain word after them is rejected as extra. Any other word starting
// with "-" fails, and no arguments leave the command empty.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    static const char* const with_value[] = {"--device", "--os",   "--image", "--from",
                                             "--server", "--menu", "--dir",   "--ipsw"};
    static const char* const flags[] = {"--root", "--skip-root", "--first-install"};
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        bool handled = false;
        for (const char* opt : with_value) {
            if (word == opt) {
                if (i + 1 >= args.size()) return fail(fmt::format("{} cần một giá trị", word));
                cl.options[word] = args[++i];
                handled = true;
                break;
            }
        }
        if (handled) continue;
        for (const char* flag : flags) {
            if (word == flag) {
                cl.options[word] = "";
                handled = true;
                break;
            }
        }
        if (handled) continue;
        if (word == "-h" || word == "--help") {
            cl.command = "help";
        } else if (word == "-V" || word == "--version") {
            cl.command = "version";
        } else if (starts_with(word, "-")) {
            return fail(fmt::format("Không hiểu tuỳ chọn {}", word));
        } else if (!cl.command) {
            cl.command = word;
        } else {
            return fail(fmt::format("Thừa tham số {}", word));
        }
    }
    return cl;
}

namespace {

// "Name.app": a dot that is not the first character, then exactly "app".
bool is_bundle_name(const std::string& name) {
    // rfind takes the last dot, so "A.b.app" counts and ".app" does not.
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "app";
}

}  // namespace

// Example: with no --dir and no ./Engine, "/opt/X.app/Contents/MacOS/x" walks up to X.app and
// gives "/opt/Engine"; a bare "x" has no parent and gives the relative "Engine".
std::string resolve_engine_dir(const OptionMap& options, const std::optional<std::string>& exe_path) {
    if (auto dir = option_value(options, "--dir")) return *dir;
    if (is_directory("Engine")) return "Engine";
    if (!exe_path || exe_path->empty()) return "Engine";
    namespace fs = std::filesystem;
    fs::path exe(*exe_path);
    for (fs::path p = exe; !p.empty(); p = p.parent_path()) {
        if (is_bundle_name(p.filename().string())) return (p.parent_path() / "Engine").string();
        // A root path is its own parent, so without this stop the walk would never end.
        if (p == p.parent_path()) break;
    }
    if (!exe.has_parent_path()) return "Engine";
    return (exe.parent_path() / "Engine").string();
}

// Each extra device removes any entry with its id and is appended, so an override moves to the
// end; among duplicates inside extra, only the last survives.
void merge_devices(std::vector<Device>& list, std::vector<Device> extra) {
    for (auto& d : extra) {
        std::erase_if(list, [&](const Device& x) { return x.id == d.id; });
        list.push_back(std::move(d));
    }
}

// The file beside the executable is optional: no path, no parent or no regular file yields the
// built-in list, but a file that exists and cannot be read or parsed fails the whole load.
Result<std::vector<Device>> load_catalog(const std::optional<std::string>& exe_path) {
    TRY_ASSIGN(std::vector<Device> list, parse_device_catalog(builtin_catalog(), kBuiltinCatalogLabel));
    if (!exe_path) return list;
    std::filesystem::path exe(*exe_path);
    if (!exe.has_parent_path()) return list;
    std::string path = (exe.parent_path() / "devices.toml").string();
    if (!is_regular_file(path)) return list;
    auto text = read_text_file(path);
    if (!text) return fail(fmt::format("Không đọc được {}: {}", path, text.error()));
    TRY_ASSIGN(std::vector<Device> extra, parse_device_catalog(*text, path));
    merge_devices(list, std::move(extra));
    return list;
}

namespace {

void print_error(const std::string& message) {
    std::string text = fmt::format("Lỗi: {}\n", message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// stdout is flushed before the error goes to stderr, keeping their order on a shared terminal.
int finish(const Result<void>& r) {
    std::fflush(stdout);
    if (!r) print_error(r.error());
    if (auto failed = close_standard_output()) {
        print_error(*failed);
        return 1;
    }
    return r ? 0 : 1;
}

}  // namespace

int run_main(int argc, char** argv, GuiFace gui) {
    // Before anything is opened: a standard stream closed by whoever started
    // us would be taken by the next file or pipe, and our output, or a
    // tool's, would go into it. Without /dev/null the runner refuses later.
    (void)make_standard_streams_valid();
    // Progress lines must reach a parent process at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    track_standard_output();
    // An ignored SIGCHLD, inherited from whoever started us, would hide how
    // every child ended.
    std::signal(SIGCHLD, SIG_DFL);
    // Past a file-size limit a write must fail with EFBIG, which we report,
    // rather than end us without a word. Children get it back by default.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a(argv[i]);
        if (!is_valid_utf8(a))
            return finish(fail(fmt::format("Tham số thứ {} không phải văn bản UTF-8 hợp lệ", i)));
        args.push_back(std::move(a));
    }
    auto cl = parse_command_line(args);
    if (!cl) return finish(cl.failure());
    std::optional<std::string> exe = executable_path();
    CliContext ctx;
    ctx.engine_dir = resolve_engine_dir(cl->options, exe);
    // The window gets the catalogue as a callback and sees no option but what --dir chose; a
    // command needs the catalogue first and fails before running when it cannot load.
    if (!cl->command || *cl->command == "gui") return finish(gui([exe] { return load_catalog(exe); }, ctx.engine_dir));
    auto devices = load_catalog(exe);
    if (!devices) return finish(devices.failure());
    ctx.devices = std::move(*devices);
    ctx.options = std::move(cl->options);

    // The menu always finishes with success; each item's error is printed inside its loop.
    if (*cl->command == "menu") {
        text_menu(ctx);
        return finish(ok());
    }
    return finish(dispatch_command(ctx, *cl->command));
}

}  // namespace velmo
