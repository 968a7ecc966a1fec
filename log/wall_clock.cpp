#include "log/wall_clock.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Two characters as a number: digits, or a blank and a digit when `padded`.
std::optional<int32_t> two_digits(std::string_view text, bool padded) {
    char tens = text[0];
    if (padded && (tens == ' ')) tens = '0';
    if (!digit(tens) || !digit(text[1])) return std::nullopt;
    return (tens - '0') * 10 + (text[1] - '0');
}

bool leap_year(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t days_in_month(int32_t year, int32_t month) {
    constexpr int32_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

std::optional<std::time_t> local_time_of(const WallStamp& stamp, int32_t year) {
    if (stamp.day > days_in_month(year, stamp.month)) return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = stamp.month - 1;
    parts.tm_mday = stamp.day;
    parts.tm_hour = stamp.hour;
    parts.tm_min = stamp.minute;
    parts.tm_sec = stamp.second;
    parts.tm_isdst = -1;  // let the zone say whether summer time applies
    const std::time_t time = std::mktime(&parts);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    return time;
}

}  // namespace

std::optional<WallStamp> read_wall_stamp(std::string_view line) {
    if (line.size() < 15 || line[3] != ' ' || line[6] != ' ' || line[9] != ':' || line[12] != ':')
        return std::nullopt;
    WallStamp stamp;
    for (size_t i = 0; i < std::size(MONTHS); ++i) {
        if (line.substr(0, 3) == MONTHS[i]) stamp.month = static_cast<int32_t>(i) + 1;
    }
    const std::optional<int32_t> day = two_digits(line.substr(4, 2), true);
    const std::optional<int32_t> hour = two_digits(line.substr(7, 2), false);
    const std::optional<int32_t> minute = two_digits(line.substr(10, 2), false);
    const std::optional<int32_t> second = two_digits(line.substr(13, 2), false);
    if (stamp.month == 0 || !day || !hour || !minute || !second) return std::nullopt;
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    stamp.day = *day;
    stamp.hour = *hour;
    stamp.minute = *minute;
    stamp.second = *second;
    return stamp;
}

bool starts_new_year(const WallStamp& earlier, const WallStamp& later) {
    return later.month < earlier.month || (later.month == earlier.month && later.day < earlier.day);
}

YearedStamp count_year(YearCount& count, const WallStamp& stamp) {
    if (count.last && starts_new_year(*count.last, stamp)) ++count.years;
    count.last = stamp;
    return YearedStamp{stamp, count.years};
}

int32_t years_to_last_line(const YearCount& count, std::string_view last_line) {
    const std::optional<WallStamp> last = read_wall_stamp(last_line);
    const bool later_year = last && count.last && starts_new_year(*count.last, *last);
    return count.years + (later_year ? 1 : 0);
}

int32_t year_of(const YearedStamp& stamp, int32_t years_total, int32_t newest_year) {
    return newest_year - (years_total - stamp.years_before);
}

std::optional<int64_t> local_epoch(const WallStamp& stamp, int32_t year) {
    const std::optional<std::time_t> time = local_time_of(stamp, year);
    if (!time) return std::nullopt;
    return static_cast<int64_t>(*time);
}

std::optional<int64_t> seconds_between(const WallStamp& from, int32_t from_year, const WallStamp& to,
                                       int32_t to_year) {
    const std::optional<std::time_t> start = local_time_of(from, from_year);
    const std::optional<std::time_t> end = local_time_of(to, to_year);
    if (!start || !end) return std::nullopt;
    return static_cast<int64_t>(*end) - static_cast<int64_t>(*start);
}

std::string duration_text(int64_t seconds) {
    const int64_t days = seconds / 86400;
    const int64_t hours = seconds / 3600 % 24;
    const int64_t minutes = seconds / 60 % 60;
    const int64_t rest = seconds % 60;
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(rest));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lldm %02llds", static_cast<long long>(minutes),
                      static_cast<long long>(rest));
    } else if (seconds < 86400) {
        std::snprintf(text, sizeof text, "%lldh %02lldm %02llds", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(rest));
    } else {
        std::snprintf(text, sizeof text, "%lldd %02lldh %02lldm", static_cast<long long>(days),
                      static_cast<long long>(hours), static_cast<long long>(minutes));
    }
    return text;
}

int32_t current_local_year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}
