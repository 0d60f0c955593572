// The provider side of the data link layer: the message frame on the wire,
// the answers of a provider to attach and detach requests, the Linux
// interface lookup and a fake driver for tests. Used by the two back ends of
// dlpi.h and by the dlpifake program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One message. A part is present or absent; an absent part has no bytes.
struct dlpi_msg {
    bool hipri = false;
    bool has_ctl = false;
    bool has_data = false;
    std::vector<unsigned char> ctl;
    std::vector<unsigned char> data;
};

// Frame of one message on a sequenced-packet socket, all fields big-endian:
// 0 flags (bit 0: high priority), 4 control length (-1: absent),
// 8 data length (-1: absent), 12 the control bytes, then the data bytes.
constexpr size_t DLPI_FRAME_HEAD = 12;
// The largest frame either side sends or accepts.
constexpr size_t DLPI_FRAME_MAX = 65536;

std::vector<unsigned char> dlpi_frame_encode(const dlpi_msg &m);
// Returns 0, or -1 when the bytes are not one whole frame.
int dlpi_frame_decode(const unsigned char *p, size_t n, dlpi_msg *m);

// A provider stream: points of attachment 0 ... nppa-1 exist.
struct dlpi_provider {
    int nppa = 0;
    long attached = -1;   // the attached point, -1 while unattached
};

// The provider's answer to one message sent down the stream: attach and
// detach requests are acknowledged (OK, or an error acknowledgement with
// DL_BADPPA for a point that does not exist, DL_OUTSTATE for a request in the
// wrong state, DL_BADPRIM for an unknown or short primitive). A message
// without a control part gets no answer (returns false).
bool dlpi_provider_answer(dlpi_provider *p, const dlpi_msg &req, dlpi_msg *reply);

// Names of the Ethernet interfaces (type 1) under sysfs_net (normally
// "/sys/class/net") whose device is bound to the driver of that name, in
// interface index order.
std::vector<std::string> dlpi_linux_interfaces(const std::string &sysfs_net, const std::string &driver);

// The driver name of a device path: its last component ("/dev/hme" -> "hme");
// empty when there is none.
std::string dlpi_driver_name(const char *path);

// A driver of the fake: it acknowledges attachments 0 ... nppa-1 and refuses
// the next with DL_BADPPA, or (silent) never answers anything.
struct dlpi_fake_driver {
    std::string name;
    int nppa = 0;
    bool silent = false;
};

// Parses "NAME:N" or "NAME:silent". Returns 0, or -1 for a bad text.
int dlpi_fake_parse(const char *text, dlpi_fake_driver *d);

// Listens on DIR/NAME for every driver, writes "ready\n" to ready_fd (if not
// -1) once all are listening, and serves connections until the process is
// killed. Each connection is a fresh, unattached stream. Returns -1 with a
// message on standard error when a socket cannot be made.
int dlpi_fake_serve(const std::string &dir, const std::vector<dlpi_fake_driver> &drivers, int ready_fd);
