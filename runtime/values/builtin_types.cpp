/*
 * Does the packing, calendar and text work of Decimal, DateTime, TimeSpan and DateTimeOffset. A
 * Decimal is a 96-bit whole number with a power-of-ten scale and a sign; MakeDecimal packs them,
 * Magnitude reads the number back, and comparison and hashing reduce the scale in the same way.
 * Dates are ticks from 0001-01-01, turned into year, month and day and back by CivilFromDays and
 * DaysFromCivil. Constructors and Create throw on values out of range, while the TryParse methods
 * return false and leave the result untouched.
 */
#include "runtime/values/builtin_types.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "containers/exception.h"
#include "runtime/text/ascii.h"

namespace Net {

namespace {

using Net::Text::Trim;

using u128 = unsigned __int128;
constexpr u128 DecimalMaxMagnitude = (static_cast<u128>(1) << 96) - 1;

u128 Magnitude(const Decimal& d) {
    return (static_cast<u128>(d.hi) << 64) | (static_cast<u128>(d.mid) << 32) | d.lo;
}

// The scale must be 0 to MaxScale and the magnitude at most DecimalMaxMagnitude: neither is
// checked here, and bits above 96 would be lost.
Decimal MakeDecimal(u128 magnitude, int scale, bool negative) {
    Decimal d;
    d.lo = static_cast<uint32_t>(magnitude);
    d.mid = static_cast<uint32_t>(magnitude >> 32);
    d.hi = static_cast<uint32_t>(magnitude >> 64);
    d.flags = (static_cast<uint32_t>(scale) << 16) | (negative ? Decimal::SignMask : 0u);
    return d;
}

// Days from 0001-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so the leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before a month. For 0001-01-01
    // that is 1532 / 5 = 306, which the last line brings back to 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days_from_0000_03_01 = era * 146097 + doe;
    return days_from_0000_03_01 - 306;  // 0001-01-01 is day 306 after 0000-03-01
}

// Undoes DaysFromCivil by splitting the days into 400-year eras of 146097 days, a March-based year
// and a day in that year. For days = 59, z is 365, yoe 1 and doy 0, which is 0001-03-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    const int64_t z = days + 306;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Taking out the leap days first makes every year 365 days long for the division.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    year = static_cast<int>(yoe + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; the callers test the month first and rely on short-circuit evaluation.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads 1 to max_digits decimal digits from s at pos.
bool ReadNumber(std::string_view s, size_t& pos, int max_digits, int& value) {
    size_t start = pos;
    value = 0;
    while (pos < s.size() && pos - start < static_cast<size_t>(max_digits) &&
           std::isdigit(static_cast<unsigned char>(s[pos]))) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

Decimal Decimal::FromInt64(int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic gives the most negative int64_t its magnitude of 2^63, which
    // int64_t cannot hold.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return MakeDecimal(magnitude, 0, negative);
}

// Gathers the digits into one whole number and counts those after the point: 12.50 becomes 1250
// with scale 2. A digit on one side of the point is enough, so .5 and 5. parse; a second point
// fails.
bool Decimal::TryParse(std::string_view text, Decimal& result) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    u128 magnitude = 0;
    int scale = 0;
    bool any_digit = false;
    bool in_fraction = false;
    for (char c : s) {
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        any_digit = true;
        if (in_fraction && scale == MaxScale) continue;  // digits beyond the 28th place are dropped
        // The old value is below 2^96, so ten times it plus 9 fits in 128 bits and the test below
        // cannot be fooled by a wrap.
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        if (magnitude > DecimalMaxMagnitude) return false;
        if (in_fraction) ++scale;
    }
    if (!any_digit) return false;
    // A minus sign before zero is dropped.
    result = MakeDecimal(magnitude, scale, negative && magnitude != 0);
    return true;
}

std::string Decimal::ToString() const {
    u128 magnitude = Magnitude(*this);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    const int scale = Scale();
    if (scale > 0) {
        // Pads so that a digit stands before the point: 5 with scale 3 grows to 0005 and prints as
        // 0.005.
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    if (IsNegative() && !IsZero()) digits.insert(digits.begin(), '-');
    return digits;
}

bool operator==(const Decimal& a, const Decimal& b) {
    u128 ma = Magnitude(a);
    u128 mb = Magnitude(b);
    // Zeros are equal whatever their sign and scale.
    if (ma == 0 || mb == 0) return ma == mb;
    if (a.IsNegative() != b.IsNegative()) return false;
    int sa = a.Scale();
    int sb = b.Scale();
    // Drop trailing zeros so that both sit at their smallest scale.
    while (sa > 0 && ma % 10 == 0) {
        ma /= 10;
        --sa;
    }
    while (sb > 0 && mb % 10 == 0) {
        mb /= 10;
        --sb;
    }
    // 1.50 and 1.5 both arrive here as 15 with scale 1.
    return sa == sb && ma == mb;
}

// Must reduce the value just as operator== does, or equal values at different scales would hash
// apart; every zero gives 0.
size_t Decimal::Hash() const {
    u128 m = Magnitude(*this);
    if (m == 0) return 0;
    int scale = Scale();
    while (scale > 0 && m % 10 == 0) {
        m /= 10;
        --scale;
    }
    const uint64_t folded = static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
    return std::hash<uint64_t>()(folded ^ (static_cast<uint64_t>(scale) << 56) ^ (IsNegative() ? 1u : 0u));
}

DateTime::DateTime(int64_t ticks, DateTimeKind kind) {
    if (ticks < 0 || ticks > MaxTicks) {
        throw ArgumentOutOfRangeException("Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.",
                                          "ticks");
    }
    // The range check keeps the ticks clear of bits 62 and 63, which hold the kind.
    dateData = static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(kind) << 62);
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond, DateTimeKind kind) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
        throw ArgumentOutOfRangeException("Year, Month, and Day parameters describe an un-representable DateTime.");
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999) {
        throw ArgumentOutOfRangeException("Hour, Minute, and Second parameters describe an un-representable DateTime.");
    }
    const int64_t ticks = DaysFromCivil(year, month, day) * TicksPerDay +
                          ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * TicksPerSecond +
                          static_cast<int64_t>(millisecond) * TicksPerMillisecond;
    dateData = static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(kind) << 62);
}

