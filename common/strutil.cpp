#include "common/strutil.h"

#include <cstring>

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
    size_t used = strnlen(dst, dstsize);
    if (used == dstsize)
        return used + src.size();
    return used + bounded_copy(dst + used, dstsize - used, src);
}
