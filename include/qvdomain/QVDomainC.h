/* QVDomain for C: the verdict of `qvdomain PATTERN NAME` on const strings,
 * quiet and safe from any number of threads. A C compiler and a C++ compiler
 * both accept this header.
 *
 * Strings are given as a pointer and a length in bytes, and may hold any
 * bytes; as on the command line, a NUL byte ends a string, and of what stands
 * before it the first 255 bytes are kept (all the matcher reads). A pointer may
 * be NULL when its length is 0. Nothing the caller passes is written but *out;
 * nothing is printed; only the handles below allocate, when they are made. */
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

/* A rule list and a single pattern, each repaired once and held behind an
 * opaque handle (see qvdomain::PatternSet and qvdomain::Pattern). A handle is
 * immutable: any number of threads may use one at once. Every answer is the
 * program's verdict, rule by rule. */
struct qvdomain_set;
struct qvdomain_pattern;

/* A string given as a pointer and a length; data may be NULL when len is 0. */
struct qvdomain_string {
  const char* data;
  size_t len;
};

/* A set of count rules; NULL when memory ran out, or rules is NULL with count
 * above 0. Free it with qvdomain_set_free. */
QVDOMAIN_C_API struct qvdomain_set* qvdomain_set_new(const struct qvdomain_string* rules, size_t count);
/* qvdomain_set_new with flags (QVDOMAIN_IGNORE_CASE folds every rule and each
 * name looked up); with flags 0 it is the call above. */
QVDOMAIN_C_API struct qvdomain_set* qvdomain_set_new_flags(const struct qvdomain_string* rules, size_t count,
                                                           unsigned flags);
/* 1 when some rule of the set matches the name, 0 when none does (or set is NULL). */
QVDOMAIN_C_API int qvdomain_set_matches(const struct qvdomain_set* set, const char* name, size_t name_len);
/* The lowest index of a rule that matches the name, or -1 (also for a NULL set). */
QVDOMAIN_C_API ptrdiff_t qvdomain_set_first_match(const struct qvdomain_set* set, const char* name,
                                                  size_t name_len);
/* Frees a set; NULL is allowed. */
QVDOMAIN_C_API void qvdomain_set_free(struct qvdomain_set* set);

/* A pattern repaired once; NULL when memory ran out. */
QVDOMAIN_C_API struct qvdomain_pattern* qvdomain_pattern_new(const char* pattern, size_t pattern_len);
/* qvdomain_pattern_new with flags (QVDOMAIN_IGNORE_CASE folds the pattern and
 * each name it is given); with flags 0 it is the call above. */
QVDOMAIN_C_API struct qvdomain_pattern* qvdomain_pattern_new_flags(const char* pattern, size_t pattern_len,
                                                                   unsigned flags);
/* 1 when the name matches the pattern as the program decides it, 0 when not (or p is NULL). */
QVDOMAIN_C_API int qvdomain_pattern_matches(const struct qvdomain_pattern* p, const char* name,
                                            size_t name_len);
/* Frees a pattern; NULL is allowed. */
QVDOMAIN_C_API void qvdomain_pattern_free(struct qvdomain_pattern* p);

#ifdef __cplusplus
}
#endif

#endif /* QVDOMAIN_C_H */
