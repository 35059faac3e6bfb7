/*
 * Reads date-times strictly from left to right and writes them back. Parsing moves one Reader over
 * the text, and the first step that fails ends the parse with its message. The Reader's cursor is
 * the only state between steps, so the calls must follow the order of the written form. Formatting
 * checks just the year and the offset and prints the other fields as they stand.
 */
#include "common/rfc3339.hpp"

#include <cstdio>

namespace varnel {

namespace {

bool is_leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12, since it indexes the table; the parser checks it before calling.
std::uint8_t days_in_month(std::int32_t year, std::uint8_t month) {
    static constexpr std::uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year)) return 29;
    return days[month - 1];
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Reads exactly `count` digits or leaves the cursor where it was. Too little text is reported
    // before a bad character: "2024-5" is a premature end at the month, while "2024-5-01" fails on
    // the '-' found where the second digit belongs.
    Result<std::uint32_t> digits(std::size_t count, const char* component) {
        if (m_pos + count > m_text.size()) return fail("premature end of input");
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') return fail(std::string("the '") + component + "' component could not be parsed");
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        m_pos += count;
        return value;
    }

    Result<void> literal(char expected) {
        if (m_pos >= m_text.size()) return fail("premature end of input");
        if (m_text[m_pos] != expected) return fail("a character literal was not valid");
        ++m_pos;
        return {};
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Neither this nor skip() checks for the end; callers ask at_end() first.
    char peek() const { return m_text[m_pos]; }
    void skip() { ++m_pos; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

Result<void> in_range(std::uint32_t value, std::uint32_t low, std::uint32_t high, const char* component) {
    if (value < low || value > high) return fail(std::string("the '") + component + "' component is out of range");
    return {};
}

}  // namespace

Result<DateTime> DateTime::parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTime out;
    auto year = r.digits(4, "year");
    if (!year) return propagate(year);
    if (auto s = r.literal('-'); !s) return propagate(s);
    auto month = r.digits(2, "month");
    if (!month) return propagate(month);
    if (auto s = in_range(*month, 1, 12, "month"); !s) return propagate(s);
    if (auto s = r.literal('-'); !s) return propagate(s);
    auto day = r.digits(2, "day");
    if (!day) return propagate(day);
    out.year = static_cast<std::int32_t>(*year);
    out.month = static_cast<std::uint8_t>(*month);
    // The day's upper limit depends on year and month, so both are stored first: "2023-02-29"
    // fails, "2024-02-29" passes.
    if (auto s = in_range(*day, 1, days_in_month(out.year, out.month), "day"); !s) return propagate(s);
    out.day = static_cast<std::uint8_t>(*day);

    if (r.at_end()) return fail("premature end of input");
    if (r.peek() != 'T' && r.peek() != 't') return fail("a character literal was not valid");
    r.skip();

    auto hour = r.digits(2, "hour");
    if (!hour) return propagate(hour);
    if (auto s = in_range(*hour, 0, 23, "hour"); !s) return propagate(s);
    if (auto s = r.literal(':'); !s) return propagate(s);
    auto minute = r.digits(2, "minute");
    if (!minute) return propagate(minute);
    if (auto s = in_range(*minute, 0, 59, "minute"); !s) return propagate(s);
    if (auto s = r.literal(':'); !s) return propagate(s);
    auto second = r.digits(2, "second");
    if (!second) return propagate(second);
    // 60 passes for a leap second, in any minute, and is folded away at the end.
    if (auto s = in_range(*second, 0, 60, "second"); !s) return propagate(s);
    out.hour = static_cast<std::uint8_t>(*hour);
    out.minute = static_cast<std::uint8_t>(*minute);
    out.second = static_cast<std::uint8_t>(*second);

    if (!r.at_end() && r.peek() == '.') {
        r.skip();
        std::size_t count = 0;
        std::uint32_t nanos = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            // Digits past the ninth are below a nanosecond and dropped.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            ++count;
            r.skip();
        }
        if (count == 0) {
            if (r.at_end()) return fail("premature end of input");
            return fail("the 'subsecond' component could not be parsed");
        }
        // Scales a short fraction up to nanoseconds: ".5" gives 5 after one digit, and eight more
        // multiplications make 500,000,000. Nine or more digits need none.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
        out.nanosecond = nanos;
    }

    if (r.at_end()) return fail("premature end of input");
    const char sign = r.peek();
    if (sign == 'Z' || sign == 'z') {
        r.skip();
    } else if (sign == '+' || sign == '-') {
        r.skip();
        auto offset_hour = r.digits(2, "offset hour");
        if (!offset_hour) return propagate(offset_hour);
        if (auto s = in_range(*offset_hour, 0, 23, "offset hour"); !s) return propagate(s);
        if (auto s = r.literal(':'); !s) return propagate(s);
        auto offset_minute = r.digits(2, "offset minute");
        if (!offset_minute) return propagate(offset_minute);
        if (auto s = in_range(*offset_minute, 0, 59, "offset minute"); !s) return propagate(s);
        // At most 86,340, so the cast loses nothing. The sign is applied after it because the
        // product is unsigned: "-05:30" gives 19,800, then -19,800. "-00:00" becomes plain zero,
        // which the writer shows as "Z".
        const auto seconds = static_cast<std::int32_t>(*offset_hour * 3600 + *offset_minute * 60);
        out.offset_seconds = sign == '-' ? -seconds : seconds;
    } else {
        return fail("the 'offset hour' component could not be parsed");
    }
    if (!r.at_end()) return fail("unexpected trailing characters; the end of input was expected");

    // The stored second thus stays within 0..59, and a written fraction is overwritten:
    // "23:59:60.25" becomes 23:59:59.999999999.
    if (out.second == 60) {
        out.second = 59;
        out.nanosecond = 999'999'999;
    }
    return out;
}

Result<std::string> DateTime::format_rfc3339() const {
    // The written form has four digits for the year and no place for seconds in the offset, so
    // other values could not be read back.
    if (year < 0 || year > 9999 || offset_seconds % 60 != 0) return fail("Failed to format date");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(year), unsigned{month},
                  unsigned{day}, unsigned{hour}, unsigned{minute}, unsigned{second});
    std::string out = buffer;
    if (nanosecond != 0) {
        // Padding to nine digits keeps the leading zeros: 5,000,000 becomes "005000000" and,
        // trimmed, ".005". The value is not zero, so trimming stops before the string is empty.
        std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(nanosecond));
        std::string fraction = buffer;
        while (fraction.back() == '0') fraction.pop_back();
        out += "." + fraction;
    }
    if (offset_seconds == 0) {
        out += 'Z';
    } else {
        // Dividing the magnitude keeps the sign out of hours and minutes: -19,800 gives 5 and 30,
        // written "-05:30".
        const std::int32_t magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
        std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+',
                      static_cast<int>(magnitude / 3600), static_cast<int>(magnitude % 3600 / 60));
        out += buffer;
    }
    return out;
}

}  // namespace varnel
