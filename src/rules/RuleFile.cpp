#include "rules/RuleFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qvdomain::rules {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads lines piece by piece, as the chunks of the file bring them, and keeps
// of each rule only the bytes the options keep: a line is never held whole.
class LineReader {
 public:
  LineReader(const ReadOptions& options, std::vector<Rule>* out)
      : keep_(options.KeepBytes), nulEnds_(options.NulEndsPattern), out_(out) {}

  // The next bytes of the file.
  void Feed(std::string_view chunk) {
    for (;;) {
      const std::size_t nl = chunk.find('\n');
      Take(chunk.substr(0, nl));
      if (nl == std::string_view::npos) return;
      EndLine();
      chunk.remove_prefix(nl + 1);
    }
  }

  // The end of the file: an unfinished last line counts as a line; its
  // number, or 0 when the file ends with a newline (or is empty).
  std::uint64_t Finish() {
    if (!started_) return 0;
    EndLine();
    return number_;
  }

 private:
  // What the line is, as far as it has been read.
  enum class Kind : std::uint8_t {
    Blank,    // blanks only so far: a blank line, a comment or a rule
    Comment,  // its first non-blank byte is '#'
    Rule,     // anything else
  };

  // A piece of the current line, without its newline.
  void Take(std::string_view piece) {
    if (!piece.empty()) started_ = true;
    // A NUL that does not end the pattern marks the whole line, whatever it is.
    if (!nulEnds_ && piece.find('\0') != std::string_view::npos) nul_ = true;
    if (kind_ == Kind::Comment || ended_ || nul_) return;
    if (kind_ == Kind::Blank) {
      const auto first = std::find_if_not(piece.begin(), piece.end(), IsBlank);
      if (first != piece.end()) kind_ = *first == '#' ? Kind::Comment : Kind::Rule;
      if (kind_ == Kind::Comment) return;
    }
    // A NUL byte ends the pattern; the rest of the line is ignored.
    const std::size_t nul = piece.find('\0');
    if (nul != std::string_view::npos) {
      piece = piece.substr(0, nul);
      ended_ = true;
    }
    Append(piece);
  }

  // Bytes of the pattern (leading blanks included): the kept ones are held,
  // all are measured up to their last non-blank byte.
  void Append(std::string_view bytes) {
    if (read_ < keep_) text_.append(bytes.substr(0, static_cast<std::size_t>(keep_ - read_)));
    const auto last = std::find_if_not(bytes.rbegin(), bytes.rend(), IsBlank);
    if (last != bytes.rend()) length_ = read_ + static_cast<std::uint64_t>(bytes.rend() - last);
    read_ += bytes.size();
  }

  void EndLine() {
    ++number_;
    if (nul_) {
      out_->push_back({std::string(), number_, false, true});
    } else if (kind_ == Kind::Rule) {
      // Trailing blanks are no part of the pattern, even those that were kept.
      const bool cut = length_ > keep_;
      if (!cut) text_.resize(static_cast<std::size_t>(length_));
      out_->push_back({std::move(text_), number_, cut, false});
    }
    text_.clear();
    kind_ = Kind::Blank;
    ended_ = false;
    nul_ = false;
    started_ = false;
    read_ = 0;
    length_ = 0;
  }

  std::size_t keep_;          // bytes of a pattern held
  bool nulEnds_;              // a NUL ends the pattern, else marks the line
  std::vector<Rule>* out_;    // where the rules go
  std::uint64_t number_ = 0;  // lines finished so far
  Kind kind_ = Kind::Blank;   // what the current line is
  bool ended_ = false;        // a NUL has ended the current line's pattern
  bool nul_ = false;          // the current line holds a NUL that marks it
  bool started_ = false;      // the current line holds a byte
  std::string text_;          // the current pattern's kept bytes
  std::uint64_t read_ = 0;    // bytes of the current pattern read (up to a NUL)
  std::uint64_t length_ = 0;  // of those, the bytes up to the last non-blank one
};

}  // namespace

bool ReadRuleFile(const std::string& path, const ReadOptions& options, std::vector<Rule>* out,
                  std::string* error, int* code, std::uint64_t* unfinished) {
  if (unfinished != nullptr) *unfinished = 0;
  const bool standardInput = path == "-";
  std::FILE* in = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  const auto fail = [&](int err) {
    *error = std::strerror(err);
    if (code != nullptr) *code = err;
    return false;
  };
  if (in == nullptr) return fail(errno);
  LineReader lines(options, out);
  char buf[65536];
  bool ok = true;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(buf, 1, sizeof buf, in);
    lines.Feed(std::string_view(buf, got));
    if (got == sizeof buf) continue;
    // fread keeps the system's errno; a stream error without one says no more.
    if (std::ferror(in) != 0) ok = fail(errno != 0 ? errno : EIO);
    break;
  }
  // The rules before a read error are kept, the unfinished line too.
  const std::uint64_t last = lines.Finish();
  if (unfinished != nullptr) *unfinished = last;
  if (standardInput) {
    std::clearerr(in);
  } else {
    std::fclose(in);
  }
  return ok;
}

bool ReadRuleFile(const std::string& path, std::vector<Rule>* out, std::string* error) {
  return ReadRuleFile(path, ReadOptions{}, out, error);
}

}  // namespace qvdomain::rules
