// Numbers from command-line words: the whole word must be the number.
#pragma once

// A decimal integer within the range of int.
bool parse_int(const char *s, int &v);
// A finite real number (anything strtod reads); float: also within float's range.
bool parse_double(const char *s, double &v);
bool parse_float(const char *s, float &v);

// The C library's leading-number reading (atoi), for texts whose documented
// meaning is "the number they start with": leading white space, an optional
// sign and decimal digits; reading stops at the first other character, a
// text without digits (or no text) gives 0, and a value beyond int's range
// clamps to INT_MIN or INT_MAX instead of wrapping.
int leading_int_clamped(const char *s);
