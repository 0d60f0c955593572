// ttyacct: console login accounting.
//
// Reads the login accounting file (big-endian records), prints one line per
// console session and saves the login record of a console session that is
// still open at the end into a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The two record formats: the short one of "/var/adm/wtmp" and the extended
// one of "/var/adm/wtmpx".
enum class utmp_kind { short_rec, extended };

constexpr size_t UTMP_SHORT_SIZE = 36;
constexpr size_t UTMP_EXT_SIZE = 372;

inline size_t utmp_size(utmp_kind k)
{
    return k == utmp_kind::short_rec ? UTMP_SHORT_SIZE : UTMP_EXT_SIZE;
}

// Record types that matter here.
enum { UTMP_BOOT_TIME = 2, UTMP_USER_PROCESS = 7, UTMP_DEAD_PROCESS = 8 };

// A record in host order, with the names terminated. Field offsets, short /
// extended: user 0/0 (8/32 bytes), id 8/32 (4), line 12/36 (12/32),
// pid 24/68 (signed 16/32 bits), type 26/72 (16 bits), exit 28/74 (two
// 16-bit halves), time 32/80 (seconds), then in the extended record only
// microseconds 84, session 88, reserved 92 (20), host name length 112 (16
// bits), host name 114 (257), one alignment byte.
struct utmp_rec {
    char user[33];
    char id[4];
    char line[33];
    int32_t pid;
    int16_t type;
    int16_t exit_term;
    int16_t exit_exit;
    int32_t time;
    int32_t usec;        // extended only
    int32_t session;     // extended only
    char host[258];      // extended only
};

void utmp_decode(const unsigned char *p, utmp_kind k, utmp_rec *r);
// Writes one record of the given kind (utmp_size(k) bytes); names are cut to
// their field and zero-padded.
void utmp_encode(const utmp_rec &r, utmp_kind k, unsigned char *p);

// The state while reading.
struct ttyacct_state {
    int state = 0;               // 0 none seen, 1 a console session open, 2 the last closed
    char user[33] = {};          // the open session's user
    int32_t login_time = 0;
    int32_t pid = -1;
    unsigned char rec[UTMP_EXT_SIZE] = {};   // its login record as read
    size_t reclen = 0;
};

// The 15-character date of a time ("Sun Dec 13 2026"): the first ten and the
// last five characters of its 24-character local date text.
void ttyacct_date(int32_t t, char out[16]);

// Handles n whole records of kind k, printing closed sessions on out.
void ttyacct_feed(ttyacct_state *st, const unsigned char *recs, size_t n, utmp_kind k, FILE *out);

// Prints the line of the open session as still logged in.
void ttyacct_print_open(const ttyacct_state &st, FILE *out);

// The whole run on the given paths: the accounting file wtmp (short records)
// when it exists, else wtmpx (extended records); the save file save. Lines
// go to out, messages to err. Returns the exit status (0, or 1 after a
// message).
int ttyacct_account(const char *wtmp, const char *wtmpx, const char *save, FILE *out, FILE *err);

// The program on "/var/adm/wtmp" and "/var/adm/wtmpx": ttyacct ANY SAVEFILE.
int ttyacct_main(int argc, char **argv);
