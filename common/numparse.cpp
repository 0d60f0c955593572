#include "common/numparse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

bool parse_int(const char *s, int &v)
{
    char *end;
    errno = 0;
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

int leading_int_clamped(const char *s)
{
    if (!s)
        return 0;
    long x = std::strtol(s, nullptr, 10);
    if (x > INT_MAX)
        return INT_MAX;
    if (x < INT_MIN)
        return INT_MIN;
    return static_cast<int>(x);
}
