// The domain matcher: one loop of cycles that alternates between parsing one
// control label of the pattern (the control step) and comparing it, one name
// character per cycle, with a label of the name (the match step).
#include <cstdio>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "core/QVDomainCycles.h"
#include "core/QVDomainSink.h"

#ifdef QVDOMAIN_COUNT_CYCLES
std::size_t MatchCycleCount = 0;
#endif

using qvdomain::TracePhase;

namespace {

using u8 = std::uint8_t;

// What the next cycle does; inside a match cycle CycleState is instead the
// verdict on the current label so far (1 true, 0 false).
constexpr u8 CYCLE_CONTROL = 0xFF;      // the next cycle runs the control step
constexpr u8 CYCLE_ENTER_MATCH = 0xFE;  // a label has ended; enter the match cycle

// What the next match-cycle entry has to do.
constexpr u8 MARK_NONE = 0xFF;           // nothing beyond the entry itself
constexpr u8 MARK_STAR_CONTINUE = 0xFE;  // a star before this label may take more
constexpr u8 MARK_LIST_START = 0xFD;     // a list: every alternative starts alike

// An 8-bit position addresses at most this many characters of a string; a
// read at or beyond it yields NUL, so the name and control cursors meet a
// terminator before they could wrap. ControlStartIdx is the exception: in a
// negated label compared with a long name label it counts on past 255 and
// wraps to 0 (the 8-bit behaviour, kept: the trace shows "- 0 (!)"). The
// wrap can decide a verdict: the alternatives after it are compared from
// the pattern's start again, so the exact length of a long name label
// matters (www.ab.com.ab.![api|www|net] rejects a last label of 119 to 124
// characters and accepts those of 100 or 125).
constexpr unsigned READ_LIMIT = qvdomain::KEPT_LEN;
static_assert(READ_LIMIT == 255, "positions are 8-bit");

// Loop bound of the comparisons and of the lookahead: the last name index
// that is compared is 31.
constexpr u8 LAST_IDX = DOMAIN_MAX_LEN - 1;

// The steps are inlined into the loop, so that the state stays in registers
// and the stack frame; only the lookahead, which runs once a call at most,
// is a call of its own.
#define HOT [[gnu::always_inline]] inline

// A cycle run inside a step, counted toward the bound as the loop counts one.
HOT void CountCycle() {
#ifdef QVDOMAIN_COUNT_CYCLES
  ++MatchCycleCount;
#endif
}

// A step either ends the call with a verdict (0 to 255) or lets it go on.
using Outcome = int;
constexpr Outcome GO_ON = -1;

// The whole state of one call; everything but the sink and the two strings
// is an unsigned 8-bit value.
template <typename Sink>
struct MatchState {
  Sink* Trace;             // where the trace goes
  const char* ControlStr;  // the pattern, only read
  const char* MatchStr;    // the name, only read
  // LabelStatus and MatchResult stand at the two ends: tested together in
  // every control step, fields next to each other would be read with one
  // wide load of bytes just written one by one, which the processor cannot
  // forward from its store buffer and stalls on.
  u8 LabelStatus;           // status with which the last control label ended
  u8 ControlLen;            // pattern characters the control step reads (<= 32)
  u8 ControlStatus;         // the pattern tokeniser's status code
  u8 ControlIdx;            // next pattern character for the control step
  u8 ControlStartIdx;       // control cursor of the label under comparison
  u8 CycleState;            // CYCLE_* or, in a match cycle, the verdict so far
  u8 MatchIdx;              // next name character
  u8 RetryMatchIdx;         // name position a list rewinds to
  u8 ListStepBackDone;      // the negated-list step back was considered
  u8 SavedControlStartIdx;  // where a label after a star restarts
  u8 PendingMark;           // MARK_*: what the next entry has to do
  u8 LevelControlIdx;       // lookahead cursor in the pattern
  u8 LevelMatchIdx;         // lookahead cursor in the name
  u8 ControlReadLen;        // pattern length, at most READ_LIMIT
  u8 MatchLen;              // name length, at most READ_LIMIT, measured once
  u8 MatchResult;           // verdict carried from label to label
};

// The positions of the match proper, and with the lookahead's cursors.
template <typename Sink>
qvdomain::detail::TracePositions Positions(const MatchState<Sink>& s, bool level) {
  qvdomain::detail::TracePositions w;
  w.ControlIdx = s.ControlIdx;
  w.ControlStartIdx = s.ControlStartIdx;
  w.MatchIdx = s.MatchIdx;
  if (level) {
    w.LevelControlIdx = s.LevelControlIdx;
    w.LevelMatchIdx = s.LevelMatchIdx;
  }
  return w;
}

// A formatted trace line, and a line written whole; the Level forms are the
// lookahead's, whose own cursors are then in force too.
template <typename Sink, typename... A>
void Out(const MatchState<Sink>& s, const char* fmt, A... args) {
  if constexpr (Sink::kTraces) s.Trace->Printf(TracePhase::Matcher, Positions(s, false), fmt, args...);
}
template <typename Sink, typename... A>
void OutLevel(const MatchState<Sink>& s, const char* fmt, A... args) {
  if constexpr (Sink::kTraces) s.Trace->Printf(TracePhase::Matcher, Positions(s, true), fmt, args...);
}
template <typename Sink>
void Line(const MatchState<Sink>& s, const char* line) {
  if constexpr (Sink::kTraces) s.Trace->Puts(TracePhase::Matcher, Positions(s, false), line);
}
template <typename Sink>
void LineLevel(const MatchState<Sink>& s, const char* line) {
  if constexpr (Sink::kTraces) s.Trace->Puts(TracePhase::Matcher, Positions(s, true), line);
}

u8 BoundedLength(const char* Str) { return static_cast<u8>(qvdomain::detail::KeptLength(Str)); }

template <typename Sink>
HOT int ControlAt(const MatchState<Sink>& s, u8 idx) {
  // A caller that holds the strings NUL-padded to 256 bytes needs no check.
  if constexpr (Sink::kPadded) return static_cast<unsigned char>(s.ControlStr[idx]);
  return idx < s.ControlReadLen ? static_cast<unsigned char>(s.ControlStr[idx]) : 0;
}

template <typename Sink>
HOT int NameAt(const MatchState<Sink>& s, u8 idx) {
  if constexpr (qvdomain::detail::kReadsName<Sink>) {
    const std::uint8_t fields[qvdomain::detail::NameReaderSink::FIELDS] = {
        s.LabelStatus,      s.ControlLen,           s.ControlStatus, s.ControlIdx,
        s.ControlStartIdx,  s.CycleState,           s.MatchIdx,      s.RetryMatchIdx,
        s.ListStepBackDone, s.SavedControlStartIdx, s.PendingMark,   s.LevelControlIdx,
        s.LevelMatchIdx,    s.ControlReadLen,       s.MatchLen,      s.MatchResult};
    return s.Trace->Read(s.Trace->Context, fields, idx);
  }
  if constexpr (Sink::kPadded) return static_cast<unsigned char>(s.MatchStr[idx]);
  return idx < s.MatchLen ? static_cast<unsigned char>(s.MatchStr[idx]) : 0;
}

// The bytes that carry meaning in a pattern, and the terminator; every other
// byte is a literal character.
HOT bool IsSpecial(int c) { return qvdomain::detail::IsReserved(static_cast<unsigned char>(c)); }

HOT bool IsNegatedKind(u8 status) {
  return status == DOMAIN_STATUS_NEGATE_PARSE || status == DOMAIN_STATUS_LIST_NEGATE_STOP ||
         status == DOMAIN_STATUS_LIST_NEGATE_SEPARATOR;
}

// ---------------------------------------------------------------------------
// Cycle start: the pattern-over and name-over checks.

template <typename Sink>
HOT void PatternOverCheck(MatchState<Sink>& s) {
  if (s.CycleState != CYCLE_CONTROL) return;
  if (s.ControlIdx < s.ControlLen && s.ControlStatus != DOMAIN_STATUS_END) [[likely]]
    return;
  // The last label is handed to the match cycle whatever its status.
  s.CycleState = CYCLE_ENTER_MATCH;
  s.LabelStatus = s.ControlStatus;
  s.ControlStatus = DOMAIN_STATUS_END;
  Out(s, "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START %d (%c)\n", s.ControlIdx,
      ControlAt(s, s.ControlIdx));
}

template <typename Sink>
HOT Outcome NameOverCheck(const MatchState<Sink>& s) {
  if (s.MatchLen > s.MatchIdx) [[likely]]
    return GO_ON;
  Out(s, "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START %d (%c) %d %d\n", s.ControlIdx,
      ControlAt(s, s.ControlIdx), s.MatchLen, s.MatchIdx);
  if (s.ControlStatus == DOMAIN_STATUS_END) {
    // Both strings are over and the last label holds: compared true to its
    // end, a negation not run through, or a star.
    if ((s.CycleState == 1 && s.ControlIdx == s.ControlStartIdx) ||
        (s.LabelStatus == DOMAIN_STATUS_NEGATE_PARSE && s.ControlIdx != s.ControlStartIdx) ||
        s.LabelStatus == DOMAIN_STATUS_STAR)
      return 1;
    // The last label has no name label left; the carried verdict decides.
    if (s.CycleState == CYCLE_ENTER_MATCH) return s.MatchResult;
  }
  // The name is over while the pattern goes on with another label.
  if (ControlAt(s, s.ControlIdx) == '.') return 0;
  return GO_ON;
}

// ---------------------------------------------------------------------------
// Control step: one pattern character moves the tokeniser on.

template <typename Sink>
HOT void ControlPreStep(MatchState<Sink>& s) {
  if (s.MatchResult == 0 && s.LabelStatus == DOMAIN_STATUS_STAR) {
    // A star has taken one name label and may take more.
    Out(s, "QVDomainMatch Control: Continue for STAR %d (%c)\n", s.ControlIdx, ControlAt(s, s.ControlIdx));
    s.PendingMark = MARK_STAR_CONTINUE;
  } else if (s.MatchResult == 1) {
    s.PendingMark = MARK_NONE;
  }
}

template <typename Sink>
HOT Outcome ControlReject(const MatchState<Sink>& s, const char* line) {
  Out(s, line, s.ControlIdx, ControlAt(s, s.ControlIdx));
  return 0;
}

// Ends the current control label and hands it to the match cycle.
template <typename Sink>
HOT void EndLabel(MatchState<Sink>& s, const char* line, u8 next) {
  Out(s, line, s.ControlIdx, ControlAt(s, s.ControlIdx));
  s.LabelStatus = s.ControlStatus;
  s.ControlStatus = next;
  s.CycleState = CYCLE_ENTER_MATCH;
}

template <typename Sink>
HOT void Advance(MatchState<Sink>& s, const char* line, u8 next) {
  Out(s, line, s.ControlIdx, ControlAt(s, s.ControlIdx));
  s.ControlStatus = next;
}

template <typename Sink>
HOT Outcome ControlAtTerminator(MatchState<Sink>& s) {
  switch (s.ControlStatus) {
    case DOMAIN_STATUS_START:
    case DOMAIN_STATUS_STAR:
    case DOMAIN_STATUS_EQUAL:
    case DOMAIN_STATUS_NEGATE_PARSE:
    case DOMAIN_STATUS_LIST_STAR_STOP:
      EndLabel(s, "QVDomainMatch Control: DOMAIN_STATUS_END %d (%c)\n", DOMAIN_STATUS_END);
      return GO_ON;
    case DOMAIN_STATUS_LIST_STOP:
    case DOMAIN_STATUS_LIST_NEGATE_STOP:
      // After a matching alternative the list's match cycle compares from here.
      if (s.ControlStatus == DOMAIN_STATUS_LIST_STOP && s.MatchResult == DOMAIN_STATUS_LIST_TRUE)
        s.ControlStartIdx = s.ControlIdx;
      EndLabel(s, "QVDomainMatch Control: DOMAIN_STATUS_END LIST %d (%c)\n", DOMAIN_STATUS_END);
      return GO_ON;
    default: return ControlReject(s, "QVDomainMatch Control: NULL DEFAULT %d (%c)\n");
  }
}

template <typename Sink>
HOT Outcome ControlAtDot(MatchState<Sink>& s) {
  switch (s.ControlStatus) {
    case DOMAIN_STATUS_STAR:
    case DOMAIN_STATUS_LIST_STOP:
    case DOMAIN_STATUS_EQUAL:
    case DOMAIN_STATUS_NEGATE_PARSE:
    case DOMAIN_STATUS_LIST_STAR_STOP:
    case DOMAIN_STATUS_LIST_NEGATE_STOP:
      EndLabel(s, "QVDomainMatch Control: DOMAIN_STATUS_SEPARATOR %d (%c)\n", DOMAIN_STATUS_SEPARATOR);
      return GO_ON;
    default: return ControlReject(s, "QVDomainMatch Control: SEPARATOR DEFAULT %d (%c)\n");
  }
}

template <typename Sink>
HOT Outcome ControlAtStar(MatchState<Sink>& s) {
  if (s.ControlStatus == DOMAIN_STATUS_LIST_START) {
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_STAR %d (%c)\n", DOMAIN_STATUS_LIST_STAR);
    return GO_ON;
  }
  if (s.ControlStatus == DOMAIN_STATUS_START || s.ControlStatus == DOMAIN_STATUS_SEPARATOR) {
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_STAR %d (%c)\n", DOMAIN_STATUS_STAR);
    return GO_ON;
  }
  return ControlReject(s, "QVDomainMatch Control: STAR DEFAULT %d (%c)\n");
}

template <typename Sink>
HOT Outcome ControlAtBang(MatchState<Sink>& s) {
  if (s.ControlStatus != DOMAIN_STATUS_START && s.ControlStatus != DOMAIN_STATUS_SEPARATOR)
    return ControlReject(s, "QVDomainMatch Control: NEGATION DEFAULT %d (%c)\n");
  Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_NEGATE %d (%c)\n", DOMAIN_STATUS_NEGATE);
  s.ControlStartIdx = static_cast<u8>(s.ControlIdx + 1);
  return GO_ON;
}

template <typename Sink>
HOT Outcome ControlAtOpen(MatchState<Sink>& s) {
  if (s.ControlStatus == DOMAIN_STATUS_NEGATE)
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_NEGATE_START %d (%c)\n",
            DOMAIN_STATUS_LIST_NEGATE_START);
  else if (s.ControlStatus == DOMAIN_STATUS_START || s.ControlStatus == DOMAIN_STATUS_SEPARATOR)
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_START %d (%c)\n", DOMAIN_STATUS_LIST_START);
  else
    return ControlReject(s, "QVDomainMatch Control: LIST_START DEFAULT %d (%c)\n");
  // Every alternative will be compared from the same name label.
  s.ControlStartIdx = static_cast<u8>(s.ControlIdx + 1);
  s.MatchResult = 0;
  s.PendingMark = MARK_LIST_START;
  return GO_ON;
}

