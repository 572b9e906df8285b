// qvdomain._core: the library's calls for Python, on str (as UTF-8) and
// bytes, and batch calls that copy a list's names into a buffer of their own
// while holding the GIL and match them with the GIL released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QVDomain.h"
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

// What the library reads of a string: the bytes before a NUL, at most
// KEPT_LEN of them. Every call keeps exactly this prefix of its arguments and
// reads no further, so passing the prefix gives the verdict of the whole.
std::string_view Kept(std::string_view s) { return s.substr(0, std::min(s.find('\0'), qvdomain::KEPT_LEN)); }

// Names copied out of their Python objects, so that matching needs no GIL.
struct NameChunk {
  std::string Bytes;              // the kept bytes of each name, one after another
  std::vector<std::size_t> Ends;  // where each name ends in Bytes
};

constexpr std::size_t kChunkNames = 65536;  // names copied per hold of the GIL

// Copies up to kChunkNames names from the iterator into chunk (GIL held);
// `seen` counts the names before, for the index in an error message.
bool FillChunk(PyObject* iter, NameChunk& chunk, std::size_t seen, const char* call) {
  chunk.Bytes.clear();
  chunk.Ends.clear();
  while (chunk.Ends.size() < kChunkNames) {
    PyObject* item = PyIter_Next(iter);
    if (item == nullptr) {
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      return false;
    }
    const py::object owned = py::reinterpret_steal<py::object>(item);
    Text text;
    if (!TryText(item, text))
      throw py::type_error(std::string(call) + "(): names[" + std::to_string(seen + chunk.Ends.size()) +
                           "] must be str or bytes, not " + TypeName(item));
    chunk.Bytes.append(Kept(text.View));
    chunk.Ends.push_back(chunk.Bytes.size());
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

// One result per name of any iterable: judge(name) runs with the GIL
// released on names copied in chunks while it was held.
template <typename Out, typename Judge>
py::array_t<Out> Many(py::handle names, const char* call, const Judge& judge) {
  const py::object iter = NamesIterator(names, call);
  std::vector<Out> results;
  const Py_ssize_t hint = PyObject_LengthHint(names.ptr(), 0);
  if (hint < 0) throw py::error_already_set();
  results.reserve(static_cast<std::size_t>(hint));
  NameChunk chunk;
  for (bool more = true; more;) {
    more = FillChunk(iter.ptr(), chunk, results.size(), call);
    const py::gil_scoped_release unlocked;
    std::size_t begin = 0;
    for (const std::size_t end : chunk.Ends) {
      results.push_back(judge(std::string_view(chunk.Bytes).substr(begin, end - begin)));
      begin = end;
    }
  }
  py::array_t<Out> out(static_cast<py::ssize_t>(results.size()));
  std::copy(results.begin(), results.end(), out.mutable_data());
  return out;
}

// A Pattern as Python holds it.
struct PyPattern {
  explicit PyPattern(std::string_view source) : Compiled(source), Source(Kept(source)) {}
  qvdomain::Pattern Compiled;  // the repaired pattern that the matcher runs
  std::string Source;          // what the library kept of the pattern as given: enough to rebuild it
};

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
  std::vector<bool> allowed(qvlint::KIND_COUNT, false);
  for (const py::handle item : allow) {
    const Text name = Arg(item, "qvdomain.lint", "each kind in allow");
    const std::optional<qvlint::Kind> kind = qvlint::KindFromName(name.View);
    if (!kind) throw py::value_error("qvdomain.lint(): unknown kind '" + std::string(name.View) + "'");
    allowed[static_cast<std::size_t>(*kind)] = true;
  }
  return allowed;
}

// The line that `qvdomain-lint --json [--allow ...] PATTERN` writes.
std::string LintJson(py::handle pattern, const py::iterable& allow) {
  const Text text = Arg(pattern, "qvdomain.lint", "pattern");
  const std::vector<bool> allowed = AllowedKinds(allow);
  // The program gets the pattern as an argument, which ends at a NUL.
  const std::string source(text.View.substr(0, text.View.find('\0')));
  const py::gil_scoped_release unlocked;
  const qvlint::Report report = qvlint::Lint(source);
  std::vector<const qvlint::Surprise*> shown;
  for (const qvlint::Surprise& s : report.Surprises)
    if (!allowed[static_cast<std::size_t>(s.Type)]) shown.push_back(&s);
  return qvlint::JsonLine(report, shown);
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
  py::class_<PyPattern>(m, "Pattern",
                        "Pattern(pattern: str | bytes)\n\n"
                        "A pattern repaired once, then matched against many names. Immutable; one\n"
                        "Pattern may be used from many threads at once, and it pickles.")
      .def(py::init([](py::handle pattern) {
             return PyPattern(Arg(pattern, "qvdomain.Pattern", "pattern").View);
           }),
           py::arg("pattern"))
      .def(
          "check",
          [](const PyPattern& p, py::handle name) {
            return p.Compiled.Check(Arg(name, "qvdomain.Pattern.check", "name").View);
          },
          py::arg("name"),
          "check(self, name: str | bytes) -> CheckResult\n\n"
          "The verdict and what the repairs did, as qvdomain.check(pattern, name).")
      .def(
          "matches_many",
          [](const PyPattern& p, py::handle names) {
            return Many<bool>(names, "qvdomain.Pattern.matches_many",
                              [&p](std::string_view name) { return p.Compiled.Matches(name); });
          },
          py::arg("names"),
          "matches_many(self, names: Iterable[str | bytes]) -> numpy.ndarray\n\n"
          "The verdict for each name of a list or any iterable, as a bool array of\n"
          "the same length and order. The names are copied in chunks while the GIL\n"
          "is held and matched with the GIL released, so other threads run meanwhile.")
      .def_property_readonly(
          "repaired", [](const PyPattern& p) { return Decoded(p.Compiled.Repaired()); },
          "The pattern as the matcher sees it, after the repair.")
      .def_property_readonly(
          "changed", [](const PyPattern& p) { return p.Compiled.Changed(); },
          "Whether the repair changed the pattern.")
      .def_property_readonly(
          "pattern", [](const PyPattern& p) { return Decoded(p.Source); },
          "The pattern as given (what the library keeps of it: up to a NUL, at most 255 bytes).")
      .def("__repr__", [](const PyPattern& p) { return py::str("Pattern({!r})").format(Decoded(p.Source)); })
      .def(py::pickle([](const PyPattern& p) { return py::make_tuple(py::bytes(p.Source)); },
                      [](const py::tuple& state) {
                        // Source is what the library kept, so the rebuilt Pattern is the same.
                        return PyPattern(Arg(state[0], "qvdomain.Pattern", "state").View);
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
      [](py::handle pattern, py::handle name) {
        return qvdomain::Check(Arg(pattern, "qvdomain.check", "pattern").View,
                               Arg(name, "qvdomain.check", "name").View);
      },
      py::arg("pattern"), py::arg("name"),
      "check(pattern: str | bytes, name: str | bytes) -> CheckResult\n\n"
      "The verdict with what the repairs did and whether either string is past the limit.");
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
      "The program's standard output for the pair, byte for byte.");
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
      "The program's output line by line, each with its phase and positions.");
  m.def("lint_json", &LintJson, py::arg("pattern"), py::arg("allow"),
        "lint_json(pattern: str | bytes, allow: Iterable[str]) -> str\n\n"
        "The line that `qvdomain-lint --json` writes for the pattern.");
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

// The arguments of a vectorcall, by position or keyword, into out (one
// entry per name); a TypeError like Python's own for a wrong call.
void BindArgs(const char* call, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              const std::vector<const char*>& names, std::vector<PyObject*>& out) {
  const auto count = static_cast<Py_ssize_t>(names.size());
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
  for (std::size_t i = 0; i < names.size(); ++i)
    if (out[i] == nullptr) throw py::type_error(std::string(call) + "() missing argument '" + names[i] + "'");
}

// The verdict of two str or bytes arguments, as Python's bool.
PyObject* Verdict(PyObject* pattern, PyObject* name) {
  const bool verdict = qvdomain::Matches(Arg(pattern, "qvdomain.matches", "pattern").View,
                                         Arg(name, "qvdomain.matches", "name").View);
  return py::bool_(verdict).release().ptr();
}

PyObject* FastMatches(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&] {
    // The usual call, two positional arguments, needs no binding.
    if (nargs == 2 && kwnames == nullptr) return Verdict(args[0], args[1]);
    std::vector<PyObject*> bound;
    BindArgs("qvdomain.matches", args, nargs, kwnames, {"pattern", "name"}, bound);
    return Verdict(bound[0], bound[1]);
  });
}

