// qvdomain._core: the library's calls for Python, on str (as UTF-8) and
// bytes, and batch calls that copy a list's names into a buffer of their own
// while holding the GIL and match them with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <qvdomain/QVDomain.h>
#include "core/Bytes.h"
#include "lint/Lint.h"

namespace py = pybind11;

namespace {

// A string argument's bytes.
struct Text {
  std::string_view View;  // the bytes the library reads
  py::object Keep;        // owns them when a conversion made a new object
};

// The Python type's name, for error messages.
std::string TypeName(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// A str's UTF-8 bytes; a str holding surrogates from a surrogateescape
// decoding gives back the bytes it was decoded from.
bool StrBytes(PyObject* obj, Text& out) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(obj, &size)) {
    out.View = std::string_view(data, static_cast<std::size_t>(size));
    return true;
  }
  // Lone surrogates cannot be UTF-8: they stand for the bytes that a
  // decoding with errors="surrogateescape" could not decode.
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(obj, "utf-8", "surrogateescape");
  if (bytes == nullptr) throw py::error_already_set();
  out.Keep = py::reinterpret_steal<py::object>(bytes);
  out.View = std::string_view(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  return true;
}

// The bytes of a str, bytes or bytearray; false for any other type.
bool TryText(PyObject* obj, Text& out) {
  if (PyUnicode_Check(obj)) return StrBytes(obj, out);
  if (PyBytes_Check(obj)) {
    out.View = std::string_view(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
    return true;
  }
  if (PyByteArray_Check(obj)) {
    out.View =
        std::string_view(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
    return true;
  }
  return false;
}

// The bytes of argument `what` of `call`, or a TypeError that names both.
Text Arg(py::handle obj, const char* call, const char* what) {
  Text out;
  if (!TryText(obj.ptr(), out))
    throw py::type_error(std::string(call) + "(): " + what + " must be str or bytes, not " +
                         TypeName(obj.ptr()));
  return out;
}

// A string the library gives back, as str: bytes that are not UTF-8 decode
// as surrogates (surrogateescape), which every call takes back as those bytes.
py::str Decoded(std::string_view s) {
  PyObject* obj = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (obj == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(obj);
}

// Names copied out of their Python objects, so that matching needs no GIL.
struct NameChunk {
  std::string Bytes;                  // the kept bytes of each name, one after another
  std::vector<std::size_t> Ends;      // where each name ends in Bytes
  std::vector<unsigned char> Absent;  // 1 for a missing name (None, NaN, ...), which has no bytes
};

constexpr std::size_t kChunkNames = 65536;  // names copied per hold of the GIL

// Tells the values that stand for a missing name in a column: None, a NaN
// (float, NumPy's floats, Decimal), and pandas' NA and NaT. pandas.isna
// holds each of them missing too, so a column's missing names are never
// taken for names.
class MissingTest {
 public:
  bool operator()(PyObject* item) {
    if (item == Py_None) return true;
    if (PyFloat_Check(item)) return std::isnan(PyFloat_AS_DOUBLE(item));
    PyNumberMethods* number = Py_TYPE(item)->tp_as_number;
    // An int is never NaN, and converting a large one would overflow.
    if (!PyLong_Check(item) && number != nullptr && number->nb_float != nullptr) {
      const double value = PyFloat_AsDouble(item);
      if (value == -1.0 && PyErr_Occurred() != nullptr) PyErr_Clear();
      return std::isnan(value);
    }
    LoadPandas();
    return (NA && item == NA.ptr()) || (NaT && item == NaT.ptr());
  }

 private:
  // pandas' own missing values, looked up once a call, when pandas is loaded:
  // without it, no name can be one of them.
  void LoadPandas() {
    if (Looked) return;
    Looked = true;
    const py::object modules = py::module_::import("sys").attr("modules");
    const py::object pandas = modules.attr("get")("pandas");
    if (pandas.is_none()) return;
    NA = py::getattr(pandas, "NA", py::none());
    NaT = py::getattr(pandas, "NaT", py::none());
    if (NA.is_none()) NA = py::object();
    if (NaT.is_none()) NaT = py::object();
  }
  bool Looked = false;  // LoadPandas ran
  py::object NA;        // pandas.NA, or null
  py::object NaT;       // pandas.NaT, or null
};

// What a batch call does with a missing name.
struct MissingNames {
  bool Allowed;           // the call's na was given: a missing name takes it as its result
  MissingTest IsMissing;  // which values are missing
};

// Copies up to kChunkNames names from the iterator into chunk (GIL held);
// `seen` counts the names before, for the index in an error message.
bool FillChunk(PyObject* iter, NameChunk& chunk, std::size_t seen, const char* call, MissingNames& missing) {
  chunk.Bytes.clear();
  chunk.Ends.clear();
  chunk.Absent.clear();
  while (chunk.Ends.size() < kChunkNames) {
    PyObject* item = PyIter_Next(iter);
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      return false;
    }
    const py::object owned = py::reinterpret_steal<py::object>(item);
    Text text;
    const bool isText = TryText(item, text);
    // Only the kept bytes: all that any call reads of a name, so the copy
    // gets the verdict of the whole name.
    if (isText) chunk.Bytes.append(qvdomain::detail::KeptBytes(text.View));
    const bool absent = !isText && missing.IsMissing(item);
    if (!isText && !(absent && missing.Allowed))
      throw py::type_error(std::string(call) + "(): names[" + std::to_string(seen + chunk.Ends.size()) +
                           "] must be str or bytes, not " + TypeName(item) +
                           (absent ? " (na= gives missing names a result)" : ""));
    chunk.Ends.push_back(chunk.Bytes.size());
    chunk.Absent.push_back(absent ? 1 : 0);
  }
  return true;
}

// An iterator over `names`, refusing a single string, which would be taken
// character by character.
py::object NamesIterator(py::handle names, const char* call) {
  PyObject* obj = names.ptr();
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj))
    throw py::type_error(std::string(call) + "(): names must be an iterable of names, not a single " +
                         TypeName(obj));
  PyObject* iter = PyObject_GetIter(obj);
  if (iter == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(call) + "(): names must be an iterable of str or bytes, not " +
                         TypeName(obj));
  }
  return py::reinterpret_steal<py::object>(iter);
}