template <typename Sink>
HOT Outcome ControlAtClose(MatchState<Sink>& s) {
  switch (s.ControlStatus) {
    case DOMAIN_STATUS_LIST_STAR:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_STAR_STOP %d (%c)\n",
              DOMAIN_STATUS_LIST_STAR_STOP);
      return GO_ON;
    case DOMAIN_STATUS_LIST_NEGATE_PARSE:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_NEGATE_STOP %d (%c)\n",
              DOMAIN_STATUS_LIST_NEGATE_STOP);
      return GO_ON;
    case DOMAIN_STATUS_LIST_PARSE:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_STOP %d (%c)\n", DOMAIN_STATUS_LIST_STOP);
      return GO_ON;
    default: return ControlReject(s, "QVDomainMatch Control: LIST_STOP_DEFAULT %d (%c)\n");
  }
}

template <typename Sink>
HOT Outcome ControlAtBar(MatchState<Sink>& s) {
  if (s.ControlStatus == DOMAIN_STATUS_LIST_PARSE) {
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_SEPARATOR %d (%c)\n", DOMAIN_STATUS_LIST_SEPARATOR);
    if (s.MatchResult == DOMAIN_STATUS_LIST_TRUE) {
      // An earlier alternative matched: the rest of the list is only parsed.
      Line(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST ALREADY TRUE AT SEPARATOR");
      s.PendingMark = MARK_NONE;
    } else {
      s.LabelStatus = DOMAIN_STATUS_LIST_SEPARATOR;
      s.CycleState = CYCLE_ENTER_MATCH;
    }
    return GO_ON;
  }
  if (s.ControlStatus == DOMAIN_STATUS_LIST_NEGATE_PARSE) {
    Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_NEGATE_SEPARATOR %d (%c)\n",
            DOMAIN_STATUS_LIST_NEGATE_SEPARATOR);
    s.LabelStatus = DOMAIN_STATUS_LIST_NEGATE_SEPARATOR;
    s.CycleState = CYCLE_ENTER_MATCH;
    return GO_ON;
  }
  return ControlReject(s, "QVDomainMatch Control: LIST_SEPARATOR DEFAULT %d (%c)\n");
}

