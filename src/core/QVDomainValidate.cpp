// The validator: one pass over a pattern (control mode) or a name (match
// mode) that repairs the string in place at the first character that may not
// stand where it stands.
#include <cstdio>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "core/QVDomainSink.h"

using qvdomain::TracePhase;

namespace {

using u8 = std::uint8_t;

// Outcomes of the control scan's transition table besides a new status.
constexpr u8 SCAN_STOP = 0xFF;    // the character may not stand here: repair
constexpr u8 SCAN_ACCEPT = 0xFE;  // the terminator ends a complete pattern

// What the name scan returns when it cut nothing.
constexpr u8 NO_CUT = qvdomain::detail::NO_CUT;

// One control scan: the string, how much of it is examined, and where.
template <typename Sink>
struct ScanState {
  Sink* Trace;  // where the trace goes
  char* Str;    // the string, changed in place
  u8 Len;       // examined length, lowered by each star collapse
  u8 Idx;       // position under examination
  u8 Status;    // status code in force before Str[Idx]
};

// Trace lines of a repair carry the position under examination.
template <typename Sink>
[[gnu::always_inline]] inline void Line(Sink* sink, TracePhase phase, unsigned Idx, const char* line) {
  if constexpr (Sink::kTraces) {
    qvdomain::detail::TracePositions w;
    w.Idx = static_cast<int>(Idx);
    sink->Puts(phase, w, line);
  }
}
template <typename Sink>
[[gnu::always_inline]] inline void Out(Sink* sink, TracePhase phase, unsigned Idx, const char* fmt, int arg) {
  if constexpr (Sink::kTraces) {
    qvdomain::detail::TracePositions w;
    w.Idx = static_cast<int>(Idx);
    sink->Printf(phase, w, fmt, arg);
  }
}
// A line of the control scan at its current position.
template <typename Sink>
[[gnu::always_inline]] inline void Line(const ScanState<Sink>& s, const char* line) {
  Line(s.Trace, TracePhase::PatternRepair, s.Idx, line);
}

template <typename Sink>
[[gnu::always_inline]] inline unsigned char At(const ScanState<Sink>& s) {
  return static_cast<unsigned char>(s.Str[s.Idx]);
}

// At least k characters lie behind Idx within the examined length.
template <typename Sink>
[[gnu::always_inline]] inline bool Follow(const ScanState<Sink>& s, unsigned k) {
  return s.Idx + k < s.Len;
}

// next when the condition holds, a stop otherwise.
u8 OrStop(bool ok, u8 next) { return ok ? next : SCAN_STOP; }

// What a byte is to the scans: a literal character, `.`, or one of the other
// reserved bytes (the pattern characters and the terminator), which end a name.
constexpr unsigned char BYTE_LITERAL = 0;
constexpr unsigned char BYTE_DOT = 1;
constexpr unsigned char BYTE_SPECIAL = 2;

constexpr struct ByteClasses {
  unsigned char Of[256];
  constexpr ByteClasses() : Of{} {
    for (const char c : qvdomain::detail::RESERVED_BYTES) Of[static_cast<unsigned char>(c)] = BYTE_SPECIAL;
    Of[static_cast<unsigned char>('.')] = BYTE_DOT;
  }
} CLASSES;

bool IsLiteral(unsigned char c) { return CLASSES.Of[c] == BYTE_LITERAL; }

// The cell of the transition table for the current status and character.
template <typename Sink>
[[gnu::always_inline]] inline u8 ControlTransition(const ScanState<Sink>& s, unsigned char c) {
  bool literal = IsLiteral(c);
  switch (s.Status) {
    case DOMAIN_STATUS_START:
    case DOMAIN_STATUS_SEPARATOR:
      if (c == '!') return OrStop(Follow(s, 1), DOMAIN_STATUS_NEGATE);
      if (c == '*') return DOMAIN_STATUS_STAR;  // a star needs no room
      if (c == '[') return OrStop(Follow(s, 2), DOMAIN_STATUS_LIST_START);
      if (literal) return DOMAIN_STATUS_EQUAL;
      // An empty pattern is complete; a pattern may not end behind a `.`.
      return c == '\0' && s.Status == DOMAIN_STATUS_START ? SCAN_ACCEPT : SCAN_STOP;
    case DOMAIN_STATUS_STAR:
    case DOMAIN_STATUS_LIST_STOP:
    case DOMAIN_STATUS_EQUAL:
    case DOMAIN_STATUS_NEGATE_PARSE:
      if (c == '.') return OrStop(Follow(s, 1), DOMAIN_STATUS_SEPARATOR);
      if (c == '\0') return SCAN_ACCEPT;
      // Only a literal label or a negated word goes on with literal characters.
      if (literal && (s.Status == DOMAIN_STATUS_EQUAL || s.Status == DOMAIN_STATUS_NEGATE_PARSE))
        return s.Status;
      return SCAN_STOP;
    case DOMAIN_STATUS_LIST_START:
      if (c == '*') return OrStop(Follow(s, 1), DOMAIN_STATUS_LIST_STAR);
      return literal ? OrStop(Follow(s, 1), DOMAIN_STATUS_LIST_PARSE) : SCAN_STOP;
    case DOMAIN_STATUS_LIST_SEPARATOR:
    case DOMAIN_STATUS_LIST_NEGATE_START:
      return literal ? OrStop(Follow(s, 1), DOMAIN_STATUS_LIST_PARSE) : SCAN_STOP;
    case DOMAIN_STATUS_LIST_PARSE:
      if (c == '|') return OrStop(Follow(s, 2), DOMAIN_STATUS_LIST_SEPARATOR);
      if (c == ']') return DOMAIN_STATUS_LIST_STOP;
      return literal ? OrStop(Follow(s, 1), DOMAIN_STATUS_LIST_PARSE) : SCAN_STOP;
    case DOMAIN_STATUS_NEGATE:
      if (c == '[') return OrStop(Follow(s, 3), DOMAIN_STATUS_LIST_NEGATE_START);
      return OrStop(literal, DOMAIN_STATUS_NEGATE_PARSE);
    case DOMAIN_STATUS_LIST_STAR: return OrStop(c == ']', DOMAIN_STATUS_LIST_STOP);
    default: return SCAN_STOP;
  }
}

// The line that announces a transition; a literal character prints none.
const char* TransitionLine(unsigned char c, u8 next) {
  switch (c) {
    case '.': return "Control Validation: SEPARATOR FOUND";
    case '!': return "Control Validation: NEGATE FOUND";
    case '*':
      return next == DOMAIN_STATUS_LIST_STAR ? "Control Validation: LIST STAR FOUND"
                                             : "Control Validation: STAR FOUND";
    case '[':
      return next == DOMAIN_STATUS_LIST_NEGATE_START ? "Control Validation: LIST NEGATE START FOUND"
                                                     : "Control Validation: LIST START FOUND";
    case ']': return "Control Validation: LIST STOP FOUND";
    case '|': return "Control Validation: LIST SEPARATOR FOUND";
    default: return nullptr;
  }
}

// A star label right behind another star label: the second star and the `.`
// in front of it are removed, and Idx comes to rest on the first star.
template <typename Sink>
[[gnu::always_inline]] inline void CollapseStar(ScanState<Sink>& s) {
  Line(s, "Control Validation: DOUBLE STAR SHIFTING");
  unsigned p = s.Idx + 1u;
  for (; p < s.Len && s.Str[p] != '\0'; ++p) {
    Out(s.Trace, TracePhase::PatternRepair, p, "Control Validation: DOUBLE STAR SHIFTING %d\n",
        static_cast<int>(p));
    s.Str[p - 2] = s.Str[p];
  }
  Out(s.Trace, TracePhase::PatternRepair, p, "Control Validation: DOUBLE STAR SHIFTING END AT %d\n",
      static_cast<int>(p));
  s.Str[p - 2] = '\0';
  s.Len = static_cast<u8>(s.Len - 2);
  s.Idx = static_cast<u8>(s.Idx - 2);
}

// Cuts or closes the string at a stop, by the status in force before the
// offending character at Idx.
template <typename Sink>
[[gnu::always_inline]] inline void Repair(ScanState<Sink>& s) {
  char* Str = s.Str;
  const unsigned Idx = s.Idx;
  switch (s.Status) {
    case DOMAIN_STATUS_LIST_START:
    case DOMAIN_STATUS_NEGATE:
      // The unfinished label goes, together with the `.` in front of it.
      Line(s, "Control Validation: END WITH LIST_START or NEGATE");
      Str[Idx <= 1 ? 0 : Idx - 2] = '\0';
      return;
    case DOMAIN_STATUS_LIST_NEGATE_START:
      Line(s, "Control Validation: END WITH NEGATE_START");
      Str[Idx <= 2 ? 0 : Idx - 3] = '\0';
      return;
    case DOMAIN_STATUS_LIST_SEPARATOR:
      // The list keeps the alternatives it had completed.
      Line(s, "Control Validation: END WITH LIST_SEPARATOR");
      Str[Idx - 1] = ']';
      Str[Idx] = '\0';
      return;
    case DOMAIN_STATUS_LIST_PARSE:
    case DOMAIN_STATUS_LIST_STAR: {
      // The offending character closes the list. When it was the terminator
      // itself at the last examined position, a new terminator goes behind it
      // (the caller's contract provides that byte).
      Line(s, "Control Validation: END WITH LIST_PARSE or STAR");
      bool wasTerminator = Str[Idx] == '\0';
      Str[Idx] = ']';
      if (Idx + 1 < s.Len || wasTerminator) Str[Idx + 1] = '\0';
      return;
    }
    case DOMAIN_STATUS_SEPARATOR:
      Line(s, "Control Validation: END WITH SEPARATOR");
      Str[Idx - 1] = '\0';
      return;
    default:
      Line(s, "Control Validation: END WITH INVALID CHAR");
      Str[Idx] = '\0';
      return;
  }
}

template <typename Sink>
[[gnu::always_inline]] inline void ControlScan(Sink& sink, char* Str, u8 Len) {
  ScanState<Sink> s{&sink, Str, Len, 0, DOMAIN_STATUS_START};
  for (; s.Idx < s.Len; ++s.Idx) {
    unsigned char c = At(s);
    // The table's most frequent cell, first: a literal character inside a
    // literal label or a negated word leaves the status as it is.
    if (IsLiteral(c) && (s.Status == DOMAIN_STATUS_EQUAL || s.Status == DOMAIN_STATUS_NEGATE_PARSE)) continue;
    u8 next = ControlTransition(s, c);
    if (next == SCAN_ACCEPT) {
      Line(s, "Control Validation: NULL TERMINATION");
      return;
    }
    if (next == SCAN_STOP) {
      Repair(s);
      return;
    }
    if (c == '*' && s.Status == DOMAIN_STATUS_SEPARATOR && s.Idx >= 2 && s.Str[s.Idx - 2] == '*')
      CollapseStar(s);
    if (const char* line = TransitionLine(c, next)) Line(s, line);
    s.Status = next;
  }
  Line(s, "Control Validation: END WITH 32 CHAR");
}

// Cuts a name at its first pattern character, empty label, or `.` at the
// start or the end of the examined name. A name never grows. Returns where
// the cut put its NUL, or NO_CUT.
template <typename Sink>
[[gnu::always_inline]] inline u8 MatchScan(Sink& sink, char* Str, u8 Len) {
  Line(&sink, TracePhase::NameRepair, 0, "Match Validation: START");
  u8 Status = DOMAIN_STATUS_START;
  for (unsigned Idx = 0; Idx < Len; ++Idx) {
    // A run of name characters: each leaves DOMAIN_STATUS_EQUAL.
    if (CLASSES.Of[static_cast<unsigned char>(Str[Idx])] == BYTE_LITERAL) [[likely]] {
      while (Idx + 1 < Len && CLASSES.Of[static_cast<unsigned char>(Str[Idx + 1])] == BYTE_LITERAL) ++Idx;
      Status = DOMAIN_STATUS_EQUAL;
      continue;
    }
    const unsigned char kind = CLASSES.Of[static_cast<unsigned char>(Str[Idx])];
    if (kind == BYTE_SPECIAL) {
      if (Status == DOMAIN_STATUS_SEPARATOR) {
        Str[Idx - 1] = '\0';  // the `.` in front goes with the rest
        Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: END WITH SEPARATOR");
        return static_cast<u8>(Idx - 1);
      }
      Str[Idx] = '\0';
      Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: END WITHOUT SEPARATOR");
      return static_cast<u8>(Idx);
    }
    // A `.`:
    if (Idx == 0) {
      Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: FIRST CHAR SEPARATOR");
      Str[0] = '\0';
      return 0;
    }
    if (Status == DOMAIN_STATUS_SEPARATOR) {
      Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: DOUBLE SEPARATOR");
      Str[Idx - 1] = '\0';
      return static_cast<u8>(Idx - 1);
    }
    if (Idx + 1u == Len) {
      Str[Idx] = '\0';
      Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: END WITH SEPARATOR");
      return static_cast<u8>(Idx);
    }
    Line(&sink, TracePhase::NameRepair, Idx, "Match Validation: SEPARATOR FOUND");
    Status = DOMAIN_STATUS_SEPARATOR;
  }
  return NO_CUT;
}

}  // namespace

