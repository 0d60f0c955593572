// The XPM2 and XPM3 readers of the icon images.
#include "frontend/xpm_image.h"

#include "common/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {

// A larger file cannot be an icon within the bounds above.
constexpr size_t XPM_MAX_FILE = 64u << 20;

struct Lines {
    std::string_view text;
    size_t pos = 0;
    // The next line without its newline (and carriage return); false at
    // the end.
    bool next(std::string_view &line)
    {
        // Lines are views into text, so the text must outlive every line taken. A final line
        // without a newline is still returned, and a trailing newline yields no extra empty line,
        // because pos then equals the size.
        if (pos >= text.size())
            return false;
        size_t e = text.find('\n', pos);
        if (e == std::string_view::npos)
            e = text.size();
        line = text.substr(pos, e - pos);
        pos = e + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return true;
    }
};

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && blank(s[i]))
        i++;
    return s.substr(i);
}

// Up to max decimal numbers at the start of s (blanks between).
int read_numbers(std::string_view s, long *out, int max)
{
    // Each number stops growing once it reaches 100000000, so it stays below about a billion and
    // cannot overflow, while its remaining digits are still skipped: "1234567890 7" gives
    // 123456789 and 7. Returns how many numbers were read, which may be fewer than max.
    int n = 0;
    size_t i = 0;
    while (n < max) {
        while (i < s.size() && blank(s[i]))
            i++;
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            break;
        long v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (v < 100000000)
                v = v * 10 + (s[i] - '0');
            i++;
        }
        out[n++] = v;
    }
    return n;
}

bool is_tag(std::string_view w)
{
    // The visual keys that an XPM colour line may carry.
    return w == "c" || w == "m" || w == "g" || w == "g4" || w == "s";
}

// The colour of an entry from the text after its key: the value of the
// "c" tag; without one, for XPM2 the value of the first tag, for XPM3
// none. Values may be more than one word ("light gray").
std::string colour_text(std::string_view rest, int form)
{
    // Example: "m white c light gray" gives tag m with value white, then tag c with "light gray",
    // and "light gray" is returned.
    std::string tag, value, c_value, first_value;
    bool have_c = false, have_first = false;
    auto finish = [&]() {
        if (tag.empty())
            return;
        if (tag == "c" && !have_c) {
            c_value = value;
            have_c = true;
        }
        if (!have_first) {
            first_value = value;
            have_first = true;
        }
    };
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && blank(rest[i]))
            i++;
        size_t s = i;
        while (i < rest.size() && !blank(rest[i]))
            i++;
        if (s == i)
            break;
        std::string_view w = rest.substr(s, i - s);
        // A tag word that directly follows a tag with no value yet becomes that value, so "c s"
        // means colour s under tag c. In XPM3, words before the first tag are dropped.
        if (is_tag(w) && (tag.empty() || !value.empty())) {
            finish();
            tag.assign(w);
            value.clear();
        } else if (!tag.empty()) {
            if (!value.empty())
                value.push_back(' ');
            value.append(w);
        } else if (form == 2) {
            // An XPM2 line of a tag we do not know: the first word is the
            // tag, the second the colour.
            tag.assign(w);
        }
    }
    finish();
    if (have_c)
        return c_value;
    // An XPM3 line with no "c" tag gives an empty colour, which add_color treats as transparent.
    return form == 2 && have_first ? first_value : std::string();
}