// A literal character inside a word: the status stays. While the next
// pattern character is one too, the next cycle would be this same step (its
// cycle-start checks say nothing: the pattern goes on with a parse status,
// and the name is not over), so it runs here; the last one's cycle end is
// the loop's.
template <typename Sink>
HOT void CharParseRun(MatchState<Sink>& s) {
  for (;;) {
    Advance(s, "QVDomainMatch Control: CHAR PARSE %d (%c)\n", s.ControlStatus);
    const u8 next = static_cast<u8>(s.ControlIdx + 1);
    if (next >= s.ControlLen || s.MatchLen <= s.MatchIdx || IsSpecial(ControlAt(s, next))) return;
    s.ControlIdx = next;  // the cycle end
    CountCycle();
    ControlPreStep(s);
  }
}

template <typename Sink>
HOT Outcome ControlAtLiteral(MatchState<Sink>& s) {
  switch (s.ControlStatus) {
    case DOMAIN_STATUS_START:
    case DOMAIN_STATUS_SEPARATOR:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_EQUAL %d (%c)\n", DOMAIN_STATUS_EQUAL);
      s.ControlStartIdx = s.ControlIdx;
      return GO_ON;
    case DOMAIN_STATUS_LIST_START:
    case DOMAIN_STATUS_LIST_SEPARATOR:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_PARSE %d (%c)\n", DOMAIN_STATUS_LIST_PARSE);
      return GO_ON;
    case DOMAIN_STATUS_NEGATE:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_NEGATE_PARSE %d (%c)\n", DOMAIN_STATUS_NEGATE_PARSE);
      return GO_ON;
    case DOMAIN_STATUS_LIST_NEGATE_START:
    case DOMAIN_STATUS_LIST_NEGATE_SEPARATOR:
      Advance(s, "QVDomainMatch Control: DOMAIN_STATUS_LIST_NEGATE_PARSE %d (%c)\n",
              DOMAIN_STATUS_LIST_NEGATE_PARSE);
      return GO_ON;
    case DOMAIN_STATUS_LIST_PARSE:
    case DOMAIN_STATUS_EQUAL:
    case DOMAIN_STATUS_NEGATE_PARSE:
    case DOMAIN_STATUS_LIST_NEGATE_PARSE: CharParseRun(s); return GO_ON;
    default:  // a literal may not follow a star, a list or a list star
      return ControlReject(s, "QVDomainMatch Control: DEFAULT DEFAULT %d (%c)\n");
  }
}