// Each of the three date accessors decodes the whole date, so ToString calls CivilFromDays once
// instead.
int DateTime::Year() const {
    int y, m, d;
    CivilFromDays(Ticks() / TicksPerDay, y, m, d);
    return y;
}

int DateTime::Month() const {
    int y, m, d;
    CivilFromDays(Ticks() / TicksPerDay, y, m, d);
    return m;
}

int DateTime::Day() const {
    int y, m, d;
    CivilFromDays(Ticks() / TicksPerDay, y, m, d);
    return d;
}

std::string DateTime::ToString() const {
    int y, m, d;
    CivilFromDays(Ticks() / TicksPerDay, y, m, d);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", m, d, y, Hour(), Minute(), Second());
}

bool DateTime::TryParse(std::string_view text, DateTime& result) {
    const std::string_view s = Trim(text);
    size_t pos = 0;
    int a = 0, b = 0, c = 0;
    int year, month, day;
    const size_t first_start = pos;
    if (!ReadNumber(s, pos, 4, a)) return false;
    // Four digits up front mean year, month, day; fewer mean month, day, year, which is accepted
    // with slashes alone.
    const bool year_first = pos - first_start == 4;
    if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/')) return false;
    const char sep = s[pos++];
    // The second separator must match the first, so 2024-03/05 fails.
    if (!ReadNumber(s, pos, 2, b) || !Expect(s, pos, sep) || !ReadNumber(s, pos, 4, c)) return false;
    if (year_first) {
        year = a;
        month = b;
        day = c;
    } else {
        if (sep != '/') return false;
        month = a;
        day = b;
        year = c;
    }
    int hour = 0, minute = 0, second = 0;
    int64_t fraction_ticks = 0;
    if (pos < s.size()) {
        if (s[pos] != ' ' && s[pos] != 'T') return false;
        ++pos;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        if (!ReadNumber(s, pos, 2, hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, minute)) return false;
        if (Expect(s, pos, ':')) {
            if (!ReadNumber(s, pos, 2, second)) return false;
            if (Expect(s, pos, '.')) {
                // The first digit counts tenths of a second. With 10,000,000 ticks a second, .25
                // adds 2,000,000 and 500,000; from the eighth digit on, scale is 0 and digits add
                // nothing.
                int64_t scale = TicksPerSecond / 10;
                size_t start = pos;
                while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
                    fraction_ticks += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return false;
            }
        }
        if (pos != s.size()) return false;
    }
    // The same limits as the constructor's, so that bad input returns false instead of throwing.
    // ReadNumber yields no negatives, so the time parts need just an upper limit.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    result = DateTime(DateTime(year, month, day, hour, minute, second).Ticks() + fraction_ticks);
    return true;
}

std::string TimeSpan::ToString() const {
    // Work on the magnitude in unsigned arithmetic: the most negative tick count has no positive twin.
    const bool negative = Ticks < 0;
    const uint64_t t = negative ? 0 - static_cast<uint64_t>(Ticks) : static_cast<uint64_t>(Ticks);
    const uint64_t tps = static_cast<uint64_t>(DateTime::TicksPerSecond);
    const uint64_t days = t / static_cast<uint64_t>(DateTime::TicksPerDay);
    const uint64_t seconds = t / tps;
    const uint64_t fraction = t % tps;
    std::string out = negative ? "-" : "";
    if (days != 0) out += fmt::format("{}.", days);
    // For 90061 seconds, days is 1 and this line gives 01:01:01, so the text is 1.01:01:01.
    out += fmt::format("{:02}:{:02}:{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    if (fraction != 0) out += fmt::format(".{:07}", fraction);
    return out;
}

DateTimeOffset DateTimeOffset::Create(int64_t clockTicks, int16_t offsetMinutes) {
    if (offsetMinutes < -MaxOffsetMinutes || offsetMinutes > MaxOffsetMinutes) {
        throw ArgumentOutOfRangeException("Offset must be within plus or minus 14 hours.", "offset");
    }
    // Local time minus the offset is UTC, and both must be in range: midnight on 0001-01-01 at +60
    // minutes would lie an hour before the first tick, so it throws.
    const int64_t utc = clockTicks - static_cast<int64_t>(offsetMinutes) * TicksPerMinute;
    if (clockTicks < 0 || clockTicks > DateTime::MaxTicks || utc < 0 || utc > DateTime::MaxTicks) {
        throw ArgumentOutOfRangeException(
            "The UTC time represented when the offset is applied must be between year 0 and 10,000.", "offset");
    }
    return FromClockTicks(clockTicks, offsetMinutes);
}

std::string DateTimeOffset::ToString() const {
    // The sign is taken off first, since / and % would each carry it: -90 prints as -01:30.
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    const int64_t clock = ClockTicks();
    // Clock ticks outside the DateTime range print as ? instead of being turned into a date.
    const std::string text = clock >= 0 && clock <= DateTime::MaxTicks ? DateTime::FromTicks(clock).ToString() : "?";
    return fmt::format("{} {}{:02}:{:02}", text, offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace Net
