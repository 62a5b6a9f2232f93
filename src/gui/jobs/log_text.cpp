/*
 * Keeps the job log as lines whose bytes are packed into large string blocks, each line found by
 * its block, offset and length. `append` repairs invalid UTF-8 and splits embedded newlines, and
 * `append_one` stores each piece and feeds it to `note_for_summary`. That step watches for the
 * last "» velmo " mark and keeps the indices of the job text's first lines with words and of its
 * last five non-blank lines. `job_excerpt` later joins exactly those lines.
 */
#include "gui/jobs/log_text.h"

#include <algorithm>

#include "platform/text.h"

namespace velmo::gui {

namespace {

// Big enough that a long job's log is a few dozen of them, small enough
// that the last one's unused room is nothing beside the window.
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::string_view kJobMark = "» velmo ";
constexpr std::size_t kTitleWords = 3;

}  // namespace

LogText LogText::of(std::string_view text) {
    LogText log;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        log.append(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return log;
}

void LogText::append(std::string_view line) {
    std::string decoded;
    if (!is_valid_utf8(line)) {
        decoded = decode_lossy(line);
        line = decoded;
    }
    // A text of several lines (an error message, say) is that many lines.
    while (true) {
        std::size_t nl = line.find('\n');
        append_one(line.substr(0, nl));
        if (nl == std::string_view::npos) break;
        line.remove_prefix(nl + 1);
    }
}

void LogText::append_one(std::string_view line) {
    // A new block starts when the last one lacks room for the line. A line longer than kBlock gets
    // a block of its own size, so no append ever makes a block reallocate and copy its bytes.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < line.size()) {
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(kBlock, line.size()));
    }
    std::string& block = blocks_.back();
    lines_.push_back(Line{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size()),
                          line.size()});
    block.append(line);
    note_for_summary(lines_.size() - 1);
}

// Also resets the job mark, the word count and the recent ring, so the summary starts fresh.
void LogText::clear() { *this = LogText(); }

std::string_view LogText::line(std::size_t i) const {
    const Line& l = lines_.at(i);
    return std::string_view(blocks_[l.block]).substr(l.start, l.size);
}

std::vector<std::string> LogText::copy(std::size_t from, std::size_t to) const {
    to = std::min(to, lines_.size());
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) out.emplace_back(line(i));
    return out;
}

std::string LogText::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out.append(line(i));
        out += '\n';
    }
    return out;
}

std::string_view LogText::job_part(std::size_t index) const {
    std::string_view l = line(index);
    // Only the marked line is cut, at the mark. Lines before it are never read for the summary,
    // because the mark cleared both lists.
    return index == job_line_ ? l.substr(job_at_) : l;
}

void LogText::note_for_summary(std::size_t index) {
    // rfind, so with two marks in one line the later one starts the job text.
    std::size_t at = line(index).rfind(kJobMark);
    if (at != std::string_view::npos) {
        job_line_ = index;
        job_at_ = at;
        words_ = 0;
        head_.clear();
        recent_count_ = recent_next_ = 0;
    }
    std::string_view part = job_part(index);
    // For a mark line "» velmo flash boot", the part splits into four words, so that line alone
    // fills head_.
    if (words_ < kTitleWords) {
        std::size_t words = split_whitespace(part).size();
        if (words > 0) {
            words_ += words;
            head_.push_back(index);
        }
    }
    if (!trim(part).empty()) {
        recent_[recent_next_] = index;
        recent_next_ = (recent_next_ + 1) % kRecent;
        recent_count_ = std::min(recent_count_ + 1, kRecent);
    }
}

std::string LogText::job_excerpt() const {
    std::vector<std::size_t> kept = head_;
    for (std::size_t k = 0; k < recent_count_; ++k)
        kept.push_back(recent_[(recent_next_ + kRecent - recent_count_ + k) % kRecent]);
    // A line can be in both lists, so sorting and dropping duplicates prints it once, in log
    // order.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::string out;
    for (std::size_t i : kept) {
        out.append(job_part(i));
        out += '\n';
    }
    return out;
}

}  // namespace velmo::gui
