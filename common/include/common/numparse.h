// Numbers from command-line words: the whole word must be the number.
#pragma once

// A decimal integer within the range of int.
bool parse_int(const char *s, int &v);
// A finite real number (anything strtod reads); float: also within float's range.
bool parse_double(const char *s, double &v);
bool parse_float(const char *s, float &v);
