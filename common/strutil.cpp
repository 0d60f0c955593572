/*
 * C-string and string_view helpers: bounded copy and append into fixed buffers, blank skipping,
 * and trimming by a set of characters.
 */
#include "common/strutil.h"

#include <cstring>

// Always returns src.size(), so a result >= dstsize means the text was cut: dstsize 4 and "hello"
// store "hel" and return 5.
size_t bounded_copy(char *dst, size_t dstsize, std::string_view src)
{
    if (dstsize == 0)
        return src.size();
    size_t n = src.size() < dstsize - 1 ? src.size() : dstsize - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    return src.size();
}

size_t bounded_append(char *dst, size_t dstsize, std::string_view src)
{
    // strnlen keeps the search inside dst; with no terminator there, nothing is written.
    size_t used = strnlen(dst, dstsize);
    if (used == dstsize)
        return used + src.size();
    return used + bounded_copy(dst + used, dstsize - used, src);
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

char *skip_blanks(char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

std::string_view trim(std::string_view s, std::string_view set)
{
    size_t b = s.find_first_not_of(set);
    // A string made only of set characters yields an empty view.
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

std::string_view trim_end(std::string_view s, std::string_view set)
{
    size_t e = s.find_last_not_of(set);
    return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

void trim_end_in_place(char *s)
{
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        s[--n] = '\0';
}
