/*
 * Tests turning a count of days since 1970-01-01, or Unix seconds, into YYYY-MM-DD text for the
 * UTC day, from year 0000 through 9999.
 */
#include <gtest/gtest.h>

#include "platform/time.h"

using namespace velmo;

TEST(DateText, DaysSince1970AsACalendarDate) {
    EXPECT_EQ(date_of_days(0), "1970-01-01");
    // Day 19782 lands on a leap day. Day 11017 lands on the day after 2000's leap day.
    EXPECT_EQ(date_of_days(19782), "2024-02-29");
    EXPECT_EQ(date_of_days(11017), "2000-03-01");
    EXPECT_EQ(date_of_days(2932896), "9999-12-31");
    // Before 1970 the count runs backwards, across eras of 400 years too.
    EXPECT_EQ(date_of_days(-1), "1969-12-31");
    // Year 0 counts as a leap year, so the day before 0000-03-01 is 0000-02-29.
    EXPECT_EQ(date_of_days(-719468), "0000-03-01");
    EXPECT_EQ(date_of_days(-719469), "0000-02-29");
}

// Any time before the epoch gives 1970-01-01: -1 and 400 days earlier both do, rather than an
// earlier day. 86,399 is still the first day and 86,400 starts the second.
TEST(DateText, UtcDayOfATime) {
    struct DateCase {
        int64_t seconds;
        const char* text;
    } dates[] = {
        {0, "1970-01-01"},          {-1, "1970-01-01"},        {-86'400 * 400, "1970-01-01"},
        {86'399, "1970-01-01"},     {86'400, "1970-01-02"},    {951'782'400, "2000-02-29"},
        {1'735'687'800, "2024-12-31"},  // 23:30 UTC on the last day of the year
        {1'735'689'600, "2025-01-01"},  {253'402'300'799, "9999-12-31"},
    };
    for (const auto& d : dates) EXPECT_EQ(utc_date_text(d.seconds), d.text) << d.seconds;
}
