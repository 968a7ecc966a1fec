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

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t of_era = year - era * 400;
    const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    return era * 146097 + of_cycle - 719468;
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

std::optional<CivilTime> read_civil_time(std::string_view text, char separator) {
    constexpr size_t SECONDS_END = 19;  // "2024-06-02T06:23:31"
    if (text.size() < SECONDS_END || text[4] != '-' || text[7] != '-' || text[10] != separator ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto field = [&](size_t at, size_t width) -> int32_t {
        int32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            if (!digit(text[at + i])) return -1;
            value = value * 10 + (text[at + i] - '0');
        }
        return value;
    };
    const int32_t year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int32_t hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    size_t at = SECONDS_END;
    double fraction = 0.0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        for (++at; at < text.size() && digit(text[at]); ++at, scale /= 10.0) fraction += (text[at] - '0') * scale;
        if (at == SECONDS_END + 1) return std::nullopt;  // a point with no digit
    }
    const int64_t days = days_from_civil(year, month, day);
    return CivilTime{static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) + fraction, at};
}

std::optional<IsoStamp> read_iso_stamp(std::string_view line) {
    if (line.empty() || !digit(line[0])) return std::nullopt;
    const std::optional<CivilTime> civil = read_civil_time(line, 'T');
    if (!civil) return std::nullopt;
    const std::string_view zone = line.substr(civil->length);
    size_t zone_length = 0;
    int32_t offset_minutes = 0;
    if (!zone.empty() && zone[0] == 'Z') {
        zone_length = 1;
    } else if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
        const bool colon = zone.size() >= 6 && zone[3] == ':';
        const std::optional<int32_t> hours = two_digits(zone.substr(1, 2), false);
        const std::optional<int32_t> minutes = two_digits(zone.substr(colon ? 4 : 3, 2), false);
        if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        offset_minutes = (*hours * 60 + *minutes) * (zone[0] == '-' ? -1 : 1);
        zone_length = colon ? 6 : 5;
    } else {
        return std::nullopt;
    }
    const size_t length = civil->length + zone_length;
    if (length < line.size() && line[length] != ' ') return std::nullopt;
    return IsoStamp{civil->seconds - offset_minutes * 60.0, length};
}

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

namespace {

// Seconds from the start of a common year to the stamp: enough to order two
// stamps and to tell a step back of less than a day.
int64_t seconds_into_year(const WallStamp& stamp) {
    constexpr int32_t DAYS_BEFORE[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t day = DAYS_BEFORE[stamp.month - 1] + stamp.day - 1;
    return ((day * 24 + stamp.hour) * 60 + stamp.minute) * 60 + stamp.second;
}

}  // namespace

bool starts_new_year(const WallStamp& earlier, const WallStamp& later) {
    return seconds_into_year(earlier) - seconds_into_year(later) >= CLOCK_STEP_SECONDS;
}

bool years_fit_one_attempt(const YearedStamp& entry, const YearedStamp& exit) {
    if (entry.years_before == exit.years_before) return true;
    return exit.years_before == entry.years_before + 1 && entry.stamp.month == 12 && exit.stamp.month == 1;
}

int32_t year_before_now(const WallStamp& stamp, int64_t now) {
    const int32_t year = local_year_at(now);
    const std::optional<std::time_t> time = local_time_of(stamp, year);
    if (time && static_cast<int64_t>(*time) > now + CLOCK_STEP_SECONDS) return year - 1;
    return year;
}

int32_t newest_line_year(const YearCount& count, std::string_view last_line, int64_t now) {
    std::optional<WallStamp> newest = read_wall_stamp(last_line);
    if (!newest) newest = count.last;
    return newest ? year_before_now(*newest, now) : local_year_at(now);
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
    return local_year_at(static_cast<int64_t>(std::time(nullptr)));
}

int32_t local_year_at(int64_t now) {
    const std::time_t time = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_year + 1900;
}
