// A grey PNG for people to look at the images the tools make: 8-bit grey,
// no interlace, the rows in stored (uncompressed) deflate blocks, so that no
// compression library is needed.
#pragma once

#include <string>

// The PNG file of a width x height image of 8-bit grey levels, row by row
// from the top (pix holds width * height bytes).
std::string png_gray8(int width, int height, const unsigned char *pix);