namespace qvdomain::detail {

template <typename Sink>
void Validate(Sink& sink, char* Str, std::uint8_t Mode, std::size_t Len) {
  const u8 limited = static_cast<u8>(Len > DOMAIN_MAX_LEN ? DOMAIN_MAX_LEN : Len);
  if (Mode == VALIDATE_CONTROL) {
    Line(&sink, TracePhase::PatternRepair, 0, "Control Validation: START");
    ControlScan(sink, Str, limited);
  } else if (Mode == VALIDATE_MATCH) {
    MatchScan(sink, Str, limited);
  }
}

template <typename Sink>
std::uint8_t RepairName(Sink& sink, char* Str, std::size_t Len) {
  return MatchScan(sink, Str, static_cast<u8>(Len > DOMAIN_MAX_LEN ? DOMAIN_MAX_LEN : Len));
}

template std::uint8_t RepairName<NullSink>(NullSink&, char*, std::size_t);
template void Validate<StdoutSink>(StdoutSink&, char*, std::uint8_t, std::size_t);
template void Validate<NullSink>(NullSink&, char*, std::uint8_t, std::size_t);
template void Validate<LineSink>(LineSink&, char*, std::uint8_t, std::size_t);

}  // namespace qvdomain::detail

void ValidateDomainString(char* Str, std::uint8_t Mode, std::size_t Len) {
  qvdomain::detail::StdoutSink sink;
  qvdomain::detail::Validate(sink, Str, Mode, Len);
}