bool all_blank(std::string_view s)
{
    for (char c : s)
        if (!blank(c))
            return false;
    return true;
}
bool iequal(std::string_view a, const char *b)
{
    // Folds ASCII case by setting bit 0x20. This is exact only for letters, which is all the
    // "None" comparison needs.
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

void add_color(IconImage &img, std::string_view key, std::string_view rest)
{
    IconColor c;
    c.key.assign(key);
    // A key of blanks stands for the background unless its line names a
    // colour: converters write the blank key for an ordinary colour (the
    // first one of the palette), and the published format gives it that
    // colour. A line without colour, or with "None", is transparent.
    c.colour = colour_text(rest, img.form);
    // The "None" match ignores case, so "none" and "NONE" are transparent too.
    if (c.colour.empty() || iequal(c.colour, "None")) {
        c.colour.clear();
        c.transparent = true;
    }
    img.colors.push_back(std::move(c));
}

uint32_t pack_key(std::string_view k)
{
    // Big-endian packing of up to four bytes: "ab" gives 0x6162. All keys of one image have length
    // cpp, so distinct keys of up to four characters never collide.
    uint32_t v = 0;
    for (char c : k)
        v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

// Maps the characters of one point to their colour entry: the first entry
// with those characters wins.
struct KeyIndex {
    // For one character per point a 256-entry table is used, else a hash map keyed by pack_key.
    // Both keep the first entry of a duplicated key (emplace does not overwrite), and both give -1
    // for characters with no entry.
    int cpp = 1;
    int single[256];
    std::unordered_map<uint32_t, int> multi;
    explicit KeyIndex(const IconImage &img) : cpp(img.cpp)
    {
        for (int &s : single)
            s = -1;
        for (size_t i = 0; i < img.colors.size(); i++) {
            const std::string &k = img.colors[i].key;
            if (cpp == 1) {
                // k has cpp characters, at least one, so k[0] exists.
                int &slot = single[static_cast<unsigned char>(k[0])];
                if (slot < 0)
                    slot = static_cast<int>(i);
            } else {
                multi.emplace(pack_key(k), static_cast<int>(i));
            }
        }
    }
    int find(std::string_view chars) const
    {
        if (cpp == 1)
            return single[static_cast<unsigned char>(chars[0])];
        auto it = multi.find(pack_key(chars));
        return it == multi.end() ? -1 : it->second;
    }
};

int fail(std::string &err, std::string msg)
{
    // Every failure path returns -1 with err set, so callers can return fail(...) directly.
    err = std::move(msg);
    return -1;
}

int check_size(const long *v, int cpp, IconImage &img, std::string &err)
{
    // Checks width, height, colour count and cpp before anything is allocated. The colour count is
    // kept only as the capacity reserved below, which the readers then use as the number of colour
    // lines to read.
    if (v[0] < 1 || v[0] > XPM_MAX_SIDE || v[1] < 1 || v[1] > XPM_MAX_SIDE)
        return fail(err, "image size " + std::to_string(v[0]) + "x" + std::to_string(v[1]) + " out of range (1 to " +
                             std::to_string(XPM_MAX_SIDE) + ")");
    if (v[2] < 1 || v[2] > XPM_MAX_COLORS)
        return fail(err, "number of colours " + std::to_string(v[2]) + " out of range (1 to " +
                             std::to_string(XPM_MAX_COLORS) + ")");
    if (cpp < 1 || cpp > XPM_MAX_CPP)
        return fail(err, std::to_string(cpp) + " characters per pixel (1 to 3 are read)");
    img.width = static_cast<int>(v[0]);
    img.height = static_cast<int>(v[1]);
    img.cpp = cpp;
    img.colors.reserve(static_cast<size_t>(v[2]));
    return 0;
}

int read_rows(IconImage &img, const KeyIndex &index, std::string_view row, int y, std::string &err)
{
    // A row needs width*cpp characters, and any more are ignored. With width 4 and cpp 2, 8 are
    // needed, and point x reads characters 2x and 2x+1.
    size_t need = static_cast<size_t>(img.width) * static_cast<size_t>(img.cpp);
    if (row.size() < need)
        return fail(err, "row " + std::to_string(y + 1) + " is short: " + std::to_string(row.size()) +
                             " characters for " + std::to_string(img.width) + " points");
    int32_t *out = img.points.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width);
    for (int x = 0; x < img.width; x++)
        out[x] = index.find(row.substr(static_cast<size_t>(x) * static_cast<size_t>(img.cpp),
                                       static_cast<size_t>(img.cpp)));
    return 0;
}

bool too_long(std::string_view line)
{
    return line.size() > XPM_MAX_LINE;
}

int read_xpm2(Lines &in, IconImage &img, std::string &err)
{
    img.form = 2;
    std::string_view line;
    // After the "! XPM2" line come the size line, one colour line per colour and one raw line per
    // row, with no quotes.
    if (!in.next(line))
        return fail(err, "no size line");
    long v[4];
    int n = read_numbers(line, v, 4);
    if (n < 3)
        return fail(err, "size line needs width, height and number of colours");
    // cpp is optional in XPM2 and defaults to 1 when the size line has only three numbers.
    if (check_size(v, n >= 4 ? static_cast<int>(v[3]) : 1, img, err) < 0)
        return -1;
    size_t ncolors = img.colors.capacity();
    for (size_t i = 0; i < ncolors; i++) {
        if (!in.next(line) || too_long(line))
            return fail(err, "colour line " + std::to_string(i + 1) + " missing or too long");
        if (line.size() < static_cast<size_t>(img.cpp))
            return fail(err, "colour line " + std::to_string(i + 1) + " has no key");
        // The key is the first cpp characters as they stand, so a blank may be a key; the rest of
        // the line holds the colour.
        add_color(img, line.substr(0, static_cast<size_t>(img.cpp)), line.substr(static_cast<size_t>(img.cpp)));
    }
    KeyIndex index(img);
    img.points.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), -1);
    for (int y = 0; y < img.height; y++) {
        if (!in.next(line) || too_long(line))
            return fail(err, "row " + std::to_string(y + 1) + " missing or too long");
        if (read_rows(img, index, line, y, err) < 0)
            return -1;
    }
    // After the rows only blank lines may follow, up to an XPMEXT line, which ends the image; its
    // extension lines are not read.
    while (in.next(line)) {
        if (line.substr(0, 6) == "XPMEXT")
            break;
        if (!all_blank(line))
            return fail(err, "more rows than the " + std::to_string(img.height) + " declared");
    }
    return 0;
}

