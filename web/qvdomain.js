// The module qvdomain.wasm and the calls it exports, as the global object
// `qvdomain`. Works in a page and in a Web Worker. The module is a WASI
// reactor; browsers have no WASI, so the few calls its C library imports are
// answered here (it never reads files or the clock; output goes nowhere).
(function (global) {
  "use strict";

  const encoder = new TextEncoder();

  // A string (as UTF-8 bytes) or a Uint8Array, as bytes.
  function bytesOf(value) {
    if (value instanceof Uint8Array) return value;
    if (typeof value === "string") return encoder.encode(value);
    throw new TypeError("qvdomain: a string or a Uint8Array is expected");
  }

  function wasiShim(memory) {
    const ERRNO_BADF = 8;
    const ERRNO_NOSYS = 52;
    const view = () => new DataView(memory().buffer);
    return {
      fd_write(fd, iovs, iovsLen, written) {
        // Nothing is printed by the module; count the bytes as written.
        let n = 0;
        const v = view();
        for (let i = 0; i < iovsLen; i++) n += v.getUint32(iovs + 8 * i + 4, true);
        v.setUint32(written, n, true);
        return 0;
      },
      fd_close() { return 0; },
      fd_seek() { return ERRNO_BADF; },
      fd_fdstat_get() { return ERRNO_BADF; },
      environ_sizes_get(count, size) { view().setUint32(count, 0, true); view().setUint32(size, 0, true); return 0; },
      environ_get() { return 0; },
      args_sizes_get(count, size) { view().setUint32(count, 0, true); view().setUint32(size, 0, true); return 0; },
      args_get() { return 0; },
      clock_time_get() { return ERRNO_NOSYS; },
      random_get() { return ERRNO_NOSYS; },
      proc_exit(code) { throw new Error("qvdomain: the module exited with status " + code); },
    };
  }

  let exports = null;

  const ready = (async () => {
    const base = typeof document !== "undefined" && document.currentScript
      ? new URL(".", document.currentScript.src) : new URL(".", global.location.href);
    const response = await fetch(new URL("qvdomain.wasm", base));
    const shim = wasiShim(() => exports.memory);
    const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(),
      { wasi_snapshot_preview1: shim });
    exports = instance.exports;
    if (exports._initialize) exports._initialize();
  })();

  // Calls an export with the given byte strings copied into the module.
  function call(name, ...values) {
    if (!exports) throw new Error("qvdomain: the module is not loaded yet (await qvdomain.ready)");
    const args = [];
    const blocks = [];
    for (const value of values) {
      const bytes = bytesOf(value);
      const p = exports.qv_alloc(bytes.length);
      new Uint8Array(exports.memory.buffer, p, bytes.length).set(bytes);
      blocks.push(p);
      args.push(p, bytes.length);
    }
    try {
      return exports[name](...args);
    } finally {
      for (const p of blocks) exports.qv_free(p);
    }
  }

  // The bytes the last call left behind.
  function result() {
    return new Uint8Array(exports.memory.buffer, exports.qv_result_data(), exports.qv_result_size()).slice();
  }

  function resultJson() {
    // The module writes JSON in ASCII: bytes 0x80-0xFF as \u0080-\u00FF.
    return JSON.parse(String.fromCharCode(...result()));
  }

  global.qvdomain = {
    ready,
    // The verdict that `qvdomain PATTERN NAME` prints, as a boolean.
    matches(pattern, name) { return call("qv_matches", pattern, name) !== 0; },
    // The program's stdout for the pair, byte for byte.
    trace(pattern, name) { call("qv_trace", pattern, name); return result(); },
    // The lines of the trace with the positions and arguments of each.
    explain(pattern, name) { call("qv_explain", pattern, name); return resultJson(); },
    // The verdict with what the repairs did; repaired strings as bytes.
    check(pattern, name) {
      call("qv_check", pattern, name);
      const r = resultJson();
      r.repairedPattern = Uint8Array.from(r.repairedPattern);
      r.repairedName = Uint8Array.from(r.repairedName);
      return r;
    },
    // The lint's report, as `qvdomain-lint --json` writes it.
    lint(pattern) { call("qv_lint", pattern); return resultJson(); },
  };
})(typeof self !== "undefined" ? self : globalThis);
