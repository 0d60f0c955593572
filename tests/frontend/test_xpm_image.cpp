// The icon image reader against the reference XPM reader (libXpm), on
// images that ImageMagick writes and on hand-written XPM2 files; and its
// refusals of files out of bounds.
#include "frontend/xpm_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <X11/xpm.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Lower-cases each character; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// True for a string of only spaces and tabs, and for an empty one.
bool all_blank(const std::string &s)
{
    return s.find_first_not_of(" \t") == std::string::npos;
}

void write_file(const std::string &path, const std::string &text)
{
    // Binary mode writes the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
}

// Every point of our reading has the colour that libXpm gives it; a point
// whose colour is None is the background.
void compare_with_libxpm(const std::string &path)
{
    SCOPED_TRACE(path);
    // libXpm's data gives each point an index into its colorTable; img.points gives an index into
    // img.colors, negative for a point with no key.
    XpmImage ref;
    XpmInfo info;
    // XpmReadFileToXpmImage takes a non-const char pointer, hence the const_cast.
    ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char *>(path.c_str()), &ref, &info), XpmSuccess);
    IconImage img;
    std::string err;
    ASSERT_EQ(xpm_read_file(path.c_str(), img, err), 0) << err;
    // Width, height, characters per pixel and colour count must agree before any point is
    // compared.
    ASSERT_EQ(static_cast<unsigned>(img.width), ref.width);
    ASSERT_EQ(static_cast<unsigned>(img.height), ref.height);
    ASSERT_EQ(static_cast<unsigned>(img.cpp), ref.cpp);
    ASSERT_EQ(img.colors.size(), ref.ncolors);
    size_t blank_points = 0, checked = 0;
    // Both images hold their points in the same row-major order.
    for (size_t i = 0; i < img.points.size(); i++) {
        const XpmColor &rc = ref.colorTable[ref.data[i]];
        // A negative index would mean a character that libXpm matched and this reader did not.
        ASSERT_GE(img.points[i], 0) << "point " << i;
        const IconColor &c = img.colors[static_cast<size_t>(img.points[i])];
        // Keys are compared exactly, so keys that differ only in spaces are told apart.
        ASSERT_EQ(c.key, rc.string) << "point " << i;
        if (all_blank(c.key))
            blank_points++;
        std::string want = rc.c_color ? rc.c_color : "";
        // libXpm's colour text may be null or in any case; "none" in any case means background.
        if (lower(want) == "none") {
            ASSERT_TRUE(c.transparent) << "point " << i;
        } else {
            ASSERT_FALSE(c.transparent) << "point " << i;
            // Colour names are compared without regard to case.
            ASSERT_EQ(lower(c.colour), lower(want)) << "point " << i;
        }
        checked++;
    }
    EXPECT_GT(checked, 0u);
    (void)blank_points;
    // Frees what libXpm allocated for the image and its info.
    XpmFreeXpmInfo(&info);
    XpmFreeXpmImage(&ref);
}

bool have_convert()
{
    // convert counts as present when "convert -version" exits with 0.
    return zwtest::run_quiet({"convert", "-version"}) == 0;
}

