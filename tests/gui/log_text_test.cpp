// The log's store: lines as they came (invalid UTF-8 replaced, a text of
// several lines split), and the excerpt the job summary reads, which must
// give what the whole log gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/jobs/log_text.h"
#include "gui/pages/status.h"

using namespace velmo::gui;

TEST(LogText, LinesAsTheyCame) {
    LogText log;
    EXPECT_TRUE(log.empty());
    log.append("một");
    log.append("");
    log.append("a\xff" "b");
    log.append("Lỗi: x\ny");
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.line(2), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(log.text(), "một\n\na\xEF\xBF\xBD" "b\nLỗi: x\ny\n");
    EXPECT_EQ(log.copy(3, 99), (std::vector<std::string>{"Lỗi: x", "y"}));
    EXPECT_EQ(LogText::of(log.text()), log);
    EXPECT_EQ(LogText::of("a\nb").text(), "a\nb\n");

    // Lines longer than a block, and many short ones after them.
    LogText big;
    const std::string wide(600 * 1024, 'w');
    big.append(wide);
    for (int i = 0; i < 20000; ++i) big.append("dòng " + std::to_string(i));
    big.append(wide);
    EXPECT_EQ(big.line(0), wide);
    EXPECT_EQ(big.line(12345), "dòng 12344");
    EXPECT_EQ(big.line(20001), wide);

    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(log.text(), "");
}

TEST(LogText, TheExcerptSummarisesAsTheWholeLog) {
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "  boot.img: " + std::to_string(i % 100) + "% (1 / 2)\n\n   \n";
    const char* cases[] = {
        "",
        "» velmo pull --os x --device d --dir /e\n  boot.img: 45% (450 / 1000)\n",
        "» velmo pull --os x\n 3%\n" "a\n" "b\n" "c\n" "d\n" "e\n",     // six after the percent: none
        "» velmo pull --os x\n 3%\n" "a\n\n  \n" "b\n" "c\n" "d\n",     // blank lines do not count
        "» velmo boot\nđầu\n» velmo install --from /b\nSending sparse 'userdata' 3/12 (4096 KB)\n",
        "cũ\nx » velmo doctor y\nz\n",                                  // the mark inside a line
        "after a clear\n\n   one two\nthree\n",                          // words over several lines
        "\n\n   \n",                                                     // no words at all
        "» velmo\n\n\npull\n 7%\n",                                      // the title word lines below
        "» velmo doctor\r\nlast line\r",
    };
    std::vector<std::string> logs(std::begin(cases), std::end(cases));
    logs.push_back("» velmo pull --os x\n" + many + "tail\n");
    logs.push_back(many);
    for (const std::string& text : logs) {
        LogText log = LogText::of(text);
        const std::string whole = log.text();
        const std::string excerpt = log.job_excerpt();
        JobSummary a = job_summary_of(whole), b = job_summary_of(excerpt);
        EXPECT_EQ(a.title, b.title) << text.substr(0, 200);
        EXPECT_EQ(a.fraction, b.fraction) << text.substr(0, 200);
        EXPECT_EQ(a.percent, b.percent) << text.substr(0, 200);
        EXPECT_EQ(a.last_line, b.last_line) << text.substr(0, 200);
        EXPECT_LT(excerpt.size(), 400u) << "a few lines, however long the log";
    }
}