template <typename Sink>
HOT Outcome ControlStep(MatchState<Sink>& s) {
  ControlPreStep(s);
  const int c = ControlAt(s, s.ControlIdx);
  if (!IsSpecial(c)) [[likely]]
    return ControlAtLiteral(s);
  switch (c) {
    case '\0': return ControlAtTerminator(s);
    case '.': return ControlAtDot(s);
    case '*': return ControlAtStar(s);
    case '!': return ControlAtBang(s);
    case '[': return ControlAtOpen(s);
    case ']': return ControlAtClose(s);
    case '|': return ControlAtBar(s);
    default: return ControlAtLiteral(s);
  }
}

// ---------------------------------------------------------------------------
// Star-preceded negation lookahead: decides in one go how many name labels the
// star and the negation cover, and compares the negation with each of them.

// Name labels from MatchIdx on, less the pattern's `.` still to come.
template <typename Sink>
u8 CountLevels(MatchState<Sink>& s, u8& total) {
  u8 count = 1;
  for (s.LevelMatchIdx = s.MatchIdx; s.LevelMatchIdx <= LAST_IDX; ++s.LevelMatchIdx) {
    int c = NameAt(s, s.LevelMatchIdx);
    if (c == '\0') break;
    if (c == '.') ++count;
  }
  total = count;
  for (s.LevelControlIdx = s.ControlIdx; s.LevelControlIdx < s.ControlLen; ++s.LevelControlIdx) {
    if (count == 0) break;
    if (ControlAt(s, s.LevelControlIdx) == '.') --count;
  }
  return count;
}

// Moves the lookahead to the next alternative of a negated list once the
// current one has been tested against every candidate.
template <typename Sink>
void NextAlternative(MatchState<Sink>& s, u8& count, u8 total) {
  LineLevel(s, "Manage NEGATION LIST");
  s.LevelControlIdx = s.ControlStartIdx;
  int c = ControlAt(s, s.LevelControlIdx);
  while (c != '|' && c != ']' && c != '\0') c = ControlAt(s, ++s.LevelControlIdx);
  if (c == '|') {
    LineLevel(s, "LIST SEPARATOR, continue with negation list");
    count = total;
    s.LevelMatchIdx = s.MatchIdx;
    ++s.LevelControlIdx;
  } else {
    // An unclosed list ends at the pattern's terminator as at a `]`; a
    // terminator at the read limit is not stepped over, so the cursor cannot
    // wrap (the pattern has ended either way).
    LineLevel(s, "LIST STOP, done negation list");
    if (s.LevelControlIdx < READ_LIMIT) ++s.LevelControlIdx;
    s.LabelStatus = DOMAIN_STATUS_LIST_NEGATE_STOP;
  }
  if (s.LevelControlIdx >= s.ControlLen || ControlAt(s, s.LevelControlIdx) == '\0')
    s.LabelStatus = DOMAIN_STATUS_LAST_LEVEL;
  s.ControlStartIdx = s.LevelControlIdx;
  s.ControlIdx = s.LevelControlIdx;
}

// Puts the name cursor on the start of the next candidate label.
template <typename Sink>
void SkipToNextCandidate(MatchState<Sink>& s) {
  for (;;) {
    int c = NameAt(s, s.LevelMatchIdx);
    if (c == '.') {
      ++s.LevelMatchIdx;
      return;
    }
    if (c == '\0' || s.LevelMatchIdx > LAST_IDX) return;
    ++s.LevelMatchIdx;
  }
}

