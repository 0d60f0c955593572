/*
 * The strict parsers wrap strtol, strtod and strtof and accept a word only when every character
 * was consumed and no range error came back; scan_leading_int reads a leading number by hand and
 * clamps it.
 */
#include "common/numparse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

bool parse_int(const char *s, int &v)
{
    char *end;
    errno = 0;
    // errno is cleared first, since strtol sets it only on overflow; the int range is checked
    // separately because long may be wider. Leading white space passes, trailing characters do
    // not.
    long x = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX)
        return false;
    v = static_cast<int>(x);
    return true;
}

bool parse_double(const char *s, double &v)
{
    char *end;
    errno = 0;
    double x = std::strtod(s, &end);
    if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

bool parse_float(const char *s, float &v)
{
    char *end;
    errno = 0;
    float x = std::strtof(s, &end);
    if (end == s || *end != '\0' || errno == ERANGE || !std::isfinite(x))
        return false;
    v = x;
    return true;
}

scanned_int scan_leading_int(std::string_view s, std::string_view skip)
{
    scanned_int r;
    size_t p = 0;
    while (p < s.size() && skip.find(s[p]) != std::string_view::npos)
        p++;
    bool neg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        neg = s[p++] == '-';
    const size_t digits = p;
    // The magnitude stops growing once it is beyond any int.
    long long x = 0;
    // INT_MAX + 2 still lets the magnitude of INT_MIN be built exactly, and stopping there keeps x
    // far from long long overflow: "-2147483648" is in range, while "99999999999" clamps to
    // INT_MAX.
    constexpr long long beyond = static_cast<long long>(INT_MAX) + 2;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        if (x < beyond)
            x = x * 10 + (s[p] - '0');
        p++;
    }
    // Skipped characters or a sign with no digits after them still give end 0.
    if (p == digits)
        return r;
    x = neg ? -x : x;
    r.end = p;
    r.in_range = x >= INT_MIN && x <= INT_MAX;
    r.value = x > INT_MAX ? INT_MAX : x < INT_MIN ? INT_MIN : static_cast<int>(x);
    return r;
}

int leading_int_clamped(const char *s)
{
    // strtol's reading: the C locale's white space, a sign, the digits.
    return s ? scan_leading_int(s).value : 0;
}
