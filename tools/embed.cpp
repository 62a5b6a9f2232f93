// Build-time helper: turns one file into a C++ byte array.
// Usage: embed OUT.cpp SYMBOL INPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed OUT.cpp SYMBOL INPUT\n");
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed: cannot read %s\n", argv[3]);
        return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) return 1;
    std::fprintf(out, "#include <cstddef>\nextern const unsigned char %s[];\nextern const std::size_t %s_size;\n",
                 argv[2], argv[2]);
    // One extra zero byte keeps the array non-empty and text NUL-terminated.
    std::fprintf(out, "alignas(16) const unsigned char %s[] = {\n", argv[2]);
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(out, "%u,", bytes[i]);
        if (i % 32 == 31) std::fputc('\n', out);
    }
    std::fprintf(out, "0};\nconst std::size_t %s_size = %zu;\n", argv[2], bytes.size());
    if (std::fclose(out) != 0) return 1;
    return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
