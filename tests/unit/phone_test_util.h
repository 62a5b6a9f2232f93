/*
 * Test helpers: a TempDir made with mkdtemp and removed along with everything inside it when
 * destroyed, which writes files (creating their parent folders), writes runnable shell scripts and
 * reads files back. An EnvVar sets or unsets one variable and puts back its earlier state when
 * destroyed. Neither can be copied, so each folder is removed only once and each variable restored
 * only once.
 */
#pragma once
// Temporary folders, scripts standing in for adb/fastboot, and environment
// overrides for the phone-path unit tests.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace phone_test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmo-phone-XXXXXX").string();
        // mkdtemp swaps the XXXXXX for a unique suffix in place, so `tmpl` ends up holding the
        // created folder's name.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

    std::string write(const std::string& rel, const std::string& content) const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string script(const std::string& rel, const std::string& body) const {
        // The #!/bin/sh line and mode 0755 let the file be run directly as a program, as in place
        // of adb or fastboot.
        std::string p = write(rel, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
        return p;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(path(rel), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string dir_;
};

// Sets (or unsets) one environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        // The earlier value is saved before changing anything; a variable that was absent is unset
        // again on destruction rather than set to empty.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Only the pointer is kept, so the name it points to must outlive the object; string literals
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace phone_test