// XPM3: the next line holding a double quote (leading blanks skipped,
// comment lines skipped); the text after that quote, up to the closing one.
bool next_string(Lines &in, std::string_view &s, bool &long_line)
{
    std::string_view line;
    long_line = false;
    while (in.next(line)) {
        line = skip_blanks(line);
        // A line that starts with '/' after its blanks is skipped as a whole, quotes and all. A
        // line without a quote is skipped unless it starts with "};", which ends the data.
        if (!line.empty() && line[0] == '/')
            continue;
        size_t q = line.find('"');
        if (q == std::string_view::npos) {
            if (line.substr(0, 2) == "};")
                return false;
            continue;
        }
        // Only lines that hold a quote are measured; long_line tells the caller that the failure
        // came from length, not from the end of the data.
        if (too_long(line)) {
            long_line = true;
            return false;
        }
        s = line.substr(q + 1);
        size_t e = s.find('"');
        // Without a closing quote, the rest of the line is taken.
        if (e != std::string_view::npos)
            s = s.substr(0, e);
        return true;
    }
    return false;
}

int read_xpm3(Lines &in, IconImage &img, std::string &err)
{
    img.form = 3;
    std::string_view s;
    bool long_line = false;
    if (!next_string(in, s, long_line))
        return fail(err, "no size line");
    long v[4];
    // XPM3 requires all four numbers, cpp included.
    if (read_numbers(s, v, 4) < 4)
        return fail(err, "size line needs width, height, number of colours and characters per pixel");
    if (v[3] > XPM_MAX_CPP || v[3] < 1)
        return fail(err, std::to_string(v[3]) + " characters per pixel (1 to 3 are read)");
    if (check_size(v, static_cast<int>(v[3]), img, err) < 0)
        return -1;
    size_t ncolors = img.colors.capacity();
    for (size_t i = 0; i < ncolors; i++) {
        if (!next_string(in, s, long_line))
            return fail(err, "colour line " + std::to_string(i + 1) + (long_line ? " too long" : " missing"));
        if (s.size() < static_cast<size_t>(img.cpp))
            return fail(err, "colour line " + std::to_string(i + 1) + " has no key");
        add_color(img, s.substr(0, static_cast<size_t>(img.cpp)), s.substr(static_cast<size_t>(img.cpp)));
    }
    KeyIndex index(img);
    img.points.assign(static_cast<size_t>(img.width) * static_cast<size_t>(img.height), -1);
    for (int y = 0; y < img.height; y++) {
        if (!next_string(in, s, long_line))
            return fail(err, "row " + std::to_string(y + 1) + (long_line ? " too long" : " missing"));
        if (read_rows(img, index, s, y, err) < 0)
            return -1;
    }
    // After the rows, the end of the data or an XPMEXT string is accepted; any other string counts
    // as an extra row.
    if (next_string(in, s, long_line) && s.substr(0, 6) != "XPMEXT")
        return fail(err, "more rows than the " + std::to_string(img.height) + " declared");
    return 0;
}

} // namespace

int xpm_read_text(const std::string &text, IconImage &img, std::string &err)
{
    // img is reset first, so a failed read leaves at most the partial result of this call. Lines
    // before the header are ignored, and "! XPM" also matches "! XPM2".
    img = IconImage{};
    Lines in{text};
    std::string_view line;
    while (in.next(line)) {
        if (line.substr(0, 5) == "! XPM")
            return read_xpm2(in, img, err);
        if (line.substr(0, 9) == "/* XPM */")
            return read_xpm3(in, img, err);
    }
    return fail(err, "not an XPM image (no \"! XPM\" or \"/* XPM */\" line)");
}

int xpm_read_file(const char *path, IconImage &img, std::string &err)
{
    // O_CLOEXEC keeps the descriptor out of programs started later with exec.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    std::string text;
    int rc = read_whole(fd, text, XPM_MAX_FILE);
    // errno is saved before close, which may change it. EFBIG from read_whole is reported as a
    // file too large to be an icon, and any other error with its system message.
    int saved = errno;
    close(fd);
    if (rc < 0) {
        err = std::string(path) + ": " + (saved == EFBIG ? "too large for an icon image" : std::strerror(saved));
        return -1;
    }
    if (xpm_read_text(text, img, err) < 0) {
        err = std::string(path) + ": " + err;
        // On a parse failure the path is put before the message and img is cleared, so the caller
        // never sees a partial image.
        img = IconImage{};
        return -1;
    }
    return 0;
}