// Images that ImageMagick writes: many colours (two characters per pixel),
// a palette, transparency, a resized photograph, a gradient.
TEST(XpmReader, SameColoursAsLibXpmOnImageMagickFiles)
{
    // Without convert the test is skipped, not failed.
    if (!have_convert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    zwtest::TempDir d("xpmtest");
    ASSERT_TRUE(d.ok());
    const struct {
        const char *file;
        std::vector<std::string> args;
    } sources[] = {
        {"rose.xpm", {"rose:"}},
        {"netscape.xpm", {"netscape:", "-resize", "30x30"}},
        {"logo.xpm", {"logo:", "-resize", "64x64"}},
        {"circle.xpm", {"-size", "20x20", "xc:none", "-fill", "red", "-draw", "circle 10,10 10,3"}},
        {"grad.xpm", {"-size", "48x40", "gradient:navy-yellow"}},
        {"few.xpm", {"-size", "16x16", "xc:white", "-fill", "blue", "-draw", "rectangle 2,2 9,9"}},
        {"plasma.xpm", {"-seed", "7", "-size", "40x40", "plasma:", "-colors", "600"}},
    };
    for (auto &s : sources) {
        // The file goes in the temporary directory, and convert's last word names it; its
        // extension selects XPM output.
        std::string out = d / s.file;
        std::vector<std::string> argv{"convert"};
        argv.insert(argv.end(), s.args.begin(), s.args.end());
        argv.push_back(out);
        // A failed convert stops the test before any comparison.
        ASSERT_EQ(zwtest::run_quiet(argv), 0) << s.file;
        compare_with_libxpm(out);
    }
}

// Hand-written XPM2 files, as icons were made before converters.
TEST(XpmReader, SameColoursAsLibXpmOnHandWrittenXpm2)
{
    zwtest::TempDir d("xpmtest");
    // Headers give width, height, colour count and characters per pixel; the files cover a blank
    // key with None, two-character keys, a two-word colour name and an m value before the c value.
    const char *files[] = {
        "! XPM2\n4 3 3 1\n  c None\nr c red\nb c #0000FF\nrrbb\nr  b\nbbrr\n",
        "! XPM2\n3 2 2 1\nr c #ff0000\ng c green\nrgr\ngrg\n",
        "! XPM2\n2 2 2 2\naa c #010203\nbb c light gray\naabb\nbbaa\n",
        "! XPM2\n5 1 2 1\nx m white c black\no c white\nxoxox\n",
    };
    int n = 0;
    for (const char *f : files) {
        std::string p = d.path + "/h" + std::to_string(n++) + ".xpm";
        write_file(p, f);
        compare_with_libxpm(p);
    }
}

// The colour of each point, "" for background.
std::string point(const IconImage &img, int x, int y)
{
    // Points are stored row by row: point (x, y) sits at y times width plus x.
    int i = img.points[static_cast<size_t>(y * img.width + x)];
    // A point with no key and one whose colour is transparent both read as "".
    if (i < 0 || img.colors[static_cast<size_t>(i)].transparent)
        return "";
    return img.colors[static_cast<size_t>(i)].colour;
}

TEST(XpmReader, BlankKeyWithColourKeepsItsColour)
{
    IconImage img;
    std::string err;
    // The size line gives no characters-per-pixel count and the keys are one character wide; the
    // blank key with "c red" is a colour like any other.
    ASSERT_EQ(xpm_read_text("! XPM2\n2 1 2\n  c red\nn c None\n n\n", img, err), 0) << err;
    EXPECT_EQ(point(img, 0, 0), "red");
    EXPECT_EQ(point(img, 1, 0), "");
}

TEST(XpmReader, Xpm2BlankKeyAndUnknownCharactersAreBackground)
{
    IconImage img;
    std::string err;
    // The blank key without colour is transparent; "z" is no key.
    ASSERT_EQ(xpm_read_text("! XPM2\n3 1 2\n \nr c blue\n rz\n", img, err), 0) << err;
    EXPECT_EQ(img.form, 2);
    EXPECT_EQ(point(img, 0, 0), "");
    EXPECT_EQ(point(img, 1, 0), "blue");
    EXPECT_EQ(point(img, 2, 0), "");
    // An unknown character leaves its point at -1 rather than at the index of a transparent
    // colour.
    EXPECT_EQ(img.points[2], -1);
}

TEST(XpmReader, Xpm3ColourSearchAndFirstKeyWins)
{
    IconImage img;
    std::string err;
    // Three colour lines: the first "a" finds its c value past its s value, "b" has only an m
    // value, and the second "a" repeats the key.
    const char *t = "/* XPM */\nstatic char *x[] = {\n\"2 1 3 1\",\n\"a s sym c #123456\",\n"
                    "\"b m black\",\n\"a c red\",\n\"ab\"\n};\n";
    ASSERT_EQ(xpm_read_text(t, img, err), 0) << err;
    EXPECT_EQ(point(img, 0, 0), "#123456");  // the first "a" wins
    EXPECT_EQ(point(img, 1, 0), "");         // no "c": background
}

TEST(XpmReader, Refusals)
{
    struct {
        const char *name;
        const char *text;
        const char *reason;
    } cases[] = {
        {"no header", "hello\n", "not an XPM image"},
        {"four characters per pixel", "/* XPM */\n\"1 1 1 4\",\n\"abcd c red\",\n\"abcd\"\n", "characters per pixel"},
        {"xpm3 missing cpp", "/* XPM */\n\"1 1 1\",\n", "size line"},
        {"huge width", "/* XPM */\n\"5000000 1 1 1\",\n\"a c red\",\n\"a\"\n", "out of range"},
        {"huge height", "! XPM2\n1 3000000 1\na c red\na\n", "out of range"},
        {"zero colours", "! XPM2\n1 1 0\na\n", "number of colours"},
        {"too many colours", "! XPM2\n1 1 9999999\n", "number of colours"},
        {"short row", "! XPM2\n4 1 1\na c red\naa\n", "short"},
        {"short row xpm3", "/* XPM */\n\"4 1 1 2\",\n\"aa c red\",\n\"aaaaaa\"\n};\n", "short"},
        {"missing rows", "! XPM2\n1 3 1\na c red\na\n", "row 2 missing"},
        {"more rows", "! XPM2\n1 1 1\na c red\na\na\n", "more rows"},
        {"more rows xpm3", "/* XPM */\n\"1 1 1 1\",\n\"a c red\",\n\"a\",\n\"a\"\n};\n", "more rows"},
        {"missing colours", "! XPM2\n1 1 3\na c red\n", "colour line"},
        {"key shorter than cpp", "/* XPM */\n\"1 1 1 3\",\n\"a\",\n", "no key"},
    };
    for (const auto &c : cases) {
        IconImage img;
        std::string err;
        // Each case must be refused with -1 and an error whose text contains the reason.
        EXPECT_EQ(xpm_read_text(c.text, img, err), -1) << c.name;
        // Only part of the message is matched, so the wording around it may differ.
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    }
}

TEST(XpmReader, OneTwoAndThreeCharactersPerPixel)
{
    // For cpp 2 the keys are "aa" and "bb" and the rows "aabb" and "bbaa": a two-by-two
    // checkerboard of red and blue.
    for (int cpp = 1; cpp <= 3; cpp++) {
        std::string k1(static_cast<size_t>(cpp), 'a'), k2(static_cast<size_t>(cpp), 'b');
        std::string t = "/* XPM */\n\"2 2 2 " + std::to_string(cpp) + "\",\n\"" + k1 + " c red\",\n\"" + k2 +
                        " c blue\",\n\"" + k1 + k2 + "\",\n\"" + k2 + k1 + "\"\n};\n";
        IconImage img;
        std::string err;
        ASSERT_EQ(xpm_read_text(t, img, err), 0) << err;
        EXPECT_EQ(point(img, 0, 0), "red");
        EXPECT_EQ(point(img, 1, 0), "blue");
        EXPECT_EQ(point(img, 0, 1), "blue");
        EXPECT_EQ(point(img, 1, 1), "red");
    }
}

TEST(XpmReader, FileErrorsNameTheFile)
{
    IconImage img;
    std::string err;
    // A file that cannot be opened fails with -1, and the message names its path.
    EXPECT_EQ(xpm_read_file("/nonexistent/icon.xpm", img, err), -1);
    EXPECT_NE(err.find("/nonexistent/icon.xpm"), std::string::npos);
}

} // namespace