// One pass of the levels: compares one character, or judges a level whose
// label has ended on one side.
template <typename Sink>
Outcome LevelPass(MatchState<Sink>& s, u8& count, u8 total) {
  int cc = ControlAt(s, s.LevelControlIdx);
  int nc = NameAt(s, s.LevelMatchIdx);
  OutLevel(s, "level %d: %c - %c\n", count, cc, nc);
  if (cc != '.' && cc != '\0' && cc != '|' && cc != ']' && s.LevelControlIdx < s.ControlLen && nc != '.' &&
      nc != '\0' && s.LevelMatchIdx <= LAST_IDX) {
    if (cc != nc) s.MatchResult = 0;
    ++s.LevelControlIdx;
    ++s.LevelMatchIdx;
    return GO_ON;
  }
  LineLevel(s, "level separator or terminator found");
  bool nameEnded = nc == '.' || nc == '\0' || s.LevelMatchIdx > DOMAIN_MAX_LEN;
  bool patternEnded = cc == '\0' || s.LevelControlIdx >= s.ControlLen;
  // The candidate equals the negated word or alternative: both ended together.
  if (s.MatchResult == 1 && nameEnded &&
      (cc == '.' || cc == '|' || cc == ']' || (count == 1 && patternEnded))) {
    LineLevel(s, "NEGATION MATCH FOUND!");
    return 0;
  }
  if (patternEnded && count == 1) {
    LineLevel(s, "NEGATION MATCH NOT FOUND AND CONTROL END!");
    return 1;
  }
  s.MatchResult = 1;
  s.LevelControlIdx = s.ControlStartIdx;
  --count;
  SkipToNextCandidate(s);
  if (count == 0 && (s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_SEPARATOR ||
                     s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP))
    NextAlternative(s, count, total);
  return GO_ON;
}

template <typename Sink>
Outcome Lookahead(MatchState<Sink>& s) {
  if (s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP || s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_SEPARATOR)
    LineLevel(s, "NEGATION LIST PRECEEDED BY A STAR");
  LineLevel(s, "NEGATION PRECEEDED BY A STAR: SPECIAL CASE");
  u8 total = 0;
  u8 count = CountLevels(s, total);
  OutLevel(s, "check negation for %d  levels \n", count);
  // No `.` follows the negation: it sits in the pattern's last label.
  if (count == total &&
      (s.LabelStatus == DOMAIN_STATUS_NEGATE_PARSE || s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP)) {
    LineLevel(s, "NEGATION IS IN THE LAST CONTROL LEVEL");
    s.LabelStatus = DOMAIN_STATUS_LAST_LEVEL;
  }
  s.LevelControlIdx = s.ControlStartIdx;
  s.LevelMatchIdx = s.MatchIdx;
  s.MatchResult = 1;
  total = count;
  while (count != 0) {
#ifdef QVDOMAIN_COUNT_CYCLES
    ++MatchCycleCount;  // a pass counts toward the bound like a cycle
#endif
    Outcome v = LevelPass(s, count, total);
    if (v != GO_ON) return v;
  }
  if (s.LabelStatus == DOMAIN_STATUS_LAST_LEVEL) {
    LineLevel(s, "CONTROL LAST LEVEL AND CONTROL END");
    return 1;
  }
  OutLevel(s, "SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (%c)\n",
           ControlAt(s, s.LevelControlIdx));
  // Back onto the `.` that ends the last candidate (or precedes the entry).
  while (s.LevelMatchIdx != 0 && NameAt(s, s.LevelMatchIdx) != '.') --s.LevelMatchIdx;
  s.MatchIdx = s.LevelMatchIdx;
  s.PendingMark = MARK_NONE;
  s.SavedControlStartIdx = s.LevelControlIdx;
  s.MatchResult = 0;
  s.ControlStatus = DOMAIN_STATUS_SEPARATOR;
  return GO_ON;
}

// ---------------------------------------------------------------------------
// Match step: one name character against the label under comparison.

// Both chains test whether a list alternative was compared equal and used up
// exactly (its end is the `|`, or for the last one the `]` before ControlIdx).
template <typename Sink>
HOT bool ListAlternativeTrue(const MatchState<Sink>& s) {
  return s.CycleState == 1 &&
         ((s.LabelStatus == DOMAIN_STATUS_LIST_SEPARATOR && s.ControlIdx == s.ControlStartIdx) ||
          (s.LabelStatus == DOMAIN_STATUS_LIST_STOP &&
           s.ControlIdx == static_cast<u8>(s.ControlStartIdx + 1)));
}

// Both chains test whether the name label differs from an alternative of a
// negated list.
template <typename Sink>
HOT bool NegatedAlternativeTrue(const MatchState<Sink>& s) {
  return (s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_SEPARATOR &&
          (s.CycleState == 1 || s.ControlIdx != s.ControlStartIdx)) ||
         (s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP &&
          (s.CycleState == 1 || s.ControlIdx != static_cast<u8>(s.ControlStartIdx + 1)));
}

template <typename Sink>
HOT bool PatternEndsAtControlIdx(const MatchState<Sink>& s) {
  return ControlAt(s, s.ControlIdx) == '\0' || s.ControlIdx > LAST_IDX;
}

template <typename Sink>
HOT void RetryNextAlternative(MatchState<Sink>& s) {
  s.MatchIdx = s.RetryMatchIdx;
  s.CycleState = CYCLE_CONTROL;
  s.ControlStartIdx = static_cast<u8>(s.ControlIdx + 1);
}

// The tail of the separator chain: the label failed at the name's `.`.
template <typename Sink>
HOT Outcome SeparatorChainFalse(MatchState<Sink>& s) {
  if (s.ControlStatus == DOMAIN_STATUS_LIST_SEPARATOR) {
    // An alternative before the last failed: rewind for the next one.
    Out(s, "QVDomainMatch Match: SEPARATOR LIST SEPARATOR FALSE %d %d %d %d\n", s.CycleState, s.ControlIdx,
        s.ControlStartIdx, s.LabelStatus);
    RetryNextAlternative(s);
    return GO_ON;
  }
  if (s.PendingMark == MARK_STAR_CONTINUE) {
    // The star absorbs this name label; the label restarts on the next one.
    Out(s, "QVDomainMatch Match: FALSE SEPARATOR BUT STAR %d %d %d \n", s.CycleState, s.ControlStatus,
        s.LabelStatus);
    s.MatchResult = 0;
    s.ControlStartIdx = s.SavedControlStartIdx;
    s.CycleState = 1;
    return GO_ON;
  }
  Out(s, "QVDomainMatch Match: FALSE SEPARATOR %d %d %d %d %d %d %d\n", s.CycleState, s.ControlStatus,
      s.LabelStatus, s.PendingMark, s.ControlIdx, s.ControlStartIdx, s.MatchIdx);
  return 0;
}

