// ttyacct: console sessions from the login accounting file.
#include "utils/ttyacct.h"

#include "common/bigendian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Byte offsets of each record field for the two record kinds, with user_len and line_len as field
// widths. The id field is always 4 bytes. The exit field holds two 16-bit halves. The
// extended-only fields at 84, 88, 112 and 114 are addressed directly by the decoder and encoder.
struct layout {
    size_t user, user_len, id, line, line_len, pid, type, exit, time;
};
constexpr layout short_layout{0, 8, 8, 12, 12, 24, 26, 28, 32};
constexpr layout ext_layout{0, 32, 32, 36, 32, 68, 72, 74, 80};

const layout &layout_of(utmp_kind k)
{
    return k == utmp_kind::short_rec ? short_layout : ext_layout;
}

// A name field: up to len bytes, ending at the first NUL.
void get_name(const unsigned char *p, size_t len, char *out)
{
    // The output buffer needs len + 1 bytes, because a field with no NUL copies all len bytes and
    // then adds the terminator.
    size_t n = 0;
    while (n < len && p[n] != 0)
        n++;
    std::memcpy(out, p, n);
    out[n] = '\0';
}

void put_name(const char *s, size_t len, unsigned char *p)
{
    // A name of len or more characters fills the field with no NUL and is cut at len. Shorter
    // names are zero-padded by the memset.
    size_t n = strnlen(s, len);
    std::memset(p, 0, len);
    std::memcpy(p, s, n);
}

int32_t get_pid(const unsigned char *p, utmp_kind k)
{
    // Short records hold a 16-bit pid and extended records a 32-bit one, both big-endian.
    return k == utmp_kind::short_rec ? be::load_i16(p) : be::load_i32(p);
}

struct tm local(int32_t t)
{
    time_t tt = t;
    struct tm tm {};
    // If the time cannot be converted, every field is zero. Day of month 0 then sends date_of down
    // its fallback path.
    if (!localtime_r(&tt, &tm))
        std::memset(&tm, 0, sizeof tm);
    return tm;
}

// The 15-character date from the broken-down local time.
void date_of(const struct tm &tm, char out[16])
{
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The double modulo keeps the indexes in range for negative or oversized fields. For example,
    // tm_wday -1 gives (-1 % 7 + 7) % 7 = 6, which is "Sat".
    const char *day = days[(tm.tm_wday % 7 + 7) % 7], *mon = months[(tm.tm_mon % 12 + 12) % 12];
    int year = tm.tm_year + 1900;
    // This path is taken only when the day fits in two digits and the year in four. It yields 15
    // characters such as "Sun Sep  9 2001", with the day padded to width 2 by a blank.
    if (tm.tm_mday >= 1 && tm.tm_mday <= 31 && year >= 1000 && year <= 9999) {
        // The usual case, composed directly: "Sun Sep  9" and " 2001".
        std::memcpy(out, day, 3);
        out[3] = ' ';
        std::memcpy(out + 4, mon, 3);
        out[7] = ' ';
        out[8] = tm.tm_mday >= 10 ? static_cast<char>('0' + tm.tm_mday / 10) : ' ';
        out[9] = static_cast<char>('0' + tm.tm_mday % 10);
        out[10] = ' ';
        for (int i = 3; i >= 0; i--, year /= 10)
            out[11 + i] = static_cast<char>('0' + year % 10);
        out[15] = '\0';
        return;
    }
    // The 24-character date text: "Sun Dec 13 04:41:20 2026".
    char text[64];
    // The fallback keeps the first 10 characters of the text and the five characters starting at
    // index 19. Any positions past the end of the text become blanks, so the output is still 15
    // characters.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", day, mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, year);
    size_t len = std::strlen(text);
    std::memcpy(out, text, 10);
    // Characters 20-24: a blank and the year.
    for (size_t i = 0; i < 5; i++)
        out[10 + i] = 19 + i < len ? text[19 + i] : ' ';
    out[15] = '\0';
}

