// The playground: verdicts as one types, the trace of the selected name with
// what each line points at, and the lint's surprises from a worker.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const encoder = new TextEncoder();

  // --- Bytes shown as text: NUL as ␀, a byte that is not UTF-8 as \xNN. ---

  // The characters of a byte string, each with the bytes it stands for.
  function characters(bytes) {
    const out = [];
    for (let i = 0; i < bytes.length;) {
      const b = bytes[i];
      let n = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
      for (let k = 1; k < n; k++) if (i + k >= bytes.length || (bytes[i + k] & 0xc0) !== 0x80) n = 0;
      if (n > 1) {
        const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(i, i + n));
        if (text.length === 0 || text.includes("\ufffd")) n = 0;
        else { out.push({ text, start: i, size: n, cls: "" }); i += n; continue; }
      }
      if (n === 0) {
        out.push({ text: "\\x" + b.toString(16).toUpperCase().padStart(2, "0"), start: i, size: 1, cls: "byte" });
      } else if (b === 0) {
        out.push({ text: "\u2400", start: i, size: 1, cls: "nul" });
      } else {
        out.push({ text: String.fromCharCode(b), start: i, size: 1, cls: "" });
      }
      i += 1;
    }
    return out;
  }

  function textOf(bytes) { return characters(bytes).map((c) => c.text).join(""); }

  // A string as spans, one per character, and one for its terminator.
  function renderBytes(el, bytes) {
    el.textContent = "";
    for (const c of characters(bytes)) {
      const s = document.createElement("span");
      s.className = "ch" + (c.cls ? " " + c.cls : "");
      s.dataset.byte = c.start;
      s.dataset.size = c.size;
      s.textContent = c.text;
      el.appendChild(s);
    }
    const end = document.createElement("span");
    end.className = "ch nul";
    end.dataset.byte = bytes.length;
    end.dataset.size = 1;
    end.textContent = "\u2400";
    end.title = "the terminator";
    el.appendChild(end);
  }

  function highlight(el, position, cls) {
    if (position < 0) return;
    for (const s of el.querySelectorAll("span.ch")) {
      const start = Number(s.dataset.byte);
      if (position >= start && position < start + Number(s.dataset.size)) { s.classList.add(cls); return; }
    }
    const last = el.lastElementChild;  // past the terminator reads as NUL
    if (last) last.classList.add(cls);
  }

  // --- What the numbers of a line mean. ---

  const STATUS = ["DOMAIN_STATUS_START: nothing read yet", "DOMAIN_STATUS_STAR: a star",
    "DOMAIN_STATUS_LIST_START: [ was read", "DOMAIN_STATUS_LIST_STOP: ] closed a list",
    "DOMAIN_STATUS_LIST_SEPARATOR: | after an alternative", "DOMAIN_STATUS_LIST_PARSE: inside a list alternative",
    "DOMAIN_STATUS_EQUAL: inside a literal label", "DOMAIN_STATUS_NEGATE: ! was read",
    "DOMAIN_STATUS_NEGATE_PARSE: inside a negated word", "DOMAIN_STATUS_SEPARATOR: a . was read",
    "DOMAIN_STATUS_LIST_STAR: * after [", "DOMAIN_STATUS_LIST_STAR_STOP: the list star [*]",
    "DOMAIN_STATUS_LIST_NEGATE_START: [ after !", "DOMAIN_STATUS_LIST_NEGATE_PARSE: inside a negated-list alternative",
    "DOMAIN_STATUS_LIST_NEGATE_STOP: ] closed a negated list",
    "DOMAIN_STATUS_LIST_NEGATE_SEPARATOR: | after a negated-list alternative", "DOMAIN_STATUS_END: the pattern is over",
    "DOMAIN_STATUS_LIST_TRUE: an alternative of the list matched",
    "DOMAIN_STATUS_LAST_LEVEL: a negation after a star in the last label"];
  const LABEL = { 1: "a star", 3: "the last alternative of a list", 4: "an alternative of a list, before a |",
    6: "a literal label", 8: "a negated word", 11: "the list star [*]",
    14: "the last alternative of a negated list", 15: "an alternative of a negated list, before a |",
    16: "the pattern is over" };
  const CYCLE = { 255: "CYCLE_CONTROL: the next cycle parses the pattern",
    254: "CYCLE_ENTER_MATCH: a label has ended", 0: "the label differs so far", 1: "the label holds so far" };
  const MARK = { 255: "MARK_NONE", 254: "MARK_STAR_CONTINUE: a star before this label may take more",
    253: "MARK_LIST_START: every alternative starts from the same name label" };

  function meaning(kind, v) {
    switch (kind) {
      case "status": return STATUS[v] || String(v);
      case "label": return (STATUS[v] || String(v)) + (LABEL[v] ? " \u2014 the label is " + LABEL[v] : "");
      case "cycle": return CYCLE[v] || String(v);
      case "mark": return MARK[v] || String(v);
      case "char": return v === 0 ? "NUL (the end of the string)" : JSON.stringify(String.fromCharCode(v));
      default: return String(v);
    }
  }

  const A = {
    ci: ["ControlIdx: pattern position", "pos"], csi: ["ControlStartIdx: label start in the pattern", "pos"],
    mi: ["MatchIdx: name position", "pos"], lmi: ["LevelMatchIdx: the lookahead's name position", "pos"],
    cs: ["ControlStatus", "status"], ls: ["LabelStatus", "status"], cy: ["CycleState", "cycle"],
    pm: ["PendingMark", "mark"], ch: ["the character there", "char"],
  };
  const FORMATS = {
    "QVDomainMatch: START -> '%.*s', '%.*s'\n": [["characters shown of the pattern", "n"], ["characters shown of the name", "n"]],
    "QVDomainMatch: CONTROL STRING IS OVER AT CYCLE START %d (%c)\n": [A.ci, A.ch],
    "QVDomainMatch: MATCH STRING IS OVER AT CYCLE START %d (%c) %d %d\n": [A.ci, A.ch, ["MatchLen: the name's length", "n"], A.mi],
    "ENTERING MATCH CYCLE %d\n": [["LabelStatus: how the label ended", "label"]],
    "NOT A SPECIAL CASE %d %d %d %d\n": [A.ci, A.mi, A.csi, A.lmi],
    "check negation for %d  levels \n": [["levels to check", "n"]],
    "level %d: %c - %c\n": [["levels left", "n"], ["pattern character", "char"], ["name character", "char"]],
    "SPECIAL CASE IS OVER, MOVING INDICES TO GO BACK IN NORMAL MODE (%c)\n": [["pattern character", "char"]],
    "QVDomainMatch Match: TRUE SEPARATOR %d %d %d \n": [A.cy, A.cs, A.ls],
    "QVDomainMatch Match: FALSE SEPARATOR BUT STAR %d %d %d \n": [A.cy, A.cs, A.ls],
    "QVDomainMatch Match: FALSE SEPARATOR %d %d %d %d %d %d %d\n": [A.cy, A.cs, A.ls, A.pm, A.ci, A.csi, A.mi],
    "QVDomainMatch Match: NULL %d %d %d %d %d %d %d\n": [A.cy, A.cs, A.ls, A.pm, A.ci, A.csi, A.mi],
    "QVDomainMatch Match: LIST SEPARATOR/STOP TRUE %d %d %d %d\n": [A.cy, A.ci, A.csi, A.ls],
    "QVDomainMatch Match: SEPARATOR LIST SEPARATOR/STOP TRUE %d %d %d %d\n": [A.cy, A.ci, A.csi, A.ls],
    "QVDomainMatch Match: SEPARATOR LIST SEPARATOR FALSE %d %d %d %d\n": [A.cy, A.ci, A.csi, A.ls],
    "QVDomainMatch Match: NULL LIST SEPARATOR/STOP TRUE %d %d %d %d\n": [A.cy, A.ci, A.csi, A.ls],
    "QVDomainMatch Match: NULL LIST SEPARATOR FALSE %d %d %d %d\n": [A.cy, A.ci, A.csi, A.ls],
    "QVDomainMatch Match: NULL LIST NEGATE SEPARATOR TRUE %d %d %d %d %d\n": [A.csi, A.ci, A.ls, A.cy, A.mi],
    "QVDomainMatch Match: INVALID CHAR %d\n": [A.cy],
    "Control Validation: DOUBLE STAR SHIFTING %d\n": [["position moved two places back", "pos"]],
    "Control Validation: DOUBLE STAR SHIFTING END AT %d\n": [["where the string now ends", "pos"]],
  };

  function argumentNames(format) {
    if (FORMATS[format]) return FORMATS[format];
    if (format.startsWith("QVDomainMatch Control: ")) return [A.ci, A.ch];
    if (format.startsWith("QVDomainMatch Match: DEFAULT")) {
      return [["MatchIdx: name position", "pos"], ["name character", "char"],
        ["ControlStartIdx: pattern position compared", "pos"], ["pattern character", "char"]];
    }
    return [];
  }

  // --- State, kept in the address's fragment. ---

  const state = { names: [], selected: -1, explained: null, traceBytes: null, line: -1, worker: null };

  function readFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    if (params.has("p")) $("pattern").value = params.get("p");
    if (params.has("n")) $("names").value = params.get("n");
    if (params.has("s")) state.selected = Number(params.get("s"));
  }

  function writeFragment() {
    const params = new URLSearchParams();
    params.set("p", $("pattern").value);
    params.set("n", $("names").value);
    if (state.selected >= 0) params.set("s", String(state.selected));
    history.replaceState(null, "", "#" + params.toString());
  }

  // --- Verdicts. ---

  function updateVerdicts() {
    const pattern = $("pattern").value;
    state.names = $("names").value.split("\n");
    const list = $("verdicts");
    list.textContent = "";
    state.names.forEach((name, i) => {
      const r = qvdomain.check(pattern, name);
      const li = document.createElement("li");
      li.dataset.index = i;
      const verdict = document.createElement("span");
      verdict.className = "verdict " + (r.matched ? "True" : "False");
      verdict.textContent = r.matched ? "True" : "False";
      const shown = document.createElement("span");
      shown.className = "mono name";
      shown.textContent = name === "" ? "(empty name)" : name;
      li.append(verdict, shown);
      const notes = [];
      if (r.patternRepaired) notes.push("pattern as repaired: " + textOf(r.repairedPattern));
      if (r.nameRepaired) notes.push("name as repaired: " + textOf(r.repairedName));
      if (r.nameOverLimit) notes.push("longer than 32 characters: not a verdict on the whole name");
      if (notes.length) {
        const note = document.createElement("span");
        note.className = "repaired mono";
        note.textContent = notes.join("; ");
        li.appendChild(note);
      }
      if (i === state.selected) li.classList.add("selected");
      li.addEventListener("click", () => selectName(i));
      list.appendChild(li);
    });
    if (state.selected >= state.names.length) state.selected = -1;
    showTrace();
  }

  function selectName(i) {
    state.selected = i;
    state.line = -1;
    for (const li of $("verdicts").children) li.classList.toggle("selected", Number(li.dataset.index) === i);
    writeFragment();
    showTrace();
  }

  // --- The trace of the selected name. ---

  function showTrace() {
    const ol = $("trace");
    ol.textContent = "";
    $("strings").textContent = "";
    $("line-info").textContent = "";
    if (state.selected < 0) { $("trace-title").textContent = "(select a name)"; return; }
    const pattern = $("pattern").value;
    const name = state.names[state.selected];
    state.traceBytes = qvdomain.trace(pattern, name);
    state.explained = qvdomain.explain(pattern, name);
    state.check = qvdomain.check(pattern, name);
    $("trace-title").textContent = "of " + (name === "" ? "the empty name" : name);
    state.explained.lines.forEach((l, k) => {
      const li = document.createElement("li");
      li.className = "phase-" + l.phase;
      const bytes = state.traceBytes.subarray(l.at, l.at + l.size - 1);  // without its newline
      for (const c of characters(bytes)) {
        if (c.cls) {
          const s = document.createElement("span");
          s.className = c.cls;
          s.textContent = c.text;
          li.appendChild(s);
        } else {
          li.appendChild(document.createTextNode(c.text));
        }
      }
      li.addEventListener("click", () => selectLine(k));
      ol.appendChild(li);
    });
    renderStrings();
    if (state.line >= 0) selectLine(Math.min(state.line, state.explained.lines.length - 1));
  }

  function row(id, caption, bytes) {
    const div = document.createElement("div");
    const cap = document.createElement("span");
    cap.className = "caption";
    cap.textContent = caption;
    const str = document.createElement("span");
    str.id = id;
    str.className = "mono";
    renderBytes(str, bytes);
    div.append(cap, str);
    $("strings").appendChild(div);
    return str;
  }

  function renderStrings() {
    const typedPattern = encoder.encode($("pattern").value);
    const typedName = encoder.encode(state.names[state.selected]);
    row("row-pattern", "pattern", typedPattern);
    if (state.check.patternRepaired) row("row-pattern-repaired", "pattern as repaired", state.check.repairedPattern);
    row("row-name", "name", typedName);
    if (state.check.nameRepaired) row("row-name-repaired", "name as repaired", state.check.repairedName);
  }

  // Highlights what a line points at and names its numbers.
  function selectLine(k) {
    const lines = $("trace").children;
    if (k < 0 || k >= lines.length) return;
    state.line = k;
    for (const li of lines) li.classList.remove("current");
    lines[k].classList.add("current");
    lines[k].scrollIntoView({ block: "nearest" });
    $("strings").textContent = "";
    renderStrings();
    const l = state.explained.lines[k];
    const matchedPattern = $("row-pattern-repaired") || $("row-pattern");
    const matchedName = $("row-name-repaired") || $("row-name");
    if (l.phase === 0) highlight($("row-pattern"), l.idx, "hl-idx");
    if (l.phase === 1) highlight($("row-name"), l.idx, "hl-idx");
    highlight(matchedPattern, l.ci, "hl-ci");
    highlight(matchedPattern, l.csi, "hl-csi");
    highlight(matchedPattern, l.lci, "hl-lci");
    highlight(matchedName, l.mi, "hl-mi");
    highlight(matchedName, l.lmi, "hl-lmi");
    const info = $("line-info");
    info.textContent = "";
    const dl = document.createElement("dl");
    const names = argumentNames(l.format);
    l.args.forEach((v, i) => {
      const dt = document.createElement("dt");
      dt.textContent = String(v);
      const dd = document.createElement("dd");
      const [label, kind] = names[i] || ["argument " + (i + 1), "n"];
      dd.textContent = label + (kind === "n" || kind === "pos" ? "" : ": " + meaning(kind, v));
      dl.append(dt, dd);
    });
    const where = [];
    if (l.idx >= 0) where.push("Idx " + l.idx);
    if (l.ci >= 0) where.push("ControlIdx " + l.ci);
    if (l.csi >= 0) where.push("ControlStartIdx " + l.csi);
    if (l.mi >= 0) where.push("MatchIdx " + l.mi);
    if (l.lci >= 0) where.push("LevelControlIdx " + l.lci);
    if (l.lmi >= 0) where.push("LevelMatchIdx " + l.lmi);
    const p = document.createElement("p");
    p.textContent = ["pattern repair", "name repair", "matcher", "verdict"][l.phase] +
      (where.length ? " \u2014 " + where.join(", ") : "");
    info.append(p, dl);
  }

  $("trace").addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown") { selectLine(state.line + 1); e.preventDefault(); }
    if (e.key === "ArrowUp") { selectLine(Math.max(0, state.line - 1)); e.preventDefault(); }
  });

  // --- The lint, in a worker started afresh for each change. ---

  function bytesFromJson(s) { return Uint8Array.from(s, (c) => c.charCodeAt(0)); }

  function startLint() {
    if (state.worker) state.worker.terminate();
    const pattern = $("pattern").value;
    $("lint-state").textContent = "(looking\u2026)";
    $("lint").textContent = "";
    const worker = new Worker("lint-worker.js");
    state.worker = worker;
    worker.onmessage = (e) => {
      if (worker !== state.worker) return;
      showLint(e.data.report);
      worker.terminate();
      state.worker = null;
    };
    worker.postMessage(pattern);
  }

  function showLint(report) {
    const box = $("lint");
    box.textContent = "";
    $("lint-state").textContent = "";
    if (report.error) { box.textContent = report.error; return; }
    if (report.repaired !== null) {
      const p = document.createElement("p");
      p.className = "surprise";
      p.textContent = "The repair changes the pattern: it runs as " + textOf(bytesFromJson(report.repaired)) + ".";
      box.appendChild(p);
    }
    if (report.surprises.length === 0 && report.repaired === null) box.textContent = "None: the pattern means what it reads.";
    for (const s of report.surprises) {
      const div = document.createElement("div");
      div.className = "surprise";
      div.dataset.kind = s.kind;
      const head = document.createElement("div");
      head.innerHTML = "<span class=kind></span> <span class=dir></span>";
      head.querySelector(".kind").textContent = s.kind;
      head.querySelector(".dir").textContent = s.accepted ? "accepts, though the plain reading rejects:" : "rejects, though the plain reading accepts:";
      div.appendChild(head);
      for (const ex of s.examples) {
        const b = document.createElement("button");
        const text = new TextDecoder().decode(bytesFromJson(ex));
        b.textContent = text;
        b.title = "add this name";
        b.className = "example";
        b.addEventListener("click", () => addName(text));
        div.appendChild(b);
      }
      const why = document.createElement("div");
      why.className = "why";
      why.textContent = s.why + (s.rewrite ? " Rewrite: " + textOf(bytesFromJson(s.rewrite)) : "");
      div.appendChild(why);
      box.appendChild(div);
    }
  }

  function addName(name) {
    const area = $("names");
    area.value = area.value === "" ? name : area.value.replace(/\n?$/, "\n") + name;
    writeFragment();
    updateVerdicts();
  }

  // --- Wiring. ---

  window.addEventListener("hashchange", () => { readFragment(); updateVerdicts(); startLint(); });

  qvdomain.ready.then(() => {
    readFragment();
    $("pattern").addEventListener("input", () => { writeFragment(); updateVerdicts(); startLint(); });
    $("names").addEventListener("input", () => { writeFragment(); updateVerdicts(); });
    updateVerdicts();
    startLint();
    document.body.dataset.ready = "true";
  });
})();
