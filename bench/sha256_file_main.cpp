// sha256sum-like driver over sha256_file, for timing against sha256sum:
//   sha256_file_main [--backend=NAME] FILE...
// Prints "<digest>  <path>" per file; NAME is one of those --list shows.
#include "platform/sha256.h"

#include <cstdio>
#include <string>
#include <string_view>

// The first back-end listed is the default; arguments are read in order, so a --backend applies
// only to the files named after it, and --list prints and stops even after earlier files were
// hashed.
int main(int argc, char** argv) {
    auto backend = velmo::sha256_backends().front();
    int status = 0;
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--list") {
            for (auto b : velmo::sha256_backends())
                std::printf("%s\n", std::string(velmo::sha256_backend_name(b)).c_str());
            return 0;
        }
        if (arg.starts_with("--backend=")) {
            // 10 is the length of "--backend=", so "--backend=x" asks for "x".
            const auto wanted = arg.substr(10);
            bool found = false;
            for (auto b : velmo::sha256_backends())
                if (velmo::sha256_backend_name(b) == wanted) backend = b, found = true;
            if (!found) {
                std::fprintf(stderr, "back-end not available here: %.*s\n",
                             static_cast<int>(wanted.size()), wanted.data());
                // An unknown name ends the run with status 2, even after earlier files were
                // printed.
                return 2;
            }
            continue;
        }
        any = true;
        const auto digest = velmo::sha256_file(argv[i], backend);
        if (digest) {
            std::printf("%s  %s\n", digest->c_str(), argv[i]);
        } else {
            std::fprintf(stderr, "%s\n", digest.error().c_str());
            // A file that fails sets status 1, but the remaining files are still hashed.
            status = 1;
        }
    }
    // Options alone, or no arguments at all, name no file: print usage and return status 2.
    if (!any) {
        std::fprintf(stderr, "usage: %s [--list] [--backend=NAME] FILE...\n", argv[0]);
        return 2;
    }
    return status;
}