// Runs name(bytes) for each name of any iterable and absent() for each
// missing one (allowed only when naGiven), in order, with the GIL released,
// on names copied in chunks while it was held. Returns how many there were.
template <typename OnName, typename OnAbsent>
std::size_t ForEachName(py::handle names, const char* call, bool naGiven, const OnName& name,
                        const OnAbsent& absent) {
  const py::object iter = NamesIterator(names, call);
  NameChunk chunk;
  MissingNames missing{naGiven, {}};
  std::size_t seen = 0;
  for (bool more = true; more;) {
    more = FillChunk(iter.ptr(), chunk, seen, call, missing);
    seen += chunk.Ends.size();
    const py::gil_scoped_release unlocked;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < chunk.Ends.size(); ++k) {
      const std::size_t end = chunk.Ends[k];
      if (chunk.Absent[k] != 0) {
        absent();
      } else {
        name(std::string_view(chunk.Bytes).substr(begin, end - begin));
      }
      begin = end;
    }
  }
  return seen;
}

// A NumPy array of Out holding the values (of Out, or bytes for bool).
template <typename Out, typename Stored>
py::array_t<Out> ToArray(const std::vector<Stored>& values) {
  py::array_t<Out> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// How a batch call keeps its results of type Out until they are copied into
// the array: verdicts as bytes, since std::vector<bool> packs them in bits,
// each push a read and a write of a word.
template <typename Out>
using Stored = std::conditional_t<std::is_same_v<Out, bool>, unsigned char, Out>;

// One result per name of any iterable: judge(name), or na for a missing
// name; without na, a missing name raises TypeError.
template <typename Out, typename Judge>
py::array_t<Out> Many(py::handle names, const char* call, const Judge& judge, const std::optional<Out>& na) {
  std::vector<Stored<Out>> results;
  const Py_ssize_t hint = PyObject_LengthHint(names.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  results.reserve(static_cast<std::size_t>(hint));
  ForEachName(
      names, call, na.has_value(), [&](std::string_view name) { results.push_back(judge(name)); },
      [&] { results.push_back(*na); });
  return ToArray<Out>(results);
}

// The object that stands for "na not given": a missing name then raises.
PyObject* NaUnset() {
  // Made during the module's import, with the GIL held, and kept for the
  // interpreter's life, as the module's functions are.
  static PyObject* const unset = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return unset;
}

// A batch call's na as a verdict: True or False (NumPy's bool too).
std::optional<bool> VerdictNa(py::handle na, const char* call) {
  if (na.ptr() == NaUnset()) return std::nullopt;
  if (PyBool_Check(na.ptr()) || py::isinstance(na, py::module_::import("numpy").attr("bool_")))
    return PyObject_IsTrue(na.ptr()) != 0;
  throw py::type_error(std::string(call) + "(): na must be a bool, not " + TypeName(na.ptr()));
}

// A batch call's na as a rule index: an int (NumPy's too).
std::optional<std::int64_t> IndexNa(py::handle na, const char* call) {
  if (na.ptr() == NaUnset()) return std::nullopt;
  if (PyBool_Check(na.ptr()) || PyIndex_Check(na.ptr()) == 0)
    throw py::type_error(std::string(call) + "(): na must be an int, not " + TypeName(na.ptr()));
  const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(na.ptr()));
  if (!index) throw py::error_already_set();
  const long long value = PyLong_AsLongLong(index.ptr());
  if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return value;
}

// The library's flags for a call's ignore_case argument.
unsigned Flags(bool ignoreCase) { return ignoreCase ? qvdomain::IgnoreCase : 0U; }

// A Pattern as Python holds it.
struct PyPattern {
  PyPattern(std::string_view source, bool ignoreCase)
      : Compiled(source, Flags(ignoreCase)),
        Source(qvdomain::detail::KeptBytes(source)),
        IgnoreCase(ignoreCase) {}
  PyPattern(const qvdomain::Pattern& compiled, std::string_view source, bool ignoreCase)
      : Compiled(compiled), Source(qvdomain::detail::KeptBytes(source)), IgnoreCase(ignoreCase) {}
  qvdomain::Pattern Compiled;  // the repaired pattern that the matcher runs
  std::string Source;          // what the library kept of the pattern as given: enough to rebuild it
  bool IgnoreCase;             // built with qvdomain::IgnoreCase
};

// The rules of an iterable, each what the library keeps of it (GIL held); a
// single string is refused, as it would be taken character by character.
std::vector<std::string> RuleSources(py::handle rules) {
  const char* call = "qvdomain.PatternSet";
  PyObject* obj = rules.ptr();
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj))
    throw py::type_error(std::string(call) + "(): rules must be an iterable of rules, not a single " +
                         TypeName(obj));
  PyObject* raw = PyObject_GetIter(obj);
  if (raw == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(call) + "(): rules must be an iterable of str or bytes, not " +
                         TypeName(obj));
  }
  const py::object iter = py::reinterpret_steal<py::object>(raw);
  std::vector<std::string> out;
  while (PyObject* item = PyIter_Next(iter.ptr())) {
    const py::object owned = py::reinterpret_steal<py::object>(item);
    Text text;
    if (!TryText(item, text))
      throw py::type_error(std::string(call) + "(): rules[" + std::to_string(out.size()) +
                           "] must be str or bytes, not " + TypeName(item));
    out.emplace_back(qvdomain::detail::KeptBytes(text.View));
  }
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  return out;
}