// The name character is `.`: the first test that holds is taken.
template <typename Sink>
HOT Outcome SeparatorChain(MatchState<Sink>& s) {
  if ((s.ControlStatus == DOMAIN_STATUS_SEPARATOR && s.CycleState == 1) ||
      (s.LabelStatus == DOMAIN_STATUS_NEGATE_PARSE && s.ControlIdx != s.ControlStartIdx) ||
      s.LabelStatus == DOMAIN_STATUS_STAR) {
    Out(s, "QVDomainMatch Match: TRUE SEPARATOR %d %d %d \n", s.CycleState, s.ControlStatus, s.LabelStatus);
    if (s.LabelStatus == DOMAIN_STATUS_STAR)
      s.MatchResult = 0;  // the star may take more labels
    else if (s.ControlStartIdx != s.ControlIdx && s.LabelStatus == DOMAIN_STATUS_EQUAL)
      return 0;  // the name label was a proper prefix of the literal
    else
      s.MatchResult = 1;
    ++s.MatchIdx;
    s.CycleState = CYCLE_CONTROL;
    return GO_ON;
  }
  if (ListAlternativeTrue(s)) {
    Out(s, "QVDomainMatch Match: LIST SEPARATOR/STOP TRUE %d %d %d %d\n", s.CycleState, s.ControlIdx,
        s.ControlStartIdx, s.LabelStatus);
    if (PatternEndsAtControlIdx(s)) return 0;  // the name has more labels
    s.MatchResult = DOMAIN_STATUS_LIST_TRUE;
    s.CycleState = CYCLE_CONTROL;
    return GO_ON;
  }
  if (NegatedAlternativeTrue(s)) {
    Out(s, "QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE %d %d %d %d\n", s.CycleState,
        s.ControlIdx, s.ControlStartIdx, s.LabelStatus);
    if (PatternEndsAtControlIdx(s)) return 0;
    s.CycleState = CYCLE_CONTROL;
    if (s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP)
      ++s.MatchIdx;  // the negated list holds: past the `.`
    else
      s.MatchIdx = s.RetryMatchIdx;  // the next alternative, same name label
    ++s.ControlStartIdx;
    return GO_ON;
  }
  return SeparatorChainFalse(s);
}

// The name character is NUL: the name is over inside a match cycle.
template <typename Sink>
HOT Outcome EndChain(MatchState<Sink>& s) {
  Out(s, "QVDomainMatch Match: NULL %d %d %d %d %d %d %d\n", s.CycleState, s.ControlStatus, s.LabelStatus,
      s.PendingMark, s.ControlIdx, s.ControlStartIdx, s.MatchIdx);
  if (ListAlternativeTrue(s)) {
    Out(s, "QVDomainMatch Match: NULL LIST SEPARATOR/STOP TRUE %d %d %d %d\n", s.CycleState, s.ControlIdx,
        s.ControlStartIdx, s.LabelStatus);
    if (PatternEndsAtControlIdx(s)) return 1;  // the list ends the pattern
    s.MatchResult = DOMAIN_STATUS_LIST_TRUE;
    s.CycleState = CYCLE_CONTROL;
    return GO_ON;
  }
  if (NegatedAlternativeTrue(s)) {
    Out(s, "QVDomainMatch Match: NULL LIST NEGATE SEPARATOR TRUE %d %d %d %d %d\n", s.ControlStartIdx,
        s.ControlIdx, s.LabelStatus, s.CycleState, s.MatchIdx);
    // The last name label differs from every alternative of a final negated list.
    if (PatternEndsAtControlIdx(s) && s.LabelStatus == DOMAIN_STATUS_LIST_NEGATE_STOP) return 1;
    s.CycleState = CYCLE_CONTROL;
    ++s.ControlStartIdx;
    if (s.LabelStatus != DOMAIN_STATUS_LIST_NEGATE_STOP) s.MatchIdx = s.RetryMatchIdx;
    return GO_ON;
  }
  if (s.ControlStatus == DOMAIN_STATUS_LIST_SEPARATOR) {
    Out(s, "QVDomainMatch Match: NULL LIST SEPARATOR FALSE %d %d %d %d\n", s.CycleState, s.ControlIdx,
        s.ControlStartIdx, s.LabelStatus);
    RetryNextAlternative(s);
    return GO_ON;
  }
  return 0;  // also a name that runs out under a pending star
}

// A negated-list comparison right after an entry may step the cursor back by
// one, onto the first character of the alternative it has overrun.
template <typename Sink>
HOT void NegatedStepBack(MatchState<Sink>& s) {
  if (s.LabelStatus == DOMAIN_STATUS_NEGATE_PARSE) return;
  if (s.ControlStartIdx > 2 && ControlAt(s, static_cast<u8>(s.ControlStartIdx - 2)) == '|' &&
      s.ListStepBackDone == 0)
    --s.ControlStartIdx;
  s.ListStepBackDone = 1;
}

// A match step on an ordinary name character leaves the cycle state a
// verdict (0 or 1), so while the next name character is an ordinary one
// inside the name, the next cycle is the same step again: its cycle-start
// checks say nothing (the pattern-over check is for control cycles, and the
// name is not over). Such steps run in a loop inside the step: this moves the
// name position on to the next character, as the cycle end would, and says
// whether to go on; the last step's cycle end is the main loop's.
template <typename Sink>
HOT bool NextInRun(MatchState<Sink>& s, int& c) {
  const unsigned next = s.MatchIdx + 1u;
  if (next >= s.MatchLen || next > LAST_IDX) return false;  // the name-over check, or the loop's end, is due
  c = NameAt(s, static_cast<u8>(next));
  if (IsSpecial(c)) return false;
  s.MatchIdx = static_cast<u8>(next);
  CountCycle();
  return true;
}

