// TracePositions the matcher's and the validator's trace goes. Both are written once,
// as templates over a sink, and instantiated for three sinks: stdout through C
// stdio (the two classic functions), nothing at all (the quiet verdict calls),
// and a formatter that hands each line with its positions to a callback
// (Explain). Not part of the installed interface.
#ifndef QVDOMAIN_SINK_H
#define QVDOMAIN_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <qvdomain/QVDomain.h>

namespace qvdomain::detail {

// The positions in force when a line is written; -1 where not in force.
struct TracePositions {
  int Idx = -1;
  int ControlIdx = -1;
  int ControlStartIdx = -1;
  int MatchIdx = -1;
  int LevelControlIdx = -1;
  int LevelMatchIdx = -1;
};

// The classic behaviour: every line straight to stdout.
struct StdoutSink {
  static constexpr bool kTraces = true;
  static constexpr bool kPadded = false;  // strings of any storage
  template <typename... A>
  void Printf(TracePhase, const TracePositions&, const char* fmt, A... args) {
    std::printf(fmt, args...);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  }
  void Puts(TracePhase, const TracePositions&, const char* line) { std::puts(line); }
};

// No trace: every call compiles to nothing, arguments included.
struct NullSink {
  static constexpr bool kTraces = false;
  static constexpr bool kPadded = false;
  template <typename... A>
  void Printf(TracePhase, const TracePositions&, const char*, A...) {}
  void Puts(TracePhase, const TracePositions&, const char*) {}
};

// No trace, and both strings held NUL-padded to 256 bytes by the caller, so
// that every 8-bit position reads inside them without a check.
struct PaddedNullSink : NullSink {
  static constexpr bool kPadded = true;
};

// No trace, and no name string: the matcher asks the sink for each name
// byte it reads, with its own fields at that moment (the lint's exact search
// runs the matcher this way, on names it chooses as they are read). Only this
// sink's instantiation has the call: every other one reads as before.
struct NameReaderSink : NullSink {
  static constexpr bool kReadsName = true;
  // The fields of MatchState from LabelStatus to MatchResult, in their order.
  static constexpr std::size_t FIELDS = 16;
  using Reader = int (*)(void* context, const std::uint8_t (&fields)[FIELDS], std::uint8_t idx);
  Reader Read = nullptr;
  void* Context = nullptr;
};

// Whether the matcher reads the name through the sink.
template <typename Sink>
inline constexpr bool kReadsName = requires {
  requires Sink::kReadsName;
};

// Formats each line into a buffer of its own and hands it, with the format,
// its numeric arguments and the positions, to a callback.
struct LineSink {
  static constexpr bool kTraces = true;
  static constexpr bool kPadded = false;
  TraceCallback Callback;  // receives every line
  void* Context;           // the callback's own data

  template <typename... A>
  void Printf(TracePhase phase, const TracePositions& w, const char* fmt, A... args) {
    char text[256];
    int n = std::snprintf(text, sizeof text, fmt, args...);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof text)) n = sizeof text - 1;  // no line of the trace is this long
    TraceLine line = OpenLine(phase, w, fmt, std::strlen(fmt));
    (Collect(line, args), ...);
    line.Text = std::string_view(text, static_cast<std::size_t>(n));
    Callback(line, Context);
  }

  void Puts(TracePhase phase, const TracePositions& w, const char* str) {
    char text[256];
    std::size_t n = std::strlen(str);
    if (n > sizeof text - 1) n = sizeof text - 1;
    std::memcpy(text, str, n);  // NOLINT(bugprone-not-null-terminated-result): Text keeps its length
    text[n] = '\n';
    TraceLine line = OpenLine(phase, w, str, n);
    line.Text = std::string_view(text, n + 1);
    Callback(line, Context);
  }

 private:
  static TraceLine OpenLine(TracePhase phase, const TracePositions& w, const char* fmt, std::size_t len) {
    TraceLine line{};
    line.Phase = phase;
    line.Format = std::string_view(fmt, len);
    line.Idx = w.Idx;
    line.ControlIdx = w.ControlIdx;
    line.ControlStartIdx = w.ControlStartIdx;
    line.MatchIdx = w.MatchIdx;
    line.LevelControlIdx = w.LevelControlIdx;
    line.LevelMatchIdx = w.LevelMatchIdx;
    return line;
  }
  // Numbers are kept in order; the string of a %.*s is not a number.
  template <typename T>
  static void Collect(TraceLine& line, T value) {
    if constexpr (std::is_integral_v<T>) {
      if (line.ArgCount < sizeof line.Args / sizeof line.Args[0])
        line.Args[line.ArgCount++] = static_cast<int>(value);
    }
  }
};

// The two functions behind every caller, for the sinks above.
template <typename Sink>
std::uint8_t Match(Sink& sink, const char* ControlStr, const char* MatchStr, std::size_t Len);
template <typename Sink>
void Validate(Sink& sink, char* Str, std::uint8_t Mode, std::size_t Len);
// Validate in VALIDATE_MATCH mode, telling where the cut put its NUL, or
// NO_CUT when the name was left as it was.
inline constexpr std::uint8_t NO_CUT = 0xFF;
template <typename Sink>
std::uint8_t RepairName(Sink& sink, char* Str, std::size_t Len);
// The matcher on strings of 256 bytes, NUL from their measured lengths on.
template <typename Sink>
std::uint8_t MatchPadded(Sink& sink, const char* ControlStr, std::uint8_t ControlReadLen,
                         const char* MatchStr, std::uint8_t MatchLen, std::size_t Len);

extern template std::uint8_t Match<StdoutSink>(StdoutSink&, const char*, const char*, std::size_t);
extern template std::uint8_t Match<NullSink>(NullSink&, const char*, const char*, std::size_t);
extern template std::uint8_t Match<LineSink>(LineSink&, const char*, const char*, std::size_t);
extern template std::uint8_t MatchPadded<PaddedNullSink>(PaddedNullSink&, const char*, std::uint8_t,
                                                         const char*, std::uint8_t, std::size_t);
// The matcher with the name read through the sink, of MatchLen bytes.
std::uint8_t MatchRead(NameReaderSink& sink, const char* ControlStr, std::uint8_t ControlReadLen,
                       std::uint8_t MatchLen, std::size_t Len);
extern template std::uint8_t RepairName<NullSink>(NullSink&, char*, std::size_t);
extern template void Validate<StdoutSink>(StdoutSink&, char*, std::uint8_t, std::size_t);
extern template void Validate<NullSink>(NullSink&, char*, std::uint8_t, std::size_t);
extern template void Validate<LineSink>(LineSink&, char*, std::uint8_t, std::size_t);

}  // namespace qvdomain::detail

#endif
