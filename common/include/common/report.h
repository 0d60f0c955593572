// Messages of the tools. A tool has one reporter with its fixed prefix
// ("ECHOSORT: ") and stream; a failed system call is first reported the way
// perror does (the short word, then the system's error text, on standard
// error), then with the tool's own message.
#pragma once

#include <cstdio>
#include <string>

struct reporter {
    const char *prefix;   // "ECHOSORT: ", or "" for none
    FILE *stream;         // where the tool's messages go (stdout for the fid tools)
};

// The tool's message: prefix, then the formatted text, as given (no newline added).
void report(const reporter &r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// perror-style: "word: <system error text>\n" on standard error for errno value err.
void report_syserr(const char *word, int err);

// Both: the system error with its short word, then the tool's message.
void report_sys(const reporter &r, const char *word, int err, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// printf into a std::string.
std::string strprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
