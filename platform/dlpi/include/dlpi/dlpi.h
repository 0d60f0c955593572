// The data link provider interface over a STREAMS-like message layer of our
// own, since Linux has no STREAMS.
//
// A stream is opened on a device path ("/dev/hme") and carries messages with
// a control part and a data part, each present or absent, at normal or high
// priority. The data link primitives travel in the control part as 32-bit
// big-endian fields.
//
// Two back ends sit behind the same calls:
//  - Linux: the last component of the device path names a network driver,
//    and point of attachment n is the n-th Ethernet interface bound to that
//    driver under /sys/class/net (in interface index order). A driver with no
//    such interface cannot be opened (ENOENT). The provider answers attach
//    and detach requests itself, in the calling process.
//  - test: when the environment variable ZW_DLPI_TESTDIR names a directory,
//    opening "/dev/NAME" connects to the Unix sequenced-packet socket
//    DIR/NAME, where a fake driver (dlpi_fake_serve, or the dlpifake program)
//    answers. A missing socket cannot be opened.
//
// A stream is an ordinary descriptor: close it with dlpi_close, wait for it
// with poll. A blocking dlpi_getmsg is interrupted by a caught signal
// (EINTR) whose handler was installed without SA_RESTART.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One part of a message: maxlen is the room in buf when receiving (a negative
// maxlen, or a null strbuf, leaves the part unread); len is the length sent
// or received (-1: the part is absent).
struct strbuf {
    int maxlen;
    int len;
    char *buf;
};

// Message priority flag of dlpi_putmsg and dlpi_getmsg.
enum { RS_HIPRI = 1 };
// Return bits of dlpi_getmsg: part of the control or data part is still
// waiting and is returned by the next call.
enum { MORECTL = 1, MOREDATA = 2 };

// Data link primitives and the error codes of the error acknowledgement.
enum {
    DL_INFO_REQ = 0x00,
    DL_OK_ACK = 0x06,
    DL_ERROR_ACK = 0x08,
    DL_ATTACH_REQ = 0x0b,
    DL_DETACH_REQ = 0x0c,
};
enum {
    DL_OUTSTATE = 0x03,
    DL_SYSERR = 0x04,
    DL_BADPPA = 0x08,
    DL_BADPRIM = 0x09,
};
// Control part sizes: attach request and OK acknowledgement 8 bytes
// (primitive, one field), error acknowledgement 16, detach request 4.
enum {
    DL_ATTACH_REQ_SIZE = 8,
    DL_OK_ACK_SIZE = 8,
    DL_ERROR_ACK_SIZE = 16,
    DL_DETACH_REQ_SIZE = 4,
};

// The name of the environment variable that selects the test back end.
#define DLPI_TESTDIR_ENV "ZW_DLPI_TESTDIR"

// Opens a stream on the device path (oflag: O_RDWR and friends; only the
// close-on-exec bit is used). Returns a descriptor, or -1 with errno set.
int dlpi_open(const char *path, int oflag);

// Closes a stream. Returns 0, or -1 with errno set.
int dlpi_close(int fd);

// Sends one message. Either part may be null or have len -1 (absent); a
// message with neither part is refused (EINVAL). Returns 0, or -1 with
// errno set.
int dlpi_putmsg(int fd, const struct strbuf *ctlp, const struct strbuf *datap, int flags);

// Receives one message, waiting for it. *flagsp becomes RS_HIPRI for a
// high-priority message, else 0. Returns 0, a combination of MORECTL and
// MOREDATA when a part did not fit, or -1 with errno set (EINTR when a
// signal interrupted the wait, ENXIO when the provider has gone, EBADMSG for
// a malformed message).
int dlpi_getmsg(int fd, struct strbuf *ctlp, struct strbuf *datap, int *flagsp);

#ifdef __cplusplus
}
#endif
