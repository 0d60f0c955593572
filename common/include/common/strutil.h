// Bounded string handling (every copy is bounded by its destination), white
// space and trimming.
#pragma once

#include <cstddef>
#include <string_view>

// Copies src into dst of dstsize bytes (dstsize > 0), always NUL-terminated,
// cutting what does not fit. Returns the length of src, so that a result
// >= dstsize tells the caller that the text was cut.
size_t bounded_copy(char *dst, size_t dstsize, std::string_view src);

// Appends src to the NUL-terminated text in dst, bounded by dstsize.
// Returns the length the full text would have had.
size_t bounded_append(char *dst, size_t dstsize, std::string_view src);

// White space, as the C library's isspace takes it in the "C" locale: blank,
// tab, newline, carriage return, vertical tab and form feed. Independent of
// the locale the program runs in.
constexpr bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The blanks of a line: blank and tab.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first character of p that is not a blank or tab.
const char *skip_blanks(const char *p);
char *skip_blanks(char *p);

// What trim takes away by default: blanks and tabs; and those with the line ends.
inline constexpr std::string_view blank_chars = " \t";
inline constexpr std::string_view blank_and_eol_chars = " \t\r\n";

// s without the characters of set at either end ("" when s has nothing else).
std::string_view trim(std::string_view s, std::string_view set = blank_chars);
// s without the characters of set at its end.
std::string_view trim_end(std::string_view s, std::string_view set = blank_chars);
// Cuts the blanks and tabs at the end of the NUL-terminated text s in place.
void trim_end_in_place(char *s);
