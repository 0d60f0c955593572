// Numbers from command-line words: the whole word must be the number.
#pragma once

#include <cstddef>
#include <string_view>

// A decimal integer within the range of int.
bool parse_int(const char *s, int &v);
// A finite real number (anything strtod reads); float: also within float's range.
bool parse_double(const char *s, double &v);
bool parse_float(const char *s, float &v);

// The decimal integer at the start of a text, read as strtol and "%d" read
// one: the characters of skip first, then an optional sign and the digits,
// stopping at the first other character.
struct scanned_int {
    size_t end = 0;         // characters read, 0 when no digit follows
    int value = 0;          // the number held to the range of int (0 without digits)
    bool in_range = false;  // the number lies within the range of int
};
inline constexpr std::string_view C_SPACE = " \t\n\v\f\r";
scanned_int scan_leading_int(std::string_view s, std::string_view skip = C_SPACE);
// The C library's leading-number reading (atoi), for texts whose documented
// meaning is "the number they start with": leading white space, an optional
// sign and decimal digits; reading stops at the first other character, a
// text without digits (or no text) gives 0, and a value beyond int's range
// clamps to INT_MIN or INT_MAX instead of wrapping.
int leading_int_clamped(const char *s);
