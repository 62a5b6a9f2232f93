/*
 * Creates a unique folder with mkdtemp and removes it recursively in the destructor unless
 * VELMO_KEEP_SANDBOX is set. The file helpers read and write whole files in binary mode, and
 * writing creates the parent folders first.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, fs::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& prefix, const std::string& parent) {
    std::string tmpl = (fs::path(parent) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards tmpl holds the created path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    dir_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!std::getenv("VELMO_KEEP_SANDBOX")) fs::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& rel, std::string_view content) const {
    const std::string p = path(rel);
    put_file(p, content);
    return p;
}

std::string TempDir::script(const std::string& rel, const std::string& body) const {
    const std::string p = write(rel, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
}

std::string TempDir::read(const std::string& rel) const { return file_text(path(rel)); }

bool TempDir::exists(const std::string& rel) const { return fs::exists(fs::symlink_status(path(rel))); }

void TempDir::mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void put_file(const std::string& path, std::string_view content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// VELMO_SOURCE_DIR is a macro supplied when the code is compiled.
std::string source_dir() { return VELMO_SOURCE_DIR; }

}  // namespace test_support
