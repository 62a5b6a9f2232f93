#pragma once
// What the install page works out anew every frame: which catalogue device
// the connected phone is, how far the connection has come, what the
// running job is doing, and the page's layout numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/palette.h"
#include "gui/jobs/slots.h"
#include "records/device.h"

namespace velmo::gui {

// The connected phone matched against the catalogue.
struct DeviceMatch {
    std::string product;
    BootloaderState bootloader = BootloaderState::Unknown;
    // The first device whose fastboot_products lists the product exactly.
    std::optional<std::size_t> device_index;
};

// Nothing when the watch state holds no phone.
std::optional<DeviceMatch> identify_device(const std::vector<Device>& devices, const WatchState& state);

// Identified, and the bootloader not reported locked (fastboot reports
// Unknown, so an identified phone in fastboot counts as ready).
bool is_ready(const std::optional<DeviceMatch>& match);

struct ConnectionStatus {
    std::string title;
    std::string text;
    Rgba colour = ACCENT;
    int step = 0;  // connection steps done, 0 to 4; 4 = connected
    // The four steps are listed under the text (not while another velmo
    // has the phone: nothing is known of the connection then).
    bool steps = true;
};

// The line the page shows while another velmo holds the phone, in the
// words of the engine's own wait line.
inline constexpr const char* kPhoneBusyText = "Một velmo khác đang dùng máy; đợi nó xong...";

ConnectionStatus connection_status_of(const WatchState& state);

// The running job as its log shows it.
struct JobSummary {
    std::string title;
    std::optional<float> fraction;  // 0..1
    // Set with the fraction: the whole percent the bar's text shows, worked
    // out from the line itself (a float fraction times 100 can fall short:
    // 0.53f gives 52.99...).
    std::optional<int> percent;
    std::string last_line;
};

// By the command word (exact, case-sensitive).
std::string job_title(std::string_view command_word);
// The progress a single output line gives, if any: digits right before
// its first "%", else a "Sending sparse" chunk line (chunk i of n: i-1 done).
struct LineProgress {
    float fraction;  // 0..1
    int percent;     // 0..100, the whole part of the exact fraction times 100
};
std::optional<LineProgress> line_progress(std::string_view line);
// Over the text from the last job line on (the whole log without one).
JobSummary job_summary_of(std::string_view log);

// Local builds are rescanned once in each period of three seconds: on the
// first frame drawn in its first whole second (one that divides by three)
// or, when a child ran then, on the first frame of that second after it
// ended; never while a child runs. `scanned` is the period of the last
// such scan, moved on when one is due.
bool periodic_rescan_due(double seconds, bool child_running, std::optional<std::int64_t>& scanned);

// The two columns of the install page inside an area `width` wide at `left`.
struct InstallColumns {
    float left_min, left_max;    // the left column
    float right_min, right_max;  // the right column
};
InstallColumns install_columns(float left, float width);

// The left column's picture height and the space above it, centring the
// picture and the steps card (`steps_height`, measured last frame) in `content_height`.
struct LeftColumnLayout {
    float picture_height;
    float space_above;
};
LeftColumnLayout left_column_layout(float content_height, float steps_height);

}  // namespace velmo::gui