// The Pattern that a Python object holds; TypeError when its __init__ never ran.
const PyPattern& Self(PyObject* self) {
  const py::detail::value_and_holder vh =
      reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
  if (!vh.holder_constructed()) throw py::type_error("qvdomain.Pattern: the object was never initialized");
  return *vh.value_ptr<PyPattern>();
}

// The verdict of a Pattern for a str or bytes name, as Python's bool.
PyObject* PatternVerdict(PyObject* self, PyObject* name) {
  return py::bool_(Self(self).Compiled.Matches(Arg(name, "qvdomain.Pattern.matches", "name").View))
      .release()
      .ptr();
}

PyObject* FastPatternMatches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Guarded([&] {
    // The usual call, one positional name, needs no binding.
    if (nargs == 1 && kwnames == nullptr) return PatternVerdict(self, args[0]);
    std::vector<PyObject*> bound;
    BindArgs("qvdomain.Pattern.matches", args, nargs, kwnames, {"name"}, bound);
    return PatternVerdict(self, bound[0]);
  });
}

PyMethodDef kMatchesDef = {"matches",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(FastMatches)),
                           METH_FASTCALL | METH_KEYWORDS,
                           "matches($module, /, pattern, name)\n--\n\n"
                           "The verdict that `qvdomain PATTERN NAME` prints: both repairs, then the match.\n"
                           "pattern and name are str (UTF-8) or bytes."};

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
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The qvdomain library's calls; import them from the package qvdomain.";
  m.attr("CHECKED_LEN") = qvdomain::CHECKED_LEN;
  m.attr("KEPT_LEN") = qvdomain::KEPT_LEN;
  BindCheckResult(m);
  BindPattern(m);
  BindTrace(m);
  BindFunctions(m);
  InstallFastCalls(m);
}
