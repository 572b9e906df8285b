/* QVDomain for C: the verdict of `qvdomain PATTERN NAME` on const strings,
 * quiet and safe from any number of threads. A C compiler and a C++ compiler
 * both accept this header.
 *
 * Strings are given as a pointer and a length in bytes, and may hold any
 * bytes; as on the command line, a NUL byte ends a string, and of what stands
 * before it the first 255 bytes are kept (all the matcher reads). A pointer may
 * be NULL when its length is 0. Nothing the caller passes is written but
 * the out-parameters (*out, *error, *len); nothing is printed; only the
 * handles below allocate, when they are made, and only qvdomain_rules_load
 * reads a file. */
#ifndef QVDOMAIN_C_H
#define QVDOMAIN_C_H

#include <stddef.h>
#include <stdint.h>

#include "QVDomainVersion.h"

#if defined(__GNUC__) || defined(__clang__)
#define QVDOMAIN_C_API __attribute__((visibility("default")))
/* A call whose result is discarded is a mistake: the compiler warns. */
#define QVDOMAIN_WARN_UNUSED_RESULT __attribute__((warn_unused_result))
#else
#define QVDOMAIN_C_API
#define QVDOMAIN_WARN_UNUSED_RESULT
#endif

/* Flags of the *_flags calls, combined with |; other bits are reserved: the
 * calls that build a handle (qvdomain_set_new_flags,
 * qvdomain_pattern_new_flags, qvdomain_rules_load) refuse them and return
 * NULL, the one-call functions (qvdomain_matches_flags, qvdomain_check_flags)
 * ignore them. QVDOMAIN_IGNORE_CASE folds both strings, ASCII only ('A' to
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
 * flags 0 they are the calls above. Unknown bits of flags are ignored. */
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
 * name looked up); with flags 0 it is the call above. NULL when flags hold a
 * bit not named above. */
QVDOMAIN_C_API struct qvdomain_set* qvdomain_set_new_flags(const struct qvdomain_string* rules, size_t count,
                                                           unsigned flags);
/* 1 when some rule of the set matches the name, 0 when none does (or set is NULL). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_set_matches(const struct qvdomain_set* set,
                                                                    const char* name, size_t name_len);
/* The lowest index of a rule that matches the name, or -1 (also for a NULL set). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT ptrdiff_t qvdomain_set_first_match(const struct qvdomain_set* set,
                                                                              const char* name,
                                                                              size_t name_len);
/* Frees a set; NULL is allowed. */
QVDOMAIN_C_API void qvdomain_set_free(struct qvdomain_set* set);

/* A pattern repaired once; NULL when memory ran out. */
QVDOMAIN_C_API struct qvdomain_pattern* qvdomain_pattern_new(const char* pattern, size_t pattern_len);
/* qvdomain_pattern_new with flags (QVDOMAIN_IGNORE_CASE folds the pattern and
 * each name it is given); with flags 0 it is the call above. NULL when flags
 * hold a bit not named above. */
QVDOMAIN_C_API struct qvdomain_pattern* qvdomain_pattern_new_flags(const char* pattern, size_t pattern_len,
                                                                   unsigned flags);
/* 1 when the name matches the pattern as the program decides it, 0 when not (or p is NULL). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_pattern_matches(const struct qvdomain_pattern* p,
                                                                        const char* name, size_t name_len);
/* Frees a pattern; NULL is allowed. */
QVDOMAIN_C_API void qvdomain_pattern_free(struct qvdomain_pattern* p);

/* What the repair and the length limit do to a rule of a set, as bits of
 * qvdomain_set_rule_status (see qvdomain::RuleStatus in QVDomainRules.h). */
#define QVDOMAIN_RULE_REPAIRED 1u /* the repair changes the rule: what runs is not what was written */
#define QVDOMAIN_RULE_CUT 2u      /* the rule as repaired is longer than 32 characters: only 32 are read */

/* The status bits of rule i of the set (0: it runs as written, whole), or -1
 * when set is NULL or i is not below the number of its rules. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT int qvdomain_set_rule_status(const struct qvdomain_set* set,
                                                                        size_t i);

/* A rule file loaded into a set, as qvdomain-grep -f reads it (see
 * qvdomain::LoadRules in QVDomainRules.h): one pattern a line, comments
 * ('#' as the first non-blank byte) and blank lines skipped, trailing blanks,
 * tabs and CR stripped, a NUL ending the pattern, the first 255 bytes of each
 * pattern kept; path "-" reads standard input. The handle is immutable, like
 * a set's. */
struct qvdomain_rules;

/* Loads the file at path with flags (0 or QVDOMAIN_IGNORE_CASE). Returns the
 * handle and sets *error (when error is not NULL) to 0; free it with
 * qvdomain_rules_free. Returns NULL, with *error set to an errno value, when
 * the file cannot be read to its end (ENOENT, EACCES, EISDIR for a
 * directory, EIO...: a list holding only part of a file is not handed out;
 * strerror says why), when path is NULL or flags hold another bit (EINVAL),
 * when the rules are more than a set holds (EFBIG), or when memory ran out
 * (ENOMEM). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT struct qvdomain_rules* qvdomain_rules_load(const char* path,
                                                                                      unsigned flags,
                                                                                      int* error);
/* The set of the file's rules, in the file's order; owned by the handle
 * (valid until qvdomain_rules_free, never given to qvdomain_set_free). NULL
 * for a NULL handle. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT const struct qvdomain_set* qvdomain_rules_set(
    const struct qvdomain_rules* rules);
/* How many rules the file holds (0 for a NULL handle). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT size_t qvdomain_rules_count(const struct qvdomain_rules* rules);
/* The line, counted from 1, that rule i was read from; 0 when i is not below
 * the count (or the handle is NULL). */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT uint64_t qvdomain_rules_line(const struct qvdomain_rules* rules,
                                                                        size_t i);
/* Rule i as read, NUL-terminated, owned by the handle; its length goes to
 * *len when len is not NULL. NULL when i is not below the count. */
QVDOMAIN_C_API QVDOMAIN_WARN_UNUSED_RESULT const char* qvdomain_rules_text(const struct qvdomain_rules* rules,
                                                                           size_t i, size_t* len);
/* Frees a loaded list and its set; NULL is allowed. */
QVDOMAIN_C_API void qvdomain_rules_free(struct qvdomain_rules* rules);

#ifdef __cplusplus
}
#endif

#endif /* QVDOMAIN_C_H */
