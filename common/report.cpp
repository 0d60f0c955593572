/*
 * Console reporting helpers. report and report_sys print a reporter's prefix and printf-style text
 * to its stream, report_syserr puts "word: strerror" on stderr after flushing stdout, and
 * strprintf formats into a std::string. Every writer flushes at once, so output on the two streams
 * stays in call order.
 */
#include "common/report.h"

#include <cstdarg>
#include <cstring>

void report(const reporter &r, const char *fmt, ...)
{
    std::fputs(r.prefix, r.stream);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(r.stream, fmt, ap);
    va_end(ap);
    std::fflush(r.stream);
}

void report_syserr(const char *word, int err)
{
    // stdout first, so that the two streams interleave in the order written.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", word, std::strerror(err));
    std::fflush(stderr);
}

void report_sys(const reporter &r, const char *word, int err, const char *fmt, ...)
{
    report_syserr(word, err);
    std::fputs(r.prefix, r.stream);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(r.stream, fmt, ap);
    va_end(ap);
    std::fflush(r.stream);
}

std::string strprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    // This first pass only measures; a negative count leaves s empty.
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n));
        std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    }
    va_end(ap2);
    return s;
}
