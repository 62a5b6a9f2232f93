#include "platform/time.h"

#include <chrono>

#include <fmt/format.h>

namespace velmo {

int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string date_of_days(int64_t days) {
    // Counted in eras of 400 years from 0000-03-01, so the leap day ends a
    // year; the division rounds down for days before that too.
    const int64_t z = days + 719'468;
    const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const int64_t doe = z - era * 146'097;
    const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string utc_date_text(int64_t seconds) { return date_of_days(seconds < 0 ? 0 : seconds / 86'400); }

}  // namespace velmo
