// Bounded string handling: every copy is bounded by its destination.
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
