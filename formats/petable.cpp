/*
 * Loads a table of integers from a text file: the first line is skipped, then integers are scanned
 * one after another, and petable_load reports which step failed along with its errno.
 */
#include "formats/petable.h"

#include "common/fileops.h"
#include "common/numparse.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

size_t petable_parse(std::string_view text, size_t want, size_t first_line_max, std::vector<int> &table)
{
    table.clear();
    size_t pos = 0;
    // The header is skipped through its newline, or after first_line_max characters when no
    // newline comes sooner.
    while (pos < text.size() && pos < first_line_max) {
        if (text[pos++] == '\n')
            break;
    }
    while (table.size() < want) {
        scanned_int n = scan_leading_int(text.substr(pos));
        if (n.end == 0 || !n.in_range)
            break;
        table.push_back(n.value);
        pos += n.end;
    }
    return table.size();
}

petable_step petable_load(const std::string &path, size_t want, size_t first_line_max, size_t size_max,
                          std::vector<int> &table, int &err, size_t &found)
{
    err = 0;
    found = 0;
    table.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return petable_step::open;
    }
    std::string text;
    int rc = read_whole(fd, text, size_max);
    // errno is taken before close, which could change it.
    err = errno;
    ::close(fd);
    if (rc < 0)
        return petable_step::read;
    err = 0;
    found = petable_parse(text, want, first_line_max, table);
    return found < want ? petable_step::parse : petable_step::ok;
}

bool seqcon_compressed(std::string_view seqcon, int ns)
{
    if (seqcon.size() < 3)
        return false;
    // "csc" with ns 2 gives false, with ns 1 true; "ccc" gives true for any ns.
    return !(seqcon[1] == 's' && ns > 1) && seqcon[2] == 'c';
}