// A PatternSet as Python holds it.
struct PySet {
  PySet(std::vector<std::string> sources, bool ignoreCase)
      : Sources(std::move(sources)), IgnoreCase(ignoreCase) {
    // Building reads only the copies made above, so other threads may run.
    const py::gil_scoped_release unlocked;
    Set = qvdomain::PatternSet(Sources, Flags(ignoreCase));
  }
  qvdomain::PatternSet Set;          // the rules, repaired and indexed
  std::vector<std::string> Sources;  // what the library kept of each rule as given: enough to rebuild it
  bool IgnoreCase;                   // built with qvdomain::IgnoreCase
};

// The class names of the objects, for error messages.
const char* ClassName(const PyPattern* /*type*/) { return "qvdomain.Pattern"; }
const char* ClassName(const PySet* /*type*/) { return "qvdomain.PatternSet"; }

// The object that a Python Pattern or PatternSet holds, found by pybind11's
// cast. Both classes keep theirs in a shared_ptr, whose presence tells an
// object whose __init__ ran from one made by __new__ alone, which holds no
// object: TypeError for that.
template <typename T>
std::shared_ptr<T> Held(py::handle self) {
  try {
    return self.cast<std::shared_ptr<T>>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string(ClassName(static_cast<T*>(nullptr))) +
                         ": the object was never initialized");
  }
}

// Where a Pattern or PatternSet object keeps the address of its C++ object:
// a field that the class adds after pybind11's own (ObjectField), null
// until the first call that needs it. pybind11's cast looks the class up on
// every call, which costs a per-name call half its time again; the field is
// read at once. Its address cannot go stale: pybind11 gives an object its
// C++ object once, in its first __init__ (it ignores any later one), and
// destroys it only with the object, field and all.
template <typename T>
struct Field {
  static inline Py_ssize_t Offset = 0;  // the field's offset in the object, set as the class is made
};

// Adds the field to a class's objects; for py::custom_type_setup, which
// runs before the type is readied, so every object has it, zeroed as the
// type's allocator zeroes the rest.
template <typename T>
void ObjectField(PyHeapTypeObject* heap) {
  PyTypeObject* type = &heap->ht_type;
  const auto align = static_cast<Py_ssize_t>(alignof(T*));
  Field<T>::Offset = (type->tp_basicsize + align - 1) / align * align;
  type->tp_basicsize = Field<T>::Offset + static_cast<Py_ssize_t>(sizeof(T*));
}

// The C++ object of a Pattern or PatternSet (GIL held); TypeError when its
// __init__ never ran.
template <typename T>
const T& Object(PyObject* self) {
  T*& field = *reinterpret_cast<T**>(reinterpret_cast<char*>(self) + Field<T>::Offset);
  if (field == nullptr) field = Held<T>(self).get();
  return *field;
}

// A method f(const T& self, args...) as pybind11 binds it, taking self as
// a handle and finding its object with Object.
template <typename T, typename F, typename R, typename... Args>
auto Method(F f, R (F::* /*call*/)(const T&, Args...) const) {
  return [f](py::handle self, Args... args) -> R {
    return f(Object<T>(self.ptr()), std::forward<Args>(args)...);
  };
}
template <typename F>
auto Method(F f) {
  return Method(f, &F::operator());
}
template <typename T, typename R, typename... Args>
auto Method(R (*f)(const T&, Args...)) {
  return [f](py::handle self, Args... args) -> R {
    return f(Object<T>(self.ptr()), std::forward<Args>(args)...);
  };
}

// The verdicts and the missing names of a column in one pass, for the
// pandas accessor: 1 or 0 as matches(name) says, and -1 for a missing name.
template <typename Matches>
py::array_t<std::int8_t> MatchesOrMissing(py::handle names, const char* call, const Matches& matches) {
  return Many<std::int8_t>(
      names, call,
      [&matches](std::string_view name) { return static_cast<std::int8_t>(matches(name) ? 1 : 0); },
      std::optional<std::int8_t>(-1));
}

const char* const kMatchesOrMissingDoc =
    "_matches_or_missing(self, names) -> numpy.ndarray of int8: 1, 0, or -1 for a missing name";

// The index of the lowest matching rule, or -1, as first_match_many gives it.
std::int64_t FirstIndex(const qvdomain::PatternSet& set, std::string_view name) {
  const std::size_t i = set.FirstMatch(name);
  return i == qvdomain::PatternSet::npos ? -1 : static_cast<std::int64_t>(i);
}

// na's default in the signatures: NaUnset.
py::object NaDefault() { return py::reinterpret_borrow<py::object>(NaUnset()); }

// For each name, every rule that matches, as all_matches_many gives it.
py::list AllMatchesMany(const PySet& s, py::handle names, py::handle na) {
  const char* call = "qvdomain.PatternSet.all_matches_many";
  const bool naGiven = na.ptr() != NaUnset();
  // The matches of every name one after another, where each name's end, and
  // a mark for each missing name.
  std::vector<std::size_t> matches;
  std::vector<std::size_t> ends;
  std::vector<unsigned char> absent;
  ForEachName(
      names, call, naGiven,
      [&](std::string_view name) {
        s.Set.AllMatches(name, matches);
        ends.push_back(matches.size());
        absent.push_back(0);
      },
      [&] {
        ends.push_back(matches.size());
        absent.push_back(1);
      });
  py::list out(ends.size());
  std::size_t begin = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (absent[k] != 0) {
      out[k] = na;
    } else {
      py::list one(ends[k] - begin);
      for (std::size_t i = begin; i < ends[k]; ++i) one[i - begin] = py::int_(matches[i]);
      out[k] = std::move(one);
    }
    begin = ends[k];
  }
  return out;
}

