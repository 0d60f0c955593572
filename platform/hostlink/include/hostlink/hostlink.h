// libhostlink: the client side of the host's command connection.
//
// initZeltComm(text) opens the connection: "unix:PATH" connects to a
// Unix-domain stream socket, "HOST:PORT" (a host name or address, IPv6
// addresses in brackets) to a TCP port. sendToZelt(line) writes the whole
// line to that connection, in order. A connection that cannot be opened, or
// that breaks, is reported once on standard error; lines are then dropped,
// never a crash (SIGPIPE is not raised).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the connection described by text (replacing an open one).
// Returns 0, or -1 after one message on standard error.
int initZeltComm(const char *text);

// Writes line (NUL-terminated) in full. Returns 0, or -1 when there is no
// usable connection (reported once per connection).
int sendToZelt(const char *line);

// Closes the connection, if any. Returns 0.
int closeZeltComm(void);

// 1 while a connection is open and has not failed.
int zeltCommOpen(void);

#ifdef __cplusplus
}
#endif
