/*
 * Splits a procpar file into lines that keep their line ends, finds parameters by comparing a key
 * with the start of each line, parses value lines with sscanf formats, and rewrites or writes the
 * file back. Lookups scan every line and keep the last match, stepping over the value line after
 * each match so that it is never taken for a name line. procpar_rewrite appends every line it does
 * not replace, so its output equals the input when no key matches.
 */
#include "formats/procpar.h"

#include "common/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

ProcparText procpar_parse(std::string_view text)
{
    ProcparText pp;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Line ends stay with their lines: "a\nb" gives "a\n" and "b"; empty text gives no lines.
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        pp.lines.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return pp;
}

int procpar_read(const std::string &path, ProcparText &out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string text;
    if (read_whole(fd, text) < 0) {
        // errno is saved because close may change it before the caller reads it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    ::close(fd);
    out = procpar_parse(text);
    return 0;
}

bool procpar_key_matches(std::string_view line, std::string_view key, size_t cmp_len)
{
    // The compared length is the smaller of cmp_len and the key's length: key "nv " with cmp_len 2
    // matches "nvx".
    size_t n = cmp_len < key.size() ? cmp_len : key.size();
    return line.size() >= n && line.compare(0, n, key.substr(0, n)) == 0;
}

const std::string *procpar_value_line(const ProcparText &pp, std::string_view key, size_t cmp_len)
{
    const std::string *found = nullptr;
    const auto &l = pp.lines;
    for (size_t i = 0; i < l.size(); i++) {
        // A match on the last line has no value line and is ignored, so an earlier match is kept.
        if (procpar_key_matches(l[i], key, cmp_len) && i + 1 < l.size()) {
            found = &l[i + 1];
            i++; // the value line is not a name line
        }
    }
    return found;
}

bool pp_scan_int(const std::string &line, int &v)
{
    int x;
    // The count must be the literal 1: "2 5" fails and v keeps its value.
    if (std::sscanf(line.c_str(), "1 %d", &x) != 1)
        return false;
    v = x;
    return true;
}

bool pp_scan_real(const std::string &line, double &v)
{
    int cnt;
    double x;
    if (std::sscanf(line.c_str(), "%d %lf", &cnt, &x) != 2)
        return false;
    v = x;
    return true;
}

bool pp_scan_count_int(const std::string &line, int &v)
{
    int cnt, x;
    if (std::sscanf(line.c_str(), "%d %d", &cnt, &x) != 2)
        return false;
    v = x;
    return true;
}

bool pp_scan_count_float(const std::string &line, float &v)
{
    int cnt;
    float x;
    if (std::sscanf(line.c_str(), "%d %f", &cnt, &x) != 2)
        return false;
    v = x;
    return true;
}

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The %s token that starts at or after pos.
bool token_at(const std::string &line, size_t pos, std::string &v)
{
    while (pos < line.size() && is_blank(line[pos]))
        pos++;
    size_t end = pos;
    // An embedded NUL ends the token, just as it ends the C string that sscanf sees.
    while (end < line.size() && !is_blank(line[end]) && line[end] != '\0')
        end++;
    if (end == pos)
        return false;
    v.assign(line, pos, end - pos);
    return true;
}

} // namespace

bool pp_scan_token(const std::string &line, std::string &v)
{
    int pos = -1;
    // %n stores the offset only when "1" and the blanks after it matched, so pos stays -1
    // otherwise; %n is not counted in sscanf's result, so that result is not tested.
    std::sscanf(line.c_str(), "1 %n", &pos);
    return pos >= 0 && token_at(line, static_cast<size_t>(pos), v);
}

bool pp_scan_count_token(const std::string &line, std::string &v)
{
    int cnt, pos = -1;
    // Only the count is converted, so success returns 1; %n adds nothing to the result.
    if (std::sscanf(line.c_str(), "%d %n", &cnt, &pos) != 1 || pos < 0)
        return false;
    return token_at(line, static_cast<size_t>(pos), v);
}

std::string pp_unquote(std::string_view t)
{
    // Each quote is removed on its own: "\"abc" gives "abc", and a lone "\"" gives "".
    if (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    if (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    return std::string(t);
}

bool pp_scan_string(const std::string &line, std::string &v)
{
    std::string tok;
    if (!pp_scan_token(line, tok))
        return false;
    v = pp_unquote(tok);
    return true;
}

bool procpar_get_int(const ProcparText &pp, std::string_view key, int &v, size_t cmp_len)
{
    const std::string *l = procpar_value_line(pp, key, cmp_len);
    return l && pp_scan_int(*l, v);
}

bool procpar_get_real(const ProcparText &pp, std::string_view key, double &v, size_t cmp_len)
{
    const std::string *l = procpar_value_line(pp, key, cmp_len);
    return l && pp_scan_real(*l, v);
}

bool procpar_get_string(const ProcparText &pp, std::string_view key, std::string &v, size_t cmp_len)
{
    const std::string *l = procpar_value_line(pp, key, cmp_len);
    return l && pp_scan_string(*l, v);
}

std::string procpar_rewrite(const ProcparText &in, std::span<const pp_rewrite_key> keys)
{
    std::string out;
    const auto &l = in.lines;
    size_t i = 0;
    while (i < l.size()) {
        bool at_end = false;
        // With keys b then a and lines "a\n1\nb\n2\n", a rewrites its two lines, but the b line
        // right after them is only tested against later keys and is copied unchanged.
        for (const auto &k : keys) {
            if (!procpar_key_matches(l[i], k.key, k.cmp_len))
                continue;
            if (i + 1 >= l.size()) {
                // A name line without a value line ends the file: keep it.
                break;
            }
            // Both outputs start as the old lines, so a null rewrite, or one that leaves an output
            // alone, keeps that line as it was.
            std::string new_name = l[i], new_value = l[i + 1];
            if (k.rewrite)
                k.rewrite(l[i], l[i + 1], new_name, new_value);
            out += new_name;
            out += new_value;
            i += 2;
            // The value line was the last line; breaking here avoids the copy below reading past
            // the end.
            if (i >= l.size()) {
                at_end = true;
                break;
            }
            // The next line goes on only against the later keys.
        }
        if (at_end)
            break;
        out += l[i];
        i++;
    }
    return out;
}

int procpar_write_file(const std::string &path, std::string_view text, mode_t mode, const char **failed)
{
    if (failed)
        *failed = "open";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (failed)
        *failed = "write";
    int rc = write_all(fd, text.data(), text.size());
    // fsync runs only after write_all returned 0, so a failed write keeps its own errno.
    if (rc == 0)
        rc = ::fsync(fd);
    int saved = errno;
    // A close error is reported only when the write and the fsync succeeded, so the errno of the
    // first failure is kept.
    if (close_checked(fd) < 0 && rc == 0) {
        saved = errno;
        rc = -1;
    }
    if (rc < 0) {
        ::unlink(path.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

std::string pp_set_char_after_spaces(const std::string &line, int n, char c)
{
    std::string out = line;
    int seen = 0;
    for (size_t i = 0; i < out.size(); i++) {
        // Spaces are counted from 1: "ab cd ef" with n 2 and 'x' gives "ab cd xf"; when the n-th
        // space is the last character, nothing changes.
        if (out[i] == ' ' && ++seen == n) {
            if (i + 1 < out.size())
                out[i + 1] = c;
            break;
        }
    }
    return out;
}