// How many names each rule is the first match for.
py::array_t<std::int64_t> RuleCounts(const PySet& s, py::handle names, py::handle na) {
  const char* call = "qvdomain.PatternSet.rule_counts";
  const std::optional<std::int64_t> naRule = IndexNa(na, call);
  const auto rules = static_cast<std::int64_t>(s.Set.size());
  if (naRule && (*naRule < -1 || *naRule >= rules))
    throw py::value_error(std::string(call) + "(): na must be -1 or the index of a rule, not " +
                          std::to_string(*naRule));
  std::vector<std::int64_t> counts(s.Set.size(), 0);
  ForEachName(
      names, call, naRule.has_value(),
      [&](std::string_view name) {
        const std::size_t i = s.Set.FirstMatch(name);
        if (i != qvdomain::PatternSet::npos) ++counts[i];
      },
      [&] {
        if (*naRule >= 0) ++counts[static_cast<std::size_t>(*naRule)];
      });
  return ToArray<std::int64_t>(counts);
}

// One line of the program's output, copied out of the callback.
struct Line {
  std::string Text;            // the line's bytes, its newline and any NUL bytes included
  qvdomain::TracePhase Phase;  // the step that wrote it
  std::string Format;          // its printf format
  std::vector<int> Args;       // the format's numeric arguments, in order
  int Idx = -1;                // repair lines: the position in the string being repaired
  int ControlIdx = -1;         // matcher lines: the pattern position
  int ControlStartIdx = -1;    // matcher lines: where the pattern's current label starts
  int MatchIdx = -1;           // matcher lines: the name position
  int LevelControlIdx = -1;    // lookahead lines: its pattern cursor
  int LevelMatchIdx = -1;      // lookahead lines: its name cursor
};

std::vector<Line> ExplainLines(std::string_view pattern, std::string_view name) {
  std::vector<Line> lines;
  qvdomain::Explain(pattern, name, [&lines](const qvdomain::TraceLine& l) {
    lines.push_back(Line{std::string(l.Text), l.Phase, std::string(l.Format),
                         std::vector<int>(l.Args, l.Args + l.ArgCount), l.Idx, l.ControlIdx,
                         l.ControlStartIdx, l.MatchIdx, l.LevelControlIdx, l.LevelMatchIdx});
  });
  return lines;
}

// The kinds that `allow` names, as qvdomain-lint --allow takes them.
std::vector<bool> AllowedKinds(const py::iterable& allow) {
  std::vector<bool> allowed(qvdomain::lint::KIND_COUNT, false);
  for (const py::handle item : allow) {
    const Text name = Arg(item, "qvdomain.lint", "each kind in allow");
    const std::optional<qvdomain::lint::Kind> kind = qvdomain::lint::KindFromName(name.View);
    if (!kind) {
      // The kind is written back as every string is given back: a byte that
      // is not UTF-8 as a surrogate (a message of raw bytes would be lost).
      const py::str message = py::str("qvdomain.lint(): unknown kind '{}'").format(Decoded(name.View));
      PyErr_SetObject(PyExc_ValueError, message.ptr());
      throw py::error_already_set();
    }
    allowed[static_cast<std::size_t>(*kind)] = true;
  }
  return allowed;
}

// A string of the lint's report, None for an absent one.
py::object OptionalText(const std::optional<std::string>& s) {
  if (!s) return py::none();
  return Decoded(*s);
}

// The object that `qvdomain-lint --json [-i] [--allow ...] PATTERN` writes,
// its strings decoded as every string the module gives back; a pattern that
// cannot be linted (the program's exit status 2) raises ValueError.
py::dict LintDict(py::handle pattern, const py::iterable& allow, bool ignoreCase) {
  const Text text = Arg(pattern, "qvdomain.lint", "pattern");
  const std::vector<bool> allowed = AllowedKinds(allow);
  // The program gets the pattern as an argument, which ends at a NUL.
  const std::string source(text.View.substr(0, text.View.find('\0')));
  qvdomain::lint::Report report;
  {
    const py::gil_scoped_release unlocked;
    qvdomain::lint::LintOptions options;
    options.IgnoreCase = ignoreCase;
    report = qvdomain::lint::Lint(source, options);
  }
  if (!report.Error.empty()) throw py::value_error("qvdomain.lint(): " + report.Error);
  py::list surprises;
  for (const qvdomain::lint::Surprise& s : report.Surprises) {
    if (allowed[static_cast<std::size_t>(s.Type)]) continue;
    py::list examples;
    for (const std::string& e : s.Examples) examples.append(Decoded(e));
    py::dict one;
    one["kind"] = qvdomain::lint::KindName(s.Type);
    one["severity"] = qvdomain::lint::SeverityName(qvdomain::lint::SeverityOf(s.Type));
    one["accepted"] = s.Accepted;
    one["examples"] = examples;
    one["why"] = Decoded(qvdomain::lint::KindWhy(s.Type));
    one["rewrite"] = OptionalText(s.Rewrite);
    surprises.append(one);
  }
  py::dict out;
  out["pattern"] = Decoded(report.Pattern);
  out["repaired"] = OptionalText(report.Repaired);
  out["surprises"] = surprises;
  // As in the program's object, only a capped search has the member.
  if (report.CapReached) out["cap_reached"] = true;
  return out;
}

