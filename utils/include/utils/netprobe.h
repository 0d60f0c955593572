// netprobe: lists the Ethernet interfaces by asking each candidate driver,
// through the data link provider interface, to attach to points of
// attachment 0, 1, 2, ... until it refuses. Each interface found prints as
// the device path followed by its number ("/dev/hme0").
#pragma once

#include "dlpi/dlpi.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The candidate devices, in the order probed.
extern const char *const netprobe_devices[];
extern const size_t netprobe_ndevices;

// Seconds the acknowledgement of a request is waited for.
constexpr unsigned NETPROBE_ACK_TIMEOUT = 20;

// Sends an attach request for point ppa (control part only, normal
// priority). Returns 0, or -1 with errno set.
int dlattachreq(int fd, uint32_t ppa);

// Sends a detach request. Returns 0, or -1 with errno set.
int dldetachreq(int fd);

// Waits (at most NETPROBE_ACK_TIMEOUT seconds) for the acknowledgement of the
// request just sent, read into bufp (DL_ERROR_ACK_SIZE bytes). Returns 0 for
// a high-priority OK acknowledgement; otherwise -1 with errno ENXIO for an
// error acknowledgement with DL_BADPPA and EIO for anything else (a failed
// receive is reported through the error printer first).
int dlokack(int fd, char *bufp);

// One receive with the alarm: the caller's name goes into the messages
// ("getmsg failed in dlokack"), which print through the error printer.
// Returns 0, or -1 after a message.
int strgetmsg(int fd, struct strbuf *ctlp, struct strbuf *datap, int *flagsp, const char *caller);

// Probes one device path, printing a line on out for every interface found.
// Returns the number found.
int netprobe_device(const char *path, FILE *out);

// Probes the devices in order. Returns the number of interfaces found.
int netprobe_run(const char *const *devices, size_t n, FILE *out);

// The program: probes netprobe_devices and returns the exit status, which is
// the argument count.
int netprobe_main(int argc, char **argv);
