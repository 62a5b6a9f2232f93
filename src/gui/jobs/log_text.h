#pragma once
// The log of the window's jobs: lines in the order they arrived. Their
// bytes lie end to end in blocks of a fixed size, with where each line
// begins beside them, so a long job's log costs little more than its text
// (no copy of the whole on a growth), and a frame copies only the lines it
// shows and what the job summary reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::gui {

class LogText {
public:
    LogText() = default;
    // A log of `text`'s lines, for tests: each ends at "\n" (a last piece
    // without one is a line too).
    static LogText of(std::string_view text);

    // Appends one line (given without its "\n"); bytes that are not valid
    // UTF-8 become U+FFFD.
    void append(std::string_view line);
    void clear();

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    std::string_view line(std::size_t i) const;
    // Lines [from, to) as copies, `to` cut to the lines there are.
    std::vector<std::string> copy(std::size_t from, std::size_t to) const;
    // The whole log, every line followed by "\n".
    std::string text() const;

    // What the job summary reads: the text from the last "» velmo " on (the
    // whole log without one), with the lines left out that are neither
    // needed for its first three words nor among its last five lines that
    // are not blank. The summary of this is the summary of the whole.
    std::string job_excerpt() const;

    bool operator==(const LogText& other) const { return text() == other.text(); }

private:
    struct Line {
        std::uint32_t block;
        std::uint32_t start;
        std::size_t size;
    };
    void note_for_summary(std::size_t index);
    std::string_view job_part(std::size_t index) const;

    std::vector<std::string> blocks_;
    std::vector<Line> lines_;

    void append_one(std::string_view line);

    // The job text's start (the last line holding "» velmo ", and where in
    // it); its first lines with words, until three words are seen; and its
    // newest lines that are not blank. Each list oldest first.
    std::size_t job_line_ = 0;
    std::size_t job_at_ = 0;
    std::size_t words_ = 0;
    std::vector<std::size_t> head_;
    static constexpr std::size_t kRecent = 5;
    std::array<std::size_t, kRecent> recent_{};  // a ring: the oldest at recent_next_ once full
    std::size_t recent_count_ = 0;
    std::size_t recent_next_ = 0;
};

}  // namespace velmo::gui