// Name characters compared with a literal label or a list alternative.
template <typename Sink>
HOT void EqualRun(MatchState<Sink>& s, int c) {
  do {
    Out(s, "QVDomainMatch Match: DEFAULT  STATUS_EQUAL %d (%c) - %d (%c)\n", s.MatchIdx, c, s.ControlStartIdx,
        ControlAt(s, s.ControlStartIdx));
    if (c != ControlAt(s, s.ControlStartIdx)) s.CycleState = 0;
    ++s.ControlStartIdx;
    // Serves the loop's exit after a 32-character name.
    if (s.MatchIdx > 30 && s.CycleState == 1) s.MatchResult = 1;
  } while (NextInRun(s, c));
}

// Any other name character, compared according to the kind of the label.
template <typename Sink>
HOT Outcome OrdinaryChar(MatchState<Sink>& s, int c) {
  switch (s.LabelStatus) {
    case DOMAIN_STATUS_LIST_STOP:
    case DOMAIN_STATUS_LIST_SEPARATOR:
    case DOMAIN_STATUS_EQUAL: EqualRun(s, c); return GO_ON;
    case DOMAIN_STATUS_NEGATE_PARSE:
    case DOMAIN_STATUS_LIST_NEGATE_STOP:
    case DOMAIN_STATUS_LIST_NEGATE_SEPARATOR:
      do {
        NegatedStepBack(s);
        Out(s, "QVDomainMatch Match: DEFAULT  STATUS_NEGATE_PARSE %d (%c) - %d (%c)\n", s.MatchIdx, c,
            s.ControlStartIdx, ControlAt(s, s.ControlStartIdx));
        if (c != ControlAt(s, s.ControlStartIdx)) {
          s.CycleState = 1;
          if (s.ControlStartIdx >= s.ControlLen) s.MatchResult = 1;
        }
        ++s.ControlStartIdx;
      } while (NextInRun(s, c));
      return GO_ON;
    case DOMAIN_STATUS_STAR:
      do {
        Out(s, "QVDomainMatch Match: DEFAULT  STATUS_STAR %d (%c)- %d (%c)\n", s.MatchIdx, c,
            s.ControlStartIdx, ControlAt(s, s.ControlStartIdx));
        s.CycleState = 1;
        s.MatchResult = 0;
        if (s.ControlStatus == DOMAIN_STATUS_END) return 1;  // a final star takes the rest
        ++s.ControlStartIdx;
      } while (NextInRun(s, c));
      return GO_ON;
    case DOMAIN_STATUS_LIST_STAR_STOP:
      Out(s, "QVDomainMatch Match: DEFAULT LIST_STAR_STOP %d (%c)- %d (%c)\n", s.MatchIdx, c,
          s.ControlStartIdx, ControlAt(s, s.ControlStartIdx));
      if (s.ControlStatus == DOMAIN_STATUS_END) return 1;
      s.MatchResult = 1;
      return GO_ON;
    default:
      Out(s, "QVDomainMatch Match: DEFAULT DEFAULT %d (%c) - %d (%c)\n", s.MatchIdx, c, s.ControlStartIdx,
          ControlAt(s, s.ControlStartIdx));
      return 0;
  }
}

template <typename Sink>
HOT Outcome MatchStep(MatchState<Sink>& s) {
  int c = NameAt(s, s.MatchIdx);
  if (!IsSpecial(c)) [[likely]]
    return OrdinaryChar(s, c);
  switch (c) {
    case '.': return SeparatorChain(s);
    case '\0': return EndChain(s);
    case '!':
    case '*':
    case '[':
    case ']':
    case '|': Out(s, "QVDomainMatch Match: INVALID CHAR %d\n", s.CycleState); return 0;
    default: return OrdinaryChar(s, c);
  }
}

// Entry into the match cycle, in the cycle after a control label has ended.
template <typename Sink>
HOT Outcome MatchEntry(MatchState<Sink>& s) {
  Out(s, "ENTERING MATCH CYCLE %d\n", s.LabelStatus);
  s.ListStepBackDone = 0;
  s.MatchResult = 0;
  // A negated label starts false and turns true at its first difference.
  s.CycleState = IsNegatedKind(s.LabelStatus) ? 0 : 1;
  if (s.PendingMark == MARK_STAR_CONTINUE) {
    Line(s, "SAVING ControlStartIdx cause of STAR CONTINUE STATUS");
    if (IsNegatedKind(s.LabelStatus)) {
      Outcome v = Lookahead(s);
      if (v != GO_ON) return v;
    } else {
      Out(s, "NOT A SPECIAL CASE %d %d %d %d\n", s.ControlIdx, s.MatchIdx, s.ControlStartIdx,
          s.LevelMatchIdx);
      s.SavedControlStartIdx = s.ControlStartIdx;
      s.RetryMatchIdx = s.MatchIdx;
    }
  }
  if (s.PendingMark == MARK_LIST_START) {
    Line(s, "SAVING MatchIdx cause of LIST_START STATUS");
    s.RetryMatchIdx = s.MatchIdx;
  }
  return MatchStep(s);
}

// ---------------------------------------------------------------------------
// One cycle: the two checks, the dispatch, and the cycle end.
template <typename Sink>
HOT Outcome RunCycle(MatchState<Sink>& s) {
  PatternOverCheck(s);
  Outcome v = NameOverCheck(s);
  if (v != GO_ON) [[unlikely]]
    return v;
  if (s.CycleState == CYCLE_CONTROL)
    v = ControlStep(s);
  else if (s.CycleState == CYCLE_ENTER_MATCH)
    v = MatchEntry(s);
  else
    v = MatchStep(s);
  if (v != GO_ON) return v;
  if (s.CycleState == CYCLE_CONTROL)
    ++s.ControlIdx;
  else if (s.CycleState != CYCLE_ENTER_MATCH)
    ++s.MatchIdx;
  return GO_ON;
}