void BindCheckResult(py::module_& m) {
  py::class_<qvdomain::CheckResult>(
      m, "CheckResult",
      "The verdict and what the repairs did, as qvdomain::Check reports them.\n\n"
      "A caller that decides access refuses a verdict when pattern_over_limit\n"
      "or name_over_limit is set: past 32 characters the repair checked nothing.")
      .def_readonly("matched", &qvdomain::CheckResult::Matched, "The program's verdict.")
      .def_readonly("pattern_repaired", &qvdomain::CheckResult::PatternRepaired,
                    "The repair changed the pattern.")
      .def_readonly("name_repaired", &qvdomain::CheckResult::NameRepaired, "The repair changed the name.")
      .def_readonly("pattern_over_limit", &qvdomain::CheckResult::PatternOverLimit,
                    "The repaired pattern is longer than 32 characters.")
      .def_readonly("name_over_limit", &qvdomain::CheckResult::NameOverLimit,
                    "The repaired name is longer than 32 characters.")
      .def_property_readonly(
          "repaired_pattern", [](const qvdomain::CheckResult& r) { return Decoded(r.RepairedPattern); },
          "The pattern as matched (at most 255 bytes), as str.")
      .def_property_readonly(
          "repaired_name", [](const qvdomain::CheckResult& r) { return Decoded(r.RepairedName); },
          "The name as matched (at most 255 bytes), as str.")
      .def("__repr__", [](const qvdomain::CheckResult& r) {
        return py::str(
                   "CheckResult(matched={}, pattern_repaired={}, name_repaired={}, pattern_over_limit={}, "
                   "name_over_limit={}, repaired_pattern={!r}, repaired_name={!r})")
            .format(r.Matched, r.PatternRepaired, r.NameRepaired, r.PatternOverLimit, r.NameOverLimit,
                    Decoded(r.RepairedPattern), Decoded(r.RepairedName));
      });
}

void BindPattern(py::module_& m) {
  py::class_<PyPattern, std::shared_ptr<PyPattern>>(
      m, "Pattern", py::custom_type_setup(ObjectField<PyPattern>),
      "Pattern(pattern: str | bytes, ignore_case: bool = False)\n\n"
      "A pattern repaired once, then matched against many names. Immutable; one\n"
      "Pattern may be used from many threads at once, and it pickles. With\n"
      "ignore_case, the pattern is folded to lower case (ASCII) before its\n"
      "repair and each name before the name's.")
      .def(py::init([](py::handle pattern, bool ignoreCase) {
             return PyPattern(Arg(pattern, "qvdomain.Pattern", "pattern").View, ignoreCase);
           }),
           py::arg("pattern"), py::arg("ignore_case") = false)
      .def("check", Method([](const PyPattern& p, py::handle name) {
             return p.Compiled.Check(Arg(name, "qvdomain.Pattern.check", "name").View);
           }),
           py::arg("name"),
           "check(self, name: str | bytes) -> CheckResult\n\n"
           "The verdict and what the repairs did, as qvdomain.check(pattern, name,\n"
           "ignore_case=self.ignore_case).")
      .def("matches_many", Method([](const PyPattern& p, py::handle names, py::handle na) {
             const char* call = "qvdomain.Pattern.matches_many";
             return Many<bool>(
                 names, call, [&p](std::string_view name) { return p.Compiled.Matches(name); },
                 VerdictNa(na, call));
           }),
           py::arg("names"), py::kw_only(), py::arg("na") = NaDefault(),
           "matches_many(self, names: Iterable[str | bytes], *, na: bool = <raise>) -> numpy.ndarray\n\n"
           "The verdict for each name of a list or any iterable, as a bool array of\n"
           "the same length and order. The names are copied in chunks while the GIL\n"
           "is held and matched with the GIL released, so other threads run meanwhile.\n"
           "A missing name (None, NaN, pandas.NA, pandas.NaT) gets the verdict na; without\n"
           "na it raises TypeError.")
      .def("_matches_or_missing", Method([](const PyPattern& p, py::handle names) {
             return MatchesOrMissing(names, "qvdomain.Pattern.matches_many",
                                     [&p](std::string_view name) { return p.Compiled.Matches(name); });
           }),
           py::arg("names"), kMatchesOrMissingDoc)
      .def_property_readonly("repaired",
                             Method([](const PyPattern& p) { return Decoded(p.Compiled.Repaired()); }),
                             "The pattern as the matcher sees it, after the repair.")
      .def_property_readonly("changed", Method([](const PyPattern& p) { return p.Compiled.Changed(); }),
                             "Whether the repair changed the pattern.")
      .def_property_readonly(
          "pattern", Method([](const PyPattern& p) { return Decoded(p.Source); }),
          "The pattern as given (what the library keeps of it: up to a NUL, at most 255 bytes).")
      .def_property_readonly("ignore_case", Method([](const PyPattern& p) { return p.IgnoreCase; }),
                             "Whether names are folded to lower case (ASCII).")
      .def("__repr__", Method([](const PyPattern& p) {
             if (!p.IgnoreCase) return py::str("Pattern({!r})").format(Decoded(p.Source));
             return py::str("Pattern({!r}, ignore_case=True)").format(Decoded(p.Source));
           }))
      .def(py::pickle(
          Method([](const PyPattern& p) { return py::make_tuple(py::bytes(p.Source), p.IgnoreCase); }),
          [](const py::tuple& state) {
            // Source is what the library kept, so the rebuilt Pattern is the same;
            // a state of one item comes from a pickle written before the flag.
            const bool ignoreCase = state.size() > 1 && state[1].cast<bool>();
            return PyPattern(Arg(state[0], "qvdomain.Pattern", "state").View, ignoreCase);
          }));
}

using SetClass = py::class_<PySet, std::shared_ptr<PySet>>;

