// The text and JSON reports of a rule.
#include "lint/Report.h"

#include <cstdio>

namespace qvdomain::lint {
namespace {

const char* ListKindName(const ListFinding& f) { return f.Duplicate ? "duplicate" : "shadowed"; }

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before every item but the first, so an empty list gives [] and the items a
  // and b give ["a", "b"].
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + Json(items[i]);
  return out + "]";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
  return out;
}

}  // namespace

// A JSON string: bytes 0x80-0xFF as \u0080-\u00FF, control bytes escaped.
std::string Json(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // An escape is a backslash, a u and four hex digits: six bytes and the terminating NUL,
      // which fit because c is at most 0xff.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Pattern, repaired and surprises are written for every report, error only when it is set. The
// report's strings pass through Json, so quotes or control bytes in a pattern cannot break the
// object or its single line.
std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown) {
  std::string out =
      "{\"pattern\": " + Json(r.Pattern) + ", \"repaired\": " + (r.Repaired ? Json(*r.Repaired) : "null");
  if (!r.Error.empty()) out += ", \"error\": " + Json(r.Error);
  out += ", \"surprises\": [";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Surprise& s = *shown[i];
    out += i == 0 ? "" : ", ";
    out += "{\"kind\": " + Json(KindName(s.Type)) +
           ", \"severity\": " + Json(SeverityName(SeverityOf(s.Type))) +
           ", \"accepted\": " + (s.Accepted ? "true" : "false") + ", \"examples\": " + JsonList(s.Examples) +
           ", \"why\": " + Json(KindWhy(s.Type)) +
           ", \"rewrite\": " + (s.Rewrite ? Json(*s.Rewrite) : "null") + "}";
  }
  out += "]";
  // Only a rule with findings in its list adds the member, and only a capped
  // search the next one, so that readers of the other objects see the
  // members they always did.
  if (!r.InList.empty()) {
    out += ", \"findings\": [";
    for (std::size_t i = 0; i < r.InList.size(); ++i)
      out += std::string(i == 0 ? "" : ", ") + "{\"kind\": " + Json(ListKindName(r.InList[i])) +
             ", \"severity\": \"error\", \"rules\": " + JsonList(r.InList[i].Rules) + "}";
    out += "]";
  }
  // The object must end in exactly "}\n", since the overload below cuts those two bytes off to add
  // its own members.
  return out + (r.CapReached ? ", \"cap_reached\": true" : "") + "}\n";
}

std::string JsonLine(const Report& r, const std::vector<const Surprise*>& shown, const std::string& file,
                     std::uint64_t line) {
  std::string out = JsonLine(r, shown);
  out.resize(out.size() - 2);  // the closing "}\n"
  return out + ", \"file\": " + Json(file) + ", \"line\": " + std::to_string(line) + "}\n";
}

// The pointers lead into r.Surprises, so r must outlive the result and its list must stay
// unchanged. The comparison relies on the values of Severity rising with gravity.
std::vector<const Surprise*> ShownSurprises(const Report& r, const bool (&allowed)[KIND_COUNT],
                                            Severity least) {
  std::vector<const Surprise*> shown;
  for (const Surprise& s : r.Surprises)
    if (!allowed[static_cast<std::size_t>(s.Type)] && SeverityOf(s.Type) >= least) shown.push_back(&s);
  return shown;
}

// The repair counts as one, however much it changed: two shown surprises, a repair and one list
// finding make 4.
std::size_t FindingCount(const Report& r, const std::vector<const Surprise*>& shown) {
  return shown.size() + (r.Repaired ? 1 : 0) + r.InList.size();
}

std::string TextReport(const std::string& where, const Report& r, const std::vector<const Surprise*>& shown) {
  const std::size_t findings = FindingCount(r, shown);
  // Findings take precedence over the cap: with one finding the line says "1 finding" even when
  // the cap was reached, and the separate cap line further down still tells of it.
  std::string out = where + r.Pattern + ": " +
                    (findings != 0 ? std::to_string(findings) + (findings == 1 ? " finding" : " findings")
                     // Past the cap a clean search proves nothing, so the summary says how far it went.
                     : r.CapReached ? "no finding within the cap"
                                    : "no finding") +
                    "\n";
  if (r.Repaired) out += "  repaired: runs as '" + *r.Repaired + "', not as written\n";
  for (const ListFinding& f : r.InList)
    out +=
        f.Duplicate
            ? "  duplicate: the same rule as " + Joined(f.Rules) + "\n"
            : "  shadowed: every name it accepts, an earlier rule accepts first: " + Joined(f.Rules) + "\n";
  if (r.ReadCut) out += "  cannot be read past 32 characters: read as '" + r.Read + "'\n";
  if (r.CapReached)
    out += "  the cap of " + std::to_string(r.Probes) + " probes was reached: the search is not exhaustive\n";
  if (r.ProbesCut) out += "  the probe set was cut to bound the work: the search is not exhaustive\n";
  for (const Surprise* s : shown) {
    // Accepted is qvdomain's verdict on the examples and the plain reading is the opposite, so the
    // flag picks both halves of the line: true gives "accepts a.b (the plain reading rejects it)".
    out += std::string("  ") + KindName(s->Type) + (s->Accepted ? ": accepts " : ": rejects ");
    out += Joined(s->Examples);
    out += s->Accepted ? " (the plain reading rejects " : " (the plain reading accepts ";
    out += s->Examples.size() == 1 ? "it)\n" : "them)\n";
    out += std::string("    ") + KindWhy(s->Type) + "\n";
    if (s->Rewrite) out += "    rewrite: " + *s->Rewrite + "\n";
  }
  return out;
}

}  // namespace qvdomain::lint
