// Build-time helper: turns files into C++ byte arrays, all in one source file
// (one compiler run for every carried file rather than one each).
// Usage: embed OUT.cpp SYMBOL INPUT [SYMBOL INPUT]...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool write_array(FILE* out, const char* symbol, const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed: cannot read %s\n", path);
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(out, "extern const unsigned char %s[];\nextern const std::size_t %s_size;\n", symbol, symbol);
    // A string literal rather than a list of numbers: the compiler reads it
    // several times faster, and its closing zero byte keeps the array
    // non-empty and text NUL-terminated. Bytes outside printable ASCII (and
    // the quote, the backslash and '?') become three-digit octal escapes,
    // which never run on into the next character.
    std::fprintf(out, "alignas(16) const unsigned char %s[] =\n\"", symbol);
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?')
            std::fputc(c, out);
        else
            std::fprintf(out, "\\%03o", c);
        if (i % 64 == 63 && i + 1 < bytes.size()) std::fputs("\"\n\"", out);
    }
    std::fprintf(out, "\";\nconst std::size_t %s_size = %zu;\n", symbol, bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: embed OUT.cpp SYMBOL INPUT [SYMBOL INPUT]...\n");
        return 2;
    }
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) return 1;
    std::fputs("#include <cstddef>\n", out);
    bool ok = true;
    for (int i = 2; ok && i < argc; i += 2) ok = write_array(out, argv[i], argv[i + 1]);
    if (std::fclose(out) != 0 || !ok) {
        std::remove(tmp.c_str());
        return 1;
    }
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