// A set's batch calls: a result for each name of an iterable.
void BindSetBatchCalls(SetClass& set) {
  set.def("matches_many", Method([](const PySet& s, py::handle names, py::handle na) {
            const char* call = "qvdomain.PatternSet.matches_many";
            return Many<bool>(
                names, call, [&s](std::string_view name) { return s.Set.Matches(name); },
                VerdictNa(na, call));
          }),
          py::arg("names"), py::kw_only(), py::arg("na") = NaDefault(),
          "matches_many(self, names: Iterable[str | bytes], *, na: bool = <raise>) -> numpy.ndarray\n\n"
          "Whether some rule matches, for each name of a list or any iterable, as a\n"
          "bool array of the same length and order; names are copied in chunks while\n"
          "the GIL is held and matched with the GIL released. A missing name (None,\n"
          "NaN, pandas.NA, pandas.NaT) gets na; without na it raises TypeError.")
      .def("_matches_or_missing", Method([](const PySet& s, py::handle names) {
             return MatchesOrMissing(names, "qvdomain.PatternSet.matches_many",
                                     [&s](std::string_view name) { return s.Set.Matches(name); });
           }),
           py::arg("names"), kMatchesOrMissingDoc)
      .def("first_match_many", Method([](const PySet& s, py::handle names, py::handle na) {
             const char* call = "qvdomain.PatternSet.first_match_many";
             return Many<std::int64_t>(
                 names, call, [&s](std::string_view name) { return FirstIndex(s.Set, name); },
                 IndexNa(na, call));
           }),
           py::arg("names"), py::kw_only(), py::arg("na") = NaDefault(),
           "first_match_many(self, names: Iterable[str | bytes], *, na: int = <raise>) -> numpy.ndarray\n\n"
           "first_match for each name, as an int64 array of the same length and order,\n"
           "with -1 where no rule matches; matched with the GIL released, as\n"
           "matches_many. A missing name gets na (such as -2, to tell it from a name\n"
           "without a match); without na it raises TypeError.")
      .def("all_matches_many", Method(&AllMatchesMany), py::arg("names"), py::kw_only(),
           py::arg("na") = NaDefault(),
           "all_matches_many(self, names: Iterable[str | bytes], *, na: object = <raise>) -> "
           "list[list[int]]\n\n"
           "all_matches for each name, as a list of the same length and order, matched\n"
           "with the GIL released. A missing name gets the object na (the same object\n"
           "for each); without na it raises TypeError.")
      .def("rule_counts", Method(&RuleCounts), py::arg("names"), py::kw_only(), py::arg("na") = NaDefault(),
           "rule_counts(self, names: Iterable[str | bytes], *, na: int = <raise>) -> numpy.ndarray\n\n"
           "For each rule, how many names it is the first match for, as an int64 array\n"
           "of len(self) (0 for a rule that is no name's first match); names without a\n"
           "match count nowhere. Matched with the GIL released. A missing name counts\n"
           "for rule na, or nowhere for na=-1; without na it raises TypeError.");
}

