#pragma once

// RFC 3339 date-times ("2024-05-01T10:00:00.5+02:00"): a strict parser and
// the writer whose form the page sees. The value keeps the local fields and
// the offset as written; nothing is converted to UTC.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace varnel {

struct DateTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1;  // 1..12
    std::uint8_t day = 1;    // 1..31, valid for the month
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC

    // Parses "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)"; "t" and "z" are
    // accepted in lower case as the RFC allows. A leap second (60) is kept
    // as the last nanosecond of the minute before it. Errors describe the
    // first fault, e.g. "the 'hour' component could not be parsed" or
    // "premature end of input".
    [[nodiscard]] static Result<DateTime> parse_rfc3339(std::string_view text);

    // "YYYY-MM-DDTHH:MM:SS", then ".digits" without trailing zeros when the
    // fraction is not zero, then "Z" or "+HH:MM"/"-HH:MM". Fails with
    // "Failed to format date" for a year outside 0..9999 or an offset with
    // a seconds part.
    [[nodiscard]] Result<std::string> format_rfc3339() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace varnel
