#pragma once
// A fresh folder of the test's own under the system's temporary folder,
// removed with all it holds at the end of the scope. With VELMO_KEEP_SANDBOX
// set it stays, to look at after a failure.
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "velmo-test");
    // Below `parent` instead, e.g. on another file system.
    TempDir(const std::string& prefix, const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

    // Writes `content` at `rel`, making the folders above it; gives the path.
    std::string write(const std::string& rel, std::string_view content) const;
    // An executable "#!/bin/sh" script with `body`; gives its path.
    std::string script(const std::string& rel, const std::string& body) const;
    // The file's bytes; empty when it cannot be read.
    std::string read(const std::string& rel) const;
    // Links are not followed: a dangling one exists.
    bool exists(const std::string& rel) const;
    void mkdir(const std::string& rel) const;

private:
    std::string dir_;
};

// Whole files by full path, for fixtures: the bytes (empty when the file
// cannot be read), and a file written with the folders above it made.
std::string file_text(const std::string& path);
void put_file(const std::string& path, std::string_view content);

// The source tree, for the fakes and carried files the tests use.
std::string source_dir();

}  // namespace test_support