void BindPatternSet(py::module_& m) {
  SetClass set(m, "PatternSet", py::custom_type_setup(ObjectField<PySet>),
               "PatternSet(rules: Iterable[str | bytes], ignore_case: bool = False)\n\n"
               "A list of rules, each repaired as Pattern repairs it, answering a name\n"
               "against all of them at once. Every answer is what a loop of\n"
               "Pattern(rule, ignore_case).matches(name) over the rules gives. Immutable;\n"
               "one set may be used from many threads at once, and it pickles.");
  set.def(py::init([](py::handle rules, bool ignoreCase) { return PySet(RuleSources(rules), ignoreCase); }),
          py::arg("rules"), py::arg("ignore_case") = false)
      .def("all_matches", Method([](const PySet& s, py::handle name) {
             std::vector<std::size_t> out;
             s.Set.AllMatches(Arg(name, "qvdomain.PatternSet.all_matches", "name").View, out);
             return out;
           }),
           py::arg("name"),
           "all_matches(self, name: str | bytes) -> list[int]\n\n"
           "The index of every rule that matches the name, ascending.");
  BindSetBatchCalls(set);
  set.def("rule", Method([](const PySet& s, py::ssize_t i) {
            // Python's negative indices count from the end, as for a list.
            const auto n = static_cast<py::ssize_t>(s.Sources.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("qvdomain.PatternSet.rule(): index out of range");
            const auto at = static_cast<std::size_t>(i);
            return PyPattern(s.Set.Rule(at), s.Sources[at], s.IgnoreCase);
          }),
          py::arg("i"),
          "rule(self, i: int) -> Pattern\n\n"
          "Rule i's Pattern, as Pattern(rules[i], ignore_case) builds it.")
      .def_property_readonly("rules", Method([](const PySet& s) {
                               py::list out;
                               for (const std::string& r : s.Sources) out.append(Decoded(r));
                               return out;
                             }),
                             "The rules as given (what the library keeps of each), as a list of str.")
      .def_property_readonly("ignore_case", Method([](const PySet& s) { return s.IgnoreCase; }),
                             "Whether rules and names are folded to lower case (ASCII).")
      .def("__len__", Method([](const PySet& s) { return s.Set.size(); }))
      .def("__repr__", Method([](const PySet& s) {
             return py::str("<qvdomain.PatternSet of {} rules{}>")
                 .format(s.Set.size(), s.IgnoreCase ? ", ignore_case=True" : "");
           }))
      .def(py::pickle(Method([](const PySet& s) {
                        py::list rules;
                        for (const std::string& r : s.Sources) rules.append(py::bytes(r));
                        return py::make_tuple(rules, s.IgnoreCase);
                      }),
                      [](const py::tuple& state) {
                        // The kept rules rebuild the same set.
                        return PySet(RuleSources(state[0]), state[1].cast<bool>());
                      }));
}

void BindTrace(py::module_& m) {
  py::enum_<qvdomain::TracePhase>(m, "Phase", "Which step of a run wrote a trace line.")
      .value("PATTERN_REPAIR", qvdomain::TracePhase::PatternRepair,
             "the pattern's repair (\"Control Validation\")")
      .value("NAME_REPAIR", qvdomain::TracePhase::NameRepair, "the name's repair (\"Match Validation\")")
      .value("MATCHER", qvdomain::TracePhase::Matcher, "the matcher")
      .value("VERDICT", qvdomain::TracePhase::Verdict, "the last line, True or False");
  py::class_<Line>(m, "TraceLine",
                   "One line of the program's output and the positions in force when it was\n"
                   "written; a position is -1 where not in force.")
      .def_property_readonly(
          "text", [](const Line& l) { return py::bytes(l.Text); },
          "The line's bytes, its newline and any NUL bytes included.")
      .def_readonly("phase", &Line::Phase, "The step that wrote it (Phase).")
      .def_property_readonly(
          "format", [](const Line& l) { return py::bytes(l.Format); }, "Its printf format, as bytes.")
      .def_property_readonly(
          "args", [](const Line& l) { return py::tuple(py::cast(l.Args)); },
          "The format's numeric arguments (%d, %c, the precision of %.*s), in order.")
      .def_readonly("idx", &Line::Idx, "Repair lines: the position in the string as it stands at that line.")
      .def_readonly("control_idx", &Line::ControlIdx, "Matcher lines: the position in the repaired pattern.")
      .def_readonly("control_start_idx", &Line::ControlStartIdx,
                    "Matcher lines: where the pattern's current label starts.")
      .def_readonly("match_idx", &Line::MatchIdx, "Matcher lines: the position in the repaired name.")
      .def_readonly("level_control_idx", &Line::LevelControlIdx,
                    "The pattern cursor of the lookahead that decides a negation after a star.")
      .def_readonly("level_match_idx", &Line::LevelMatchIdx,
                    "The name cursor of the lookahead that decides a negation after a star.")
      .def("__repr__", [](const Line& l) {
        return py::str("TraceLine(text={!r}, phase={})").format(py::bytes(l.Text), py::cast(l.Phase));
      });
}

void BindFunctions(py::module_& m) {
  m.def(
      "check",
      [](py::handle pattern, py::handle name, bool ignoreCase) {
        return qvdomain::Check(Arg(pattern, "qvdomain.check", "pattern").View,
                               Arg(name, "qvdomain.check", "name").View, Flags(ignoreCase));
      },
      py::arg("pattern"), py::arg("name"), py::kw_only(), py::arg("ignore_case") = false,
      "check(pattern: str | bytes, name: str | bytes, *, ignore_case: bool = False) -> CheckResult\n\n"
      "The verdict with what the repairs did and whether either string is past the limit.\n"
      "With ignore_case, both strings are folded to lower case (ASCII) first; the\n"
      "repaired strings reported are the folded ones.");
  m.def(
      "trace",
      [](py::handle pattern, py::handle name) {
        const Text p = Arg(pattern, "qvdomain.trace", "pattern");
        const Text n = Arg(name, "qvdomain.trace", "name");
        std::string out;
        {
          const py::gil_scoped_release unlocked;
          out = qvdomain::Trace(p.View, n.View);
        }
        return py::bytes(out);
      },
      py::arg("pattern"), py::arg("name"),
      "trace(pattern: str | bytes, name: str | bytes) -> bytes\n\n"
      "The program's standard output for the pair, byte for byte. It has no\n"
      "ignore_case: the trace shows the very bytes the program compares; to trace a\n"
      "folded match, pass strings already lower-cased.");
  m.def(
      "explain",
      [](py::handle pattern, py::handle name) {
        const Text p = Arg(pattern, "qvdomain.explain", "pattern");
        const Text n = Arg(name, "qvdomain.explain", "name");
        const py::gil_scoped_release unlocked;
        return ExplainLines(p.View, n.View);
      },
      py::arg("pattern"), py::arg("name"),
      "explain(pattern: str | bytes, name: str | bytes) -> list[TraceLine]\n\n"
      "The program's output line by line, each with its phase and positions. Like\n"
      "trace, it has no ignore_case.");
  m.def("lint", &LintDict, py::arg("pattern"), py::arg("allow"), py::arg("ignore_case") = false,
        "lint(pattern: str | bytes, allow: Iterable[str], ignore_case: bool = False) -> dict\n\n"
        "The object that `qvdomain-lint --json [-i]` writes for the pattern; ValueError\n"
        "when it cannot be linted.");
}

// The calls made once per name are plain CPython functions: pybind11's
// dispatcher costs more than the match itself. They convert arguments with
// Arg and call the same library functions as every other call.

// Runs f, turning a C++ exception into the Python error it stands for.
template <typename F>
PyObject* Guarded(const F& f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    // No exception may cross into the interpreter.
    PyErr_SetString(PyExc_RuntimeError, "qvdomain: unexpected error");
  }
  return nullptr;
}

// The arguments of a vectorcall into out (one entry per name): the first
// `positional` by position or keyword, those after them by keyword only and
// optional (null when not given); a TypeError like Python's own for a wrong call.
void BindArgs(const char* call, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              const std::vector<const char*>& names, std::size_t positional, std::vector<PyObject*>& out) {
  const auto count = static_cast<Py_ssize_t>(positional);
  if (nargs > count)
    throw py::type_error(std::string(call) + "() takes " + std::to_string(count) + " arguments (" +
                         std::to_string(nargs) + " given)");
  out.assign(names.size(), nullptr);
  std::copy(args, args + nargs, out.begin());
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(kwnames, k));
    if (key == nullptr) throw py::error_already_set();
    const auto at =
        std::find_if(names.begin(), names.end(), [key](const char* n) { return std::string_view(n) == key; });
    if (at == names.end() || out[static_cast<std::size_t>(at - names.begin())] != nullptr)
      throw py::type_error(std::string(call) + "() got an unexpected or repeated keyword argument '" + key +
                           "'");
    out[static_cast<std::size_t>(at - names.begin())] = args[nargs + k];
  }
  for (std::size_t i = 0; i < positional; ++i)
    if (out[i] == nullptr) throw py::type_error(std::string(call) + "() missing argument '" + names[i] + "'");
}

// The verdict of two str or bytes arguments, as Python's bool.
PyObject* Verdict(PyObject* pattern, PyObject* name, unsigned flags) {
  const bool verdict = qvdomain::Matches(Arg(pattern, "qvdomain.matches", "pattern").View,
                                         Arg(name, "qvdomain.matches", "name").View, flags);
  return py::bool_(verdict).release().ptr();
}

