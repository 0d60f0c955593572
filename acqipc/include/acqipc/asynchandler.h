/* The asynchronous signal-handler service (built from platform/asynchandler
 * into libacqipc.so, whose named queues call it).
 *
 * A process registers, for a signal, a handler that must not run inside the
 * signal handler (it may call anything: malloc, stdio, the message queues).
 * When the signal arrives, the interrupt-level function runs inside the
 * signal handler and forwards the signal to non-interrupt processing with
 * processNonInterrupt(); that call only marks the signal pending and writes
 * one byte to a self-pipe, both safe at interrupt level. The handler itself
 * runs later, from the process's own flow, when the process calls
 * asyncDispatch() (or asyncWait(), which waits for the pipe and then
 * dispatches).
 *
 * How a receiving process uses it with a named message queue:
 *
 *     NAMED_Q_ID q = createMsgQ("Qbravo", 0, 256);
 *     setMsgQAsync(q, on_message);          // registers on_message for SIGUSR1
 *     for (;;) {
 *         struct pollfd p[2] = {{asyncHandlerFd(), POLLIN, 0}, {other_fd, POLLIN, 0}};
 *         poll(p, 2, -1);                   // or simply asyncWait(-1)
 *         if (p[0].revents) asyncDispatch();   // on_message() runs here
 *         ...
 *     }
 *
 * Signals of one kind coalesce, as signals do: several deliveries before a
 * dispatch run the handler once. A handler therefore drains everything
 * that is waiting (for a queue: receive without waiting until -1).
 *
 * The pipe is created by the first registration, with close-on-exec and
 * non-blocking ends; a child made by fork gets a pipe of its own (the
 * parent's handlers stay registered in the child, as signal dispositions do).
 *
 * Signals are numbered as by the platform (1 .. 64). Every function is for
 * single-threaded processes, like the rest of the library.
 */
#ifndef ACQIPC_ASYNCHANDLER_H
#define ACQIPC_ASYNCHANDLER_H

#include <acqipc/acqipcApi.h>

ACQIPC_BEGIN_DECLS

/* Registers, for signal sig, the interrupt-level function isr (called inside
 * the signal handler with the signal number; null means "only forward":
 * processNonInterrupt(sig)) and the non-interrupt handler (called by
 * asyncDispatch; may be null). A second registration for the same signal
 * replaces the first. The signal is caught with restart of interrupted calls
 * where the platform restarts them. Returns 0, or -1 with errno set (EINVAL
 * for a signal that cannot be caught; the reason of a failed pipe or
 * sigaction otherwise). */
ACQIPC_API int registerAsyncHandlers(int sig, void (*isr)(int sig), void (*handler)(void));

/* Removes the registration of sig and restores the disposition that was in
 * place before the first registration. A pending, undispatched delivery is
 * discarded. Returns 0, or -1 with errno EINVAL when sig was not registered. */
ACQIPC_API int unregisterAsyncHandlers(int sig);

/* Forwards signal sig to non-interrupt processing: marks it pending and
 * wakes the process's loop. Safe at interrupt level (async-signal-safe);
 * keeps errno. Usable from the main flow too. A signal with no registration
 * is ignored. */
ACQIPC_API void processNonInterrupt(int sig);

/* The descriptor that becomes readable when a forwarded signal waits for
 * dispatch, for the process's poll/select loop; -1 before the first
 * registration. */
ACQIPC_API int asyncHandlerFd(void);

/* Runs, in signal-number order, the non-interrupt handler of every signal
 * that is pending, after clearing its mark (so a delivery during the handler
 * schedules another run). Never blocks. Returns the number of handlers
 * run. */
ACQIPC_API int asyncDispatch(void);

/* Waits up to timeout_ms milliseconds (negative: without limit) until a
 * forwarded signal is pending, then dispatches. Returns the number of
 * handlers run (0 on time-out), or -1 with errno set when the wait failed
 * or nothing is registered. An interrupting signal of another kind ends the
 * wait early with 0. */
ACQIPC_API int asyncWait(int timeout_ms);

ACQIPC_END_DECLS

#endif
