#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "assets/assets.h"
#include "temp_dir.h"

using namespace velmo;

// The build writes every carried file into the program as source text; each
// one must come back byte for byte (fonts, pictures and the app hold every
// byte value, so a wrong escape shows), with the zero byte after its end that
// lets text be used as a C string.
TEST(Assets, EveryCarriedFileIsItsSourceByteForByte) {
    std::string manifest = test_support::file_text(VELMO_ASSET_MANIFEST);
    ASSERT_FALSE(manifest.empty()) << VELMO_ASSET_MANIFEST;
    std::istringstream lines(manifest);
    std::string line;
    std::set<std::string> listed;
    while (std::getline(lines, line)) {
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::string name = line.substr(0, tab), file = line.substr(tab + 1);
        listed.insert(name);
        auto carried = embedded_file(name);
        ASSERT_TRUE(carried) << name;
        std::string expected = test_support::file_text(file);
        ASSERT_FALSE(expected.empty()) << file;
        EXPECT_TRUE(*carried == expected) << name << ": " << carried->size() << " bytes carried, " << expected.size()
                                          << " in " << file;
        EXPECT_EQ(carried->data()[carried->size()], '\0') << name;
    }
    std::set<std::string> names;
    for (auto name : embedded_names()) names.insert(std::string(name));
    EXPECT_EQ(names, listed);
}
