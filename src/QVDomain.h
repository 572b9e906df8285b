// QVDomain: decides whether a domain name matches a domain pattern, and
// repairs both strings before the match. Every decision is traced on stdout.
#ifndef QVDOMAIN_H
#define QVDOMAIN_H

#include <cstddef>
#include <cstdint>

// What the validator and the matcher know about the position they have
// reached in a pattern. Codes 17 and 18 share the number space but are not
// parse states: 17 is the verdict carried from a matching list alternative,
// 18 marks a star-preceded negation in the pattern's last label.
enum DomainStatus : std::uint8_t {
  DOMAIN_STATUS_START = 0,
  DOMAIN_STATUS_STAR = 1,
  DOMAIN_STATUS_LIST_START = 2,
  DOMAIN_STATUS_LIST_STOP = 3,
  DOMAIN_STATUS_LIST_SEPARATOR = 4,
  DOMAIN_STATUS_LIST_PARSE = 5,
  DOMAIN_STATUS_EQUAL = 6,
  DOMAIN_STATUS_NEGATE = 7,
  DOMAIN_STATUS_NEGATE_PARSE = 8,
  DOMAIN_STATUS_SEPARATOR = 9,
  DOMAIN_STATUS_LIST_STAR = 10,
  DOMAIN_STATUS_LIST_STAR_STOP = 11,
  DOMAIN_STATUS_LIST_NEGATE_START = 12,
  DOMAIN_STATUS_LIST_NEGATE_PARSE = 13,
  DOMAIN_STATUS_LIST_NEGATE_STOP = 14,
  DOMAIN_STATUS_LIST_NEGATE_SEPARATOR = 15,
  DOMAIN_STATUS_END = 16,
  DOMAIN_STATUS_LIST_TRUE = 17,
  DOMAIN_STATUS_LAST_LEVEL = 18,
};

// Both strings are considered up to this many characters.
inline constexpr std::size_t DOMAIN_MAX_LEN = 32;

// Modes of ValidateDomainString.
inline constexpr std::uint8_t VALIDATE_MATCH = 0;    // the string is a name
inline constexpr std::uint8_t VALIDATE_CONTROL = 1;  // the string is a pattern

// Matches the name MatchStr against the pattern ControlStr, tracing every
// step on stdout. Len is the number of pattern characters to parse (values
// above DOMAIN_MAX_LEN count as DOMAIN_MAX_LEN). Returns 0 for no match and a
// non-zero value (1, or DOMAIN_STATUS_LIST_TRUE) for a match; callers test the
// result against 0 only. Neither string is written. Each string is read as if
// it ended after its 255th character, so no read goes past either string.
std::uint8_t QVDomainMatch(const char* ControlStr, const char* MatchStr, std::size_t Len);

// Repairs Str in place: a pattern in VALIDATE_CONTROL mode, a name in
// VALIDATE_MATCH mode; any other Mode does nothing and prints nothing. Each
// step is traced on stdout. Only the first min(Len, DOMAIN_MAX_LEN)
// characters are examined; Len is normally the string's own length.
//
// Storage contract: with Len at most the string's length, every write lands
// inside the string. A larger Len brings the terminator into the scan, and in
// control mode a list left open there is closed by a `]` written over the
// terminator, with a new terminator behind it: the pattern grows by one
// character, so such a caller provides storage of at least strlen(Str) + 2
// bytes. A name never grows.
void ValidateDomainString(char* Str, std::uint8_t Mode, std::size_t Len);

#endif  // QVDOMAIN_H
