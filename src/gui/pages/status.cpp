/*
 * Works out, fresh from the watch state and the log text, which catalogue device is connected,
 * what the connection status shows, how far the running job has come, and the install page's
 * column and picture sizes. Both progress forms, a number before a percent sign or sparse chunk
 * counts, end in the same conversion to a fraction and a whole percent. Only the rescan check
 * keeps state, and it keeps it in the caller's variable.
 */
#include "gui/pages/status.h"

#include <algorithm>
#include <cmath>

#include "gui/toolkit/unicode_text.h"
#include "platform/text.h"

namespace velmo::gui {

// Only adb carries the bootloader state; fastboot gives Unknown, and any other state gives no
// match. The loop stops at the first device listing the product, and a product no device lists
// leaves device_index empty but still answers the match.
std::optional<DeviceMatch> identify_device(const std::vector<Device>& devices, const WatchState& state) {
    DeviceMatch m;
    if (const auto* adb = std::get_if<watch::Adb>(&state)) {
        m.product = adb->device.product;
        m.bootloader = adb->device.bootloader;
    } else if (const auto* fb = std::get_if<watch::Fastboot>(&state)) {
        m.product = fb->product;
        m.bootloader = BootloaderState::Unknown;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < devices.size() && !m.device_index; ++i) {
        const auto& products = devices[i].fastboot_products;
        if (std::find(products.begin(), products.end(), m.product) != products.end()) m.device_index = i;
    }
    return m;
}

bool is_ready(const std::optional<DeviceMatch>& match) {
    return match && match->device_index && match->bootloader != BootloaderState::Locked;
}

// Text the phone or the tool check reports goes through one_line so it stays on one line; Busy is
// the only state that turns the step list off.
ConnectionStatus connection_status_of(const WatchState& state) {
    struct Visitor {
        ConnectionStatus operator()(const watch::Waiting&) const {
            return {"Đang chờ kết nối", "Cắm thiết bị vào máy tính bằng cáp USB.", ACCENT, 0};
        }
        ConnectionStatus operator()(const watch::NoTools& s) const {
            return {"Chưa có adb/fastboot", one_line(s.text), DANGER, 0};
        }
        ConnectionStatus operator()(const watch::Unauthorized&) const {
            return {"Cho phép gỡ lỗi USB",
                    "Trên máy, bấm \"Cho phép\" và tích \"Luôn cho phép từ máy tính này\".", WARNING, 2};
        }
        ConnectionStatus operator()(const watch::NotReady& s) const {
            return {"Máy chưa sẵn sàng", one_line(s.text), WARNING, 1};
        }
        // What the phone reports goes through the one-line rule, piece by piece.
        ConnectionStatus operator()(const watch::Adb& s) const {
            return {"Đã kết nối", one_line(s.device.name) + " · Android " + one_line(s.device.android), SUCCESS, 4};
        }
        ConnectionStatus operator()(const watch::Fastboot& s) const {
            return {"Đã kết nối ở chế độ fastboot", "Mã máy: " + one_line(s.product), SUCCESS, 4};
        }
        ConnectionStatus operator()(const watch::Busy&) const {
            return {"Máy đang bận", kPhoneBusyText, WARNING, 0, false};
        }
    };
    return std::visit(Visitor{}, state);
}

std::string job_title(std::string_view word) {
    if (word == "pull") return "Đang tải bản dựng";
    if (word == "boot") return "Đang khởi động";
    if (word == "doctor") return "Đang kiểm tra công cụ";
    if (word == "install") return "Đang cài đặt";
    return "Đang chạy";
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// From an exact percentage (0 or more): the fraction and its whole percent.
LineProgress progress_of_percent(double percent) {
    // Numbers too long for a double read as infinity; inf / inf is no number.
    percent = std::isnan(percent) ? 0.0 : std::min(percent, 100.0);
    // The floor is taken on the double: 53 gives percent 53, where 0.53f times 100 would floor to
    // 52. Anything above 100 is capped, so 250 gives fraction 1 and percent 100.
    return LineProgress{static_cast<float>(percent / 100.0), static_cast<int>(std::floor(percent))};
}

// Only the digits right against the first percent sign count: "Writing 42%" gives 0.42 and 42,
// while "42 %" gives nothing, even when a later percent sign has digits.
std::optional<LineProgress> percent_progress(std::string_view line) {
    std::size_t pct = line.find('%');
    if (pct == std::string_view::npos) return std::nullopt;
    std::size_t start = pct;
    while (start > 0 && is_digit(line[start - 1])) --start;
    if (start == pct) return std::nullopt;
    // Accumulated as a double so a long run of digits cannot overflow.
    double value = 0;
    for (std::size_t i = start; i < pct; ++i) value = value * 10 + (line[i] - '0');
    return progress_of_percent(value);
}

// Digits with at most one decimal point between digits; nothing else.
std::optional<double> plain_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    if (whole.empty() || (dot != std::string_view::npos && frac.empty())) return std::nullopt;
    double v = 0;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    double scale = 0.1;
    for (char c : frac) {
        if (!is_digit(c)) return std::nullopt;
        v += (c - '0') * scale;
        scale /= 10;
    }
    return v;
}

// The first word holding a slash decides: "Sending sparse 'system' 3/8" gives (3-1)*100/8 = 25, so
// fraction 0.25 and percent 25. If that word fails to parse or its count is zero, no later word is
// tried.
std::optional<LineProgress> sparse_progress(std::string_view line) {
    constexpr std::string_view kPrefix = "Sending sparse";
    std::string_view t = trim(line);
    if (t.size() < kPrefix.size() || !starts_with(t, kPrefix)) return std::nullopt;
    for (std::string_view word : split_whitespace(t.substr(kPrefix.size()))) {
        std::size_t slash = word.find('/');
        if (slash == std::string_view::npos) continue;
        auto i = plain_decimal(word.substr(0, slash));
        auto n = plain_decimal(word.substr(slash + 1));
        if (!i || !n || *n <= 0) return std::nullopt;
        // Times 100 before the division: whole percentages come out exact.
        return progress_of_percent(std::max(*i - 1.0, 0.0) * 100.0 / *n);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LineProgress> line_progress(std::string_view line) {
    if (auto p = percent_progress(line)) return p;
    return sparse_progress(line);
}

// The text is cut at the last job marker, so an earlier job's lines don't count; the command word
// is the third word, the one after the marker's two.
JobSummary job_summary_of(std::string_view log) {
    std::string_view job = log;
    std::size_t at = log.rfind("» velmo ");
    if (at != std::string_view::npos) job = log.substr(at);

    JobSummary s;
    std::vector<std::string_view> words = split_whitespace(job);
    s.title = job_title(words.size() >= 3 ? words[2] : std::string_view{});

    std::vector<std::string_view> lines;
    for (std::string_view l : split_lines(job))
        if (!trim(l).empty()) lines.push_back(l);

    constexpr std::size_t kLinesLooked = 5;
    // Only the last five non-blank lines are searched, newest first, and the first one with
    // progress wins.
    for (std::size_t k = 0; k < lines.size() && k < kLinesLooked; ++k) {
        if (auto p = line_progress(lines[lines.size() - 1 - k])) {
            s.fraction = p->fraction;
            s.percent = p->percent;
            break;
        }
    }
    // A child's output line: tabs, escapes and stray carriage returns as
    // spaces, so it stays one line.
    if (!lines.empty()) s.last_line = std::string(trim(one_line(lines.back())));
    return s;
}

// At 6.4 s, second 6 divides by three, giving period 2; if scanned held 1 it becomes 2 and the
// answer is true, and a frame at 6.5 then answers false. A child running through all of second 6
// skips period 2.
bool periodic_rescan_due(double seconds, bool child_running, std::optional<std::int64_t>& scanned) {
    if (child_running) return false;
    double whole = std::floor(seconds);
    if (std::fmod(whole, 3.0) != 0.0) return false;
    auto period = static_cast<std::int64_t>(whole / 3.0);
    if (scanned == period) return false;
    scanned = period;
    return true;
}

// The columns are 16 apart and the left one takes 40% of the rest: left 0 and width 1016 give
// 0..400 and 416..1016. The right column never ends before it starts.
InstallColumns install_columns(float left, float width) {
    float left_w = std::max(0.0f, 0.4f * (width - 16.0f));
    InstallColumns c;
    c.left_min = left;
    c.left_max = left + left_w;
    c.right_min = c.left_max + 16.0f;
    c.right_max = std::max(c.right_min, left + width);
    return c;
}

// Besides the steps, 6 is taken off. Content 700 and steps 250 give d 444, a picture of 300 and
// space 72; a d under 196 keeps the picture at 196 and the space at 0.
LeftColumnLayout left_column_layout(float content_height, float steps_height) {
    float d = content_height - steps_height - 6.0f;
    float e = std::clamp(d, 196.0f, 300.0f);
    return LeftColumnLayout{e, std::max((d - e) / 2.0f, 0.0f)};
}

}  // namespace velmo::gui