// A session line is formatted by hand: there can be many of them, and the
// output is exactly "%-8s  %s  %2.2d:%2.2d - " followed by the rest.
char *put_two(char *p, int v)
{
    // Values outside 0 to 99 go through snprintf, which can write more than two characters. For
    // example, -5 becomes "-05", and p advances by the count written.
    if (v < 0 || v > 99)
        return p + std::snprintf(p, 12, "%2.2d", v);
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// Writes the start of a session line into line (at least 96 + user bytes)
// and returns the end.
char *session_start(const ttyacct_state &st, char *p)
{
    // The user is padded with blanks to 8 columns but never truncated. For "root" the line starts
    // "root      Sun Sep  9 2001  01:46 - ".
    struct tm in = local(st.login_time);
    size_t n = std::strlen(st.user);
    std::memcpy(p, st.user, n);
    p += n;
    for (; n < 8; n++)
        *p++ = ' ';
    *p++ = ' ';
    *p++ = ' ';
    date_of(in, p);
    p += 15;
    *p++ = ' ';
    *p++ = ' ';
    p = put_two(p, in.tm_hour);
    *p++ = ':';
    p = put_two(p, in.tm_min);
    *p++ = ' ';
    *p++ = '-';
    *p++ = ' ';
    return p;
}

void print_closed(const ttyacct_state &st, int32_t logout, FILE *out)
{
    char line[160];
    char *p = session_start(st, line);
    struct tm off = local(logout);
    p = put_two(p, off.tm_hour);
    *p++ = ':';
    p = put_two(p, off.tm_min);
    *p++ = ' ';
    *p++ = ' ';
    // The difference is widened to long long before subtracting so it cannot overflow int32.
    // Division truncates, so a login at 1000 and a logout at 1179 gives 179 / 60 = 2 minutes.
    int minutes = static_cast<int>((static_cast<long long>(logout) - st.login_time) / 60);
    // The minute count is written as plain decimal with no padding. It can be zero or negative if
    // the logout time precedes the login time.
    p = std::to_chars(p, line + sizeof line, minutes).ptr;
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

} // namespace

void utmp_decode(const unsigned char *p, utmp_kind k, utmp_rec *r)
{
    const layout &l = layout_of(k);
    // Zeroing first leaves usec, session and host at zero or empty for short records.
    std::memset(r, 0, sizeof *r);
    get_name(p + l.user, l.user_len, r->user);
    std::memcpy(r->id, p + l.id, 4);
    get_name(p + l.line, l.line_len, r->line);
    r->pid = get_pid(p + l.pid, k);
    r->type = be::load_i16(p + l.type);
    r->exit_term = be::load_i16(p + l.exit);
    r->exit_exit = be::load_i16(p + l.exit + 2);
    r->time = be::load_i32(p + l.time);
    if (k == utmp_kind::extended) {
        r->usec = be::load_i32(p + 84);
        r->session = be::load_i32(p + 88);
        // The stored host length is clamped to 257 before reading from offset 114, and the copy
        // still stops at the first NUL. r->host therefore needs 258 bytes.
        size_t hl = std::min<size_t>(be::load_u16(p + 112), 257);
        get_name(p + 114, hl, r->host);
    }
}

void utmp_encode(const utmp_rec &r, utmp_kind k, unsigned char *p)
{
    const layout &l = layout_of(k);
    // The whole record is zero-filled so unused and padding bytes are zero. The name fields are
    // also NUL-padded by this fill.
    std::memset(p, 0, utmp_size(k));
    put_name(r.user, l.user_len, p + l.user);
    std::memcpy(p + l.id, r.id, 4);
    put_name(r.line, l.line_len, p + l.line);
    // A short record keeps only the low 16 bits of the pid.
    if (k == utmp_kind::short_rec)
        be::store_i16(p + l.pid, static_cast<int16_t>(r.pid));
    else
        be::store_i32(p + l.pid, r.pid);
    be::store_i16(p + l.type, r.type);
    be::store_i16(p + l.exit, r.exit_term);
    be::store_i16(p + l.exit + 2, r.exit_exit);
    be::store_i32(p + l.time, r.time);
    if (k == utmp_kind::extended) {
        be::store_i32(p + 84, r.usec);
        be::store_i32(p + 88, r.session);
        // At most 257 host bytes are stored, with their count at 112 and no terminator beyond the
        // zero fill.
        size_t hl = strnlen(r.host, 257);
        be::store_u16(p + 112, static_cast<uint16_t>(hl));
        std::memcpy(p + 114, r.host, hl);
    }
}

void ttyacct_date(int32_t t, char out[16])
{
    date_of(local(t), out);
}

// A small state machine over n consecutive records of utmp_size(k) bytes each. State 1 means a
// console session is open, and its user, login time, pid and raw record are kept. State 2 means it
// was closed. A boot record closes an open session at the boot time. Only user and dead process
// records on the console line are considered.
void ttyacct_feed(ttyacct_state *st, const unsigned char *recs, size_t n, utmp_kind k, FILE *out)
{
    const layout &l = layout_of(k);
    const size_t sz = utmp_size(k);
    for (size_t i = 0; i < n; i++) {
        const unsigned char *p = recs + i * sz;
        int type = be::load_i16(p + l.type);
        if (type == UTMP_BOOT_TIME) {
            if (st->state == 1) {
                print_closed(*st, be::load_i32(p + l.time), out);
                st->state = 2;
            }
            continue;
        }
        if (type != UTMP_USER_PROCESS && type != UTMP_DEAD_PROCESS)
            continue;
        // Only the first 7 bytes are compared, so any line that begins with "console" matches.
        if (std::memcmp(p + l.line, "console", 7) != 0)
            continue;
        // A new login replaces any session still open without printing it. The raw record is kept
        // so it can be written to the save file.
        if (type == UTMP_USER_PROCESS) {
            get_name(p + l.user, l.user_len, st->user);
            st->login_time = be::load_i32(p + l.time);
            st->pid = get_pid(p + l.pid, k);
            std::memcpy(st->rec, p, sz);
            st->reclen = sz;
            st->state = 1;
        } else if (st->state == 1 && get_pid(p + l.pid, k) == st->pid) {
            // Only an open session is closed: a second logout of the same
            // process prints nothing.
            print_closed(*st, be::load_i32(p + l.time), out);
            st->pid = -1;
            st->state = 2;
        }
    }
}

void ttyacct_print_open(const ttyacct_state &st, FILE *out)
{
    char line[160];
    char *p = session_start(st, line);
    // The text keeps a trailing blank before the newline.
    static const char rest[] = "still logged in \n";
    std::memcpy(p, rest, sizeof rest - 1);
    p += sizeof rest - 1;
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

namespace {

// Closes the descriptor on every return path of ttyacct_account. A negative fd means there is
// nothing to close.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool exists(const char *path)
{
    struct stat sb;
    // Any stat failure, including lack of permission, counts as absent. stat also follows symbolic
    // links.
    return ::stat(path, &sb) == 0;
}

// Reads the accounting file to its end, whole records at a time. Returns 0,
// or -1 after a message.
int read_records(int fd, const char *path, utmp_kind k, ttyacct_state *st, FILE *out, FILE *err)
{
    const size_t sz = utmp_size(k);
    // 131072 is rounded down to a multiple of the record size so the buffer always ends on a
    // record boundary. For example, a size of 40 gives 3276 records, or 131040 bytes.
    const size_t cap = sz * ((size_t(1) << 17) / sz);   // about 128 KiB of whole records
    std::unique_ptr<unsigned char[]> buf(new unsigned char[cap]);
    size_t have = 0;
    for (;;) {
        // New data is appended after any leftover partial record. That leftover is smaller than
        // one record, so there is always room to read.
        ssize_t n = ::read(fd, buf.get() + have, cap - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(err, "Unable to read accounting file %s: %s\n\r", path, std::strerror(errno));
            return -1;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
        size_t whole = have / sz;
        if (whole == 0)
            continue;
        ttyacct_feed(st, buf.get(), whole, k, out);
        size_t rest = have - whole * sz;
        // The partial tail moves to the front so the next read completes it.
        if (rest)
            std::memmove(buf.get(), buf.get() + whole * sz, rest);
        have = rest;
    }
    // A trailing partial record is reported, but the call still succeeds.
    if (have)
        std::fprintf(err, "Accounting file %s ends in a partial record (%zu of %zu bytes), ignored\n\r", path,
                     have, sz);
    return 0;
}

} // namespace

int ttyacct_account(const char *wtmp, const char *wtmpx, const char *save, FILE *out, FILE *err)
{
    // tzset is called so that localtime_r uses the current TZ setting, since localtime_r is not
    // required to call it.
    tzset();
    const char *path;
    utmp_kind kind;
    // The short-record file is preferred whenever it exists. The extended file is used only when
    // the short one is missing.
    if (exists(wtmp)) {
        path = wtmp;
        kind = utmp_kind::short_rec;
    } else if (exists(wtmpx)) {
        path = wtmpx;
        kind = utmp_kind::extended;
    } else {
        std::fprintf(err, "Unable to open accounting file %s and %s\n\r", wtmp, wtmpx);
        return 1;
    }
    fd_closer in{::open(path, O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        std::fprintf(err, "Unable to open accounting file %s\n\r", path);
        return 1;
    }
    (void)::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // The save file is removed first; it must not be the accounting file
    // itself, whose records would go with it.
    struct stat ssb, isb;
    // lstat inspects the save name itself rather than a link target. This matches how unlink
    // treats the name: a symbolic link is removed, not the file it points to.
    if (::lstat(save, &ssb) == 0 && ::fstat(in.fd, &isb) == 0 && ssb.st_dev == isb.st_dev &&
        ssb.st_ino == isb.st_ino) {
        std::fprintf(err, "Save file %s is the accounting file %s\n\r", save, path);
        return 1;
    }
    // A save file that does not exist is not an error.
    if (::unlink(save) < 0 && errno != ENOENT) {
        std::fprintf(err, "Unable to delete %s\n\r", save);
        return 1;
    }

    ttyacct_state st;
    if (read_records(in.fd, path, kind, &st, out, err) < 0)
        return 1;

    if (st.state == 1) {
        ttyacct_print_open(st, out);
        // The old file was removed above: the new one is created afresh, and
        // whatever appeared at that name in between is not written through.
        int fd = ::open(save, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            std::fprintf(err, "Unable to open/create new accounting file %s\n\r", save);
            return 1;
        }
        size_t done = 0;
        int e = 0;
        // The loop retries short writes and EINTR. A write that returns zero is treated as EIO.
        while (done < st.reclen) {
            ssize_t w = ::write(fd, st.rec + done, st.reclen - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                e = w < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(w);
        }
        // A close error is reported only if the writes succeeded. On any error the partly written
        // save file is removed.
        if (::close(fd) < 0 && e == 0)
            e = errno;
        if (e != 0) {
            ::unlink(save);
            std::fprintf(err, "Unable to write new accounting file %s: %s\n\r", save, std::strerror(e));
            return 1;
        }
    }
    // Flushing here surfaces write errors still buffered for the session list.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "Unable to write the session list: %s\n\r", std::strerror(errno));
        return 1;
    }
    return 0;
}

int ttyacct_main(int argc, char **argv)
{
    // At least two arguments are required, but only argv[2], the save file, is read. The
    // accounting paths are fixed.
    if (argc < 3) {
        std::fprintf(stderr, "Error: %s must be called with two args\n", argc > 0 ? argv[0] : "ttyacct");
        return 1;
    }
    return ttyacct_account("/var/adm/wtmp", "/var/adm/wtmpx", argv[2], stdout, stderr);
}
