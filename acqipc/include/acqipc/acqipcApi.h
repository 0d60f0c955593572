/* acqipc: what every public header of the library shares.
 *
 * The library is built with hidden symbol visibility; ACQIPC_API marks the
 * declarations that form its interface and are exported from libacqipc.so.
 * Callers may be written in C or C++; the headers hold plain C only. */
#ifndef ACQIPC_ACQIPCAPI_H
#define ACQIPC_ACQIPCAPI_H

#if defined(__GNUC__) || defined(__clang__)
#define ACQIPC_API __attribute__((visibility("default")))
#define ACQIPC_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define ACQIPC_NORETURN __attribute__((noreturn))
#else
#define ACQIPC_API
#define ACQIPC_PRINTF(fmt, first)
#define ACQIPC_NORETURN
#endif

#ifdef __cplusplus
#define ACQIPC_BEGIN_DECLS extern "C" {
#define ACQIPC_END_DECLS }
#else
#define ACQIPC_BEGIN_DECLS
#define ACQIPC_END_DECLS
#endif

#endif