// The flags of an optional ignore_case argument: its truth, as Python tests it.
unsigned FlagsOf(PyObject* ignoreCase) {
  if (ignoreCase == nullptr) return 0;
  const int truth = PyObject_IsTrue(ignoreCase);
  if (truth < 0) throw py::error_already_set();
  return Flags(truth != 0);
}

PyObject* FastMatches(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&] {
    // The usual call, two positional arguments, needs no binding.
    if (nargs == 2 && kwnames == nullptr) return Verdict(args[0], args[1], 0);
    std::vector<PyObject*> bound;
    BindArgs("qvdomain.matches", args, nargs, kwnames, {"pattern", "name", "ignore_case"}, 2, bound);
    return Verdict(bound[0], bound[1], FlagsOf(bound[2]));
  });
}

// The verdict of a Pattern for a str or bytes name, as Python's bool.
PyObject* PatternVerdict(PyObject* self, PyObject* name) {
  return py::bool_(
             Object<PyPattern>(self).Compiled.Matches(Arg(name, "qvdomain.Pattern.matches", "name").View))
      .release()
      .ptr();
}

PyObject* FastPatternMatches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&] {
    // The usual call, one positional name, needs no binding.
    if (nargs == 1 && kwnames == nullptr) return PatternVerdict(self, args[0]);
    std::vector<PyObject*> bound;
    BindArgs("qvdomain.Pattern.matches", args, nargs, kwnames, {"name"}, 1, bound);
    return PatternVerdict(self, bound[0]);
  });
}

// The one name argument of a set's per-name call, by position or keyword.
PyObject* NameArg(const char* call, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The usual call, one positional name, needs no binding.
  if (nargs == 1 && kwnames == nullptr) return args[0];
  std::vector<PyObject*> bound;
  BindArgs(call, args, nargs, kwnames, {"name"}, 1, bound);
  return bound[0];
}

PyObject* FastSetMatches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&] {
    const char* call = "qvdomain.PatternSet.matches";
    PyObject* name = NameArg(call, args, nargs, kwnames);
    return py::bool_(Object<PySet>(self).Set.Matches(Arg(name, call, "name").View)).release().ptr();
  });
}

PyObject* FastSetFirstMatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&]() -> PyObject* {
    const char* call = "qvdomain.PatternSet.first_match";
    PyObject* name = NameArg(call, args, nargs, kwnames);
    const std::size_t i = Object<PySet>(self).Set.FirstMatch(Arg(name, call, "name").View);
    if (i == qvdomain::PatternSet::npos) Py_RETURN_NONE;
    return PyLong_FromSize_t(i);
  });
}

PyMethodDef kSetMatchesDef = {"matches",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastSetMatches)),
                              METH_FASTCALL | METH_KEYWORDS,
                              "matches($self, /, name)\n--\n\n"
                              "Whether some rule matches the str (UTF-8) or bytes name."};

PyMethodDef kSetFirstMatchDef = {
    "first_match", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastSetFirstMatch)),
    METH_FASTCALL | METH_KEYWORDS,
    "first_match($self, /, name)\n--\n\n"
    "The lowest index of a rule that matches the str (UTF-8) or bytes name, or None when none does."};

PyMethodDef kMatchesDef = {"matches",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastMatches)),
                           METH_FASTCALL | METH_KEYWORDS,
                           "matches($module, /, pattern, name, *, ignore_case=False)\n--\n\n"
                           "The verdict that `qvdomain PATTERN NAME` prints: both repairs, then the match.\n"
                           "pattern and name are str (UTF-8) or bytes. With ignore_case, both are folded\n"
                           "to lower case (ASCII only: A to Z) before the repair."};

PyMethodDef kPatternMatchesDef = {
    "matches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastPatternMatches)),
    METH_FASTCALL | METH_KEYWORDS,
    "matches($self, /, name)\n--\n\n"
    "The verdict of `qvdomain PATTERN NAME` for a str (UTF-8) or bytes name (repaired first)."};

// Installs the fast functions in place of pybind11's.
void InstallFastCalls(py::module_& m) {
  PyObject* matches = PyCFunction_NewEx(&kMatchesDef, m.ptr(), m.attr("__name__").ptr());
  if (matches == nullptr) throw py::error_already_set();
  m.attr("matches") = py::reinterpret_steal<py::object>(matches);
  py::object pattern = m.attr("Pattern");
  PyObject* method = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(pattern.ptr()), &kPatternMatchesDef);
  if (method == nullptr) throw py::error_already_set();
  pattern.attr("matches") = py::reinterpret_steal<py::object>(method);
  py::object set = m.attr("PatternSet");
  for (PyMethodDef* def : {&kSetMatchesDef, &kSetFirstMatchDef}) {
    PyObject* fast = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(set.ptr()), def);
    if (fast == nullptr) throw py::error_already_set();
    set.attr(def->ml_name) = py::reinterpret_steal<py::object>(fast);
  }
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  // NumPy's C interface is looked up once, here, with the GIL held: the
  // first array made looks it up behind a static guard, and a thread waiting
  // on that guard with the GIL would block the import that holds it.
  py::module_::import("numpy");
  const py::array_t<bool> verdicts(0);
  const py::array_t<std::int64_t> indices(0);
  const py::array_t<std::int8_t> marks(0);
  NaUnset();
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The qvdomain library's calls; import them from the package qvdomain.";
  m.attr("CHECKED_LEN") = qvdomain::CHECKED_LEN;
  m.attr("KEPT_LEN") = qvdomain::KEPT_LEN;
  BindCheckResult(m);
  BindPattern(m);
  BindPatternSet(m);
  // Each class has made room for its field (Object reads it at the offset).
  if (Field<PyPattern>::Offset == 0 || Field<PySet>::Offset == 0)
    throw py::import_error("qvdomain._core: the classes were made without their object field");
  BindTrace(m);
  BindFunctions(m);
  InstallFastCalls(m);
}
