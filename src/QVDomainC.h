/* QVDomain for C: the verdict of `qvdomain PATTERN NAME` on const strings,
 * quiet and safe from any number of threads. A C compiler and a C++ compiler
 * both accept this header.
 *
 * Strings are given as a pointer and a length in bytes, and may hold any
 * bytes; as on the command line, a NUL byte ends a string, and of what stands
 * before it the first 255 bytes are kept (all the matcher reads). A pointer may
 * be NULL when its length is 0. Nothing the caller passes is written but *out;
 * nothing is allocated; nothing is printed. */
#ifndef QVDOMAIN_C_H
#define QVDOMAIN_C_H

#include <stddef.h>

#include "QVDomainVersion.h"

#if defined(__GNUC__) || defined(__clang__)
#define QVDOMAIN_C_API __attribute__((visibility("default")))
/* A call whose result is discarded is a mistake: the compiler warns. */
#define QVDOMAIN_WARN_UNUSED_RESULT __attribute__((warn_unused_result))
#else
#define QVDOMAIN_C_API
#define QVDOMAIN_WARN_UNUSED_RESULT
#endif

/* Flags of the *_flags calls, combined with |; other bits are reserved and
 * have no effect. QVDOMAIN_IGNORE_CASE folds both strings, ASCII only ('A' to
 * 'Z' become 'a' to 'z'), before the repair: the verdict is exactly the
 * default verdict on the folded strings, and the repaired strings reported
 * are the folded ones. Without it, bytes are compared as they are, as the
 * program `qvdomain PATTERN NAME` compares them (see QVDomain.h for why). */
#define QVDOMAIN_IGNORE_CASE 1u

#ifdef __cplusplus
extern "C" {
#endif

/* What qvdomain_check reports; the fields of qvdomain::CheckResult. The
 * repair examines only the first 32 characters of each string while the
 * matcher reads up to 255: a verdict on a string over the limit is not a
 * verdict on the whole string, and a caller deciding access should refuse it
 * (see QVDomain.h). */
struct qvdomain_check_result {
  int matched;                /* 1: the program prints True */
  int pattern_repaired;       /* 1: the repair changed the pattern */
  int name_repaired;          /* 1: the repair changed the name */
  int pattern_over_limit;     /* 1: the repaired pattern is longer than 32 characters */
  int name_over_limit;        /* 1: the repaired name is longer than 32 characters */
  char repaired_pattern[256]; /* the pattern as matched, NUL-terminated */
  char repaired_name[256];    /* the name as matched, NUL-terminated */
};

/* 1 when the name matches the pattern as the program decides it, 0 when not. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_matches(const char* pattern, size_t pattern_len,
                                                                const char* name, size_t name_len);

/* Fills *out and returns out->matched (1 or 0); returns -1 and writes nothing
 * when out is NULL or memory ran out. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_check(const char* pattern, size_t pattern_len,
                                                              const char* name, size_t name_len,
                                                              struct qvdomain_check_result* out);

/* qvdomain_matches and qvdomain_check with flags (QVDOMAIN_IGNORE_CASE); with
 * flags 0 they are the calls above. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_matches_flags(const char* pattern, size_t pattern_len,
                                                                      const char* name, size_t name_len,
                                                                      unsigned flags);
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_check_flags(const char* pattern, size_t pattern_len,
                                                                    const char* name, size_t name_len,
                                                                    unsigned flags,
                                                                    struct qvdomain_check_result* out);

/* The library's version, "MAJOR.MINOR.PATCH": that of the library linked,
 * which may differ from the QVDOMAIN_VERSION_* macros of the header compiled. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT const char* qvdomain_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QVDOMAIN_C_H */