// The state at the call's start.
template <typename Sink>
MatchState<Sink> InitialState(Sink& sink, const char* ControlStr, const char* MatchStr, std::size_t Len) {
  MatchState<Sink> s{};
  s.Trace = &sink;
  s.ControlStr = ControlStr;
  s.MatchStr = MatchStr;
  s.ControlLen = static_cast<u8>(Len > DOMAIN_MAX_LEN ? DOMAIN_MAX_LEN : Len);
  s.ControlStatus = DOMAIN_STATUS_START;
  s.LabelStatus = DOMAIN_STATUS_START;
  s.CycleState = CYCLE_CONTROL;
  s.MatchResult = 1;
  s.PendingMark = MARK_NONE;
  s.LevelMatchIdx = 0;  // what the entry prints before any lookahead has run
#ifdef QVDOMAIN_COUNT_CYCLES
  MatchCycleCount = 0;
#endif
  return s;
}

// The call's loop, once both strings are measured.
template <typename Sink>
std::uint8_t RunMatch(MatchState<Sink>& s) {
  const char* ControlStr = s.ControlStr;
  const char* MatchStr = s.MatchStr;
  Out(s, "QVDomainMatch: START -> '%.*s', '%.*s'\n", 32, ControlStr, 32, MatchStr);
  // The loop ends within MATCH_MAX_CYCLES = 32 + 18 * 256 + 18 * 1666
  // cycles and lookahead passes:
  // - Control steps: at most 32. Each reads a position below ControlLen; it
  //   either moves ControlIdx on or hands the label to a match cycle whose end
  //   moves it on, and ControlIdx never moves back.
  // - Match cycles: at most 18. A control step that ends a label (at `.`, `|`
  //   or NUL) is never followed directly by another one, since no status that
  //   such a step leaves accepts a second `.`, `|` or NUL; so at most 16 of the
  //   32 positions end a label. The pattern-over check enters twice at most:
  //   with the last label, then with DOMAIN_STATUS_END, under which no match
  //   cycle ends without a verdict. (The lookahead hands back only from a
  //   label that a `.` follows, and only moves ControlIdx forward.)
  // - Cycles per match cycle: at most 256. A match step that does not end the
  //   match cycle moves MatchIdx on by one; MatchIdx never exceeds the name's
  //   length as read (at most 255), and at the name's end the end chain ends
  //   the match cycle or the call.
  // - Lookahead passes: at most one lookahead per match cycle, of at most
  //   34 * 49 = 1666 passes. Between two moves to the next alternative the
  //   name cursor only moves forward, and a pass either compares (at most 32
  //   times, since it compares only below index 32) or ends a level, which
  //   counts the levels down from at most 17 (16 `.` among 32 characters,
  //   plus one); each move to the next alternative starts after a `|` or `]`
  //   further on, of which the 32 pattern characters hold at most 32, plus
  //   the last move, which meets the terminator.
  while (s.ControlIdx < s.ControlLen || s.MatchIdx <= LAST_IDX) {
#ifdef QVDOMAIN_COUNT_CYCLES
    ++MatchCycleCount;
#endif
    Outcome v = RunCycle(s);
    if (v != GO_ON) return static_cast<std::uint8_t>(v);
  }
  Line(s, "QVDomainMatch RETURN OUTSIDE MAIN LOOP");
  return s.MatchResult;
}

}  // namespace

namespace qvdomain::detail {

template <typename Sink>
std::uint8_t Match(Sink& sink, const char* ControlStr, const char* MatchStr, std::size_t Len) {
  MatchState<Sink> s = InitialState(sink, ControlStr, MatchStr, Len);
  if (s.ControlLen == 0 || MatchStr[0] == '\0') return 0;
  s.ControlReadLen = BoundedLength(ControlStr);
  s.MatchLen = BoundedLength(MatchStr);
  return RunMatch(s);
}

template <typename Sink>
std::uint8_t MatchPadded(Sink& sink, const char* ControlStr, std::uint8_t ControlReadLen,
                         const char* MatchStr, std::uint8_t MatchLen, std::size_t Len) {
  static_assert(Sink::kPadded, "for strings held NUL-padded to 256 bytes");
  MatchState<Sink> s = InitialState(sink, ControlStr, MatchStr, Len);
  if (s.ControlLen == 0 || MatchStr[0] == '\0') return 0;
  s.ControlReadLen = ControlReadLen;
  s.MatchLen = MatchLen;
  return RunMatch(s);
}

std::uint8_t MatchRead(NameReaderSink& sink, const char* ControlStr, std::uint8_t ControlReadLen,
                       std::uint8_t MatchLen, std::size_t Len) {
  MatchState<NameReaderSink> s = InitialState(sink, ControlStr, "", Len);
  if (s.ControlLen == 0 || MatchLen == 0) return 0;
  s.ControlReadLen = ControlReadLen;
  s.MatchLen = MatchLen;
  return RunMatch(s);
}

template std::uint8_t Match<StdoutSink>(StdoutSink&, const char*, const char*, std::size_t);
template std::uint8_t Match<NullSink>(NullSink&, const char*, const char*, std::size_t);
template std::uint8_t Match<LineSink>(LineSink&, const char*, const char*, std::size_t);
template std::uint8_t MatchPadded<PaddedNullSink>(PaddedNullSink&, const char*, std::uint8_t, const char*,
                                                  std::uint8_t, std::size_t);

}  // namespace qvdomain::detail

std::uint8_t QVDomainMatch(const char* ControlStr, const char* MatchStr, std::size_t Len) {
  qvdomain::detail::StdoutSink sink;
  return qvdomain::detail::Match(sink, ControlStr, MatchStr, Len);
}
