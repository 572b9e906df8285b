#!/usr/bin/python3
"""The playground in a real browser: headless Chromium (Debian's chromium and
chromium-driver) driven by Selenium (python3-selenium), against the native
qvdomain program's output.
    test_page.py WEB_DIR SOURCE_DIR"""
import functools
import http.server
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WEB, SOURCE = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def native():
    exe = os.environ.get("QVDOMAIN_EXE", os.path.join(SOURCE, "build/default/qvdomain"))
    if not os.path.exists(exe):
        subprocess.run(["cmake", "--preset", "default"], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "default", "--target", "qvdomain"], cwd=SOURCE, check=True,
                       stdout=subprocess.DEVNULL)
    return exe


QVDOMAIN = native()


def program(pattern, name):
    return subprocess.run([QVDOMAIN, pattern, name], check=True, capture_output=True).stdout


def readme_pairs():
    """The README's examples of the program: $ qvdomain lines and inline ones."""
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    pairs = []
    for m in re.finditer(r"^\$ qvdomain (.+?)( \| tail -n 1)?$", text, re.M):
        args = shlex.split(m.group(1))
        if len(args) >= 2:
            pairs.append((args[0], args[1]))
    for m in re.finditer(r"`qvdomain ([^`]+)` prints", text.replace("\n", " ")):
        args = shlex.split(m.group(1))
        if len(args) >= 2:
            pairs.append((args[0], args[1]))
    return pairs


TABLE = [
    ("*.b", "x.y.b"), ("a.b", "a.c"), ("[b|ab|a]", "ab"), ("*.*.b", "x.b"), ("a..b", "a"), ("[a|b", "b"),
    ("a.b", "a..b"), ("ab", "ab*"), ("*", ".a"), ("", "a"), ("a", ""), ("![test|dev].example.com", "dev.example.com"),
    ("*.![a|b|c].com", "x.y.d.com"), ("[*].com", "a" * 40 + ".xyz"), ("*.!a.b", "x.a.c.b"), ("a" * 33, "a" * 32),
    ("caf\u00e9.fr", "caf\u00e9.fr"), ("x.\u00e9", "x.\u00e8"),
]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve():
    handler = functools.partial(Quiet, directory=WEB)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("CHROMIUM", "/usr/bin/chromium")
    for flag in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="qvdomain-chromium-"), "--window-size=1280,1400"]:
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium does not start as root otherwise
    service = Service(os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver"))
    return webdriver.Chrome(service=service, options=options)


def fragment(pattern, names):
    return "#" + urllib.parse.urlencode({"p": pattern, "n": "\n".join(names)}, quote_via=urllib.parse.quote)


def wait_ready(d):
    WebDriverWait(d, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))


def main():
    server = serve()
    base = "http://127.0.0.1:%d/" % server.server_address[1]
    d = browser()
    try:
        d.get(base)
        wait_ready(d)
        pairs = readme_pairs()
        check(len(pairs) >= 10, "the README's examples were found (%d)" % len(pairs))
        for pattern, name in pairs + TABLE:
            what = "%r with %r" % (pattern, name)
            expected = program(pattern, name)
            got = bytes(d.execute_script("return Array.from(qvdomain.trace(arguments[0], arguments[1]))",
                                         pattern, name))
            check(got == expected, "qvdomain.trace bytes for " + what)
            verdict = expected.endswith(b"True\n")
            check(d.execute_script("return qvdomain.matches(arguments[0], arguments[1])", pattern, name) == verdict,
                  "qvdomain.matches for " + what)
            # The page: the verdict shown and the trace shown, NUL mapped back.
            d.get(base + fragment(pattern, [name]) + "&s=0")
            d.refresh()
            wait_ready(d)
            shown = d.find_element(By.CSS_SELECTOR, "#verdicts li .verdict").text
            check(shown == ("True" if verdict else "False"), "verdict shown for " + what)
            lines = [li.get_attribute("textContent") for li in d.find_elements(By.CSS_SELECTOR, "#trace li")]
            text = "".join(line + "\n" for line in lines).replace("\u2400", "\0")
            try:
                expected_text = expected.decode("utf-8")
            except UnicodeDecodeError:
                expected_text = None
            if expected_text is not None:
                check(text == expected_text, "trace shown for " + what)

        # A known line highlights what it points at; the arrow keys step on.
        d.get(base + fragment("*.b", ["x.y.b"]) + "&s=0")
        d.refresh()
        wait_ready(d)
        items = d.find_elements(By.CSS_SELECTOR, "#trace li")
        texts = [li.get_attribute("textContent") for li in items]
        k = texts.index("QVDomainMatch Control: DOMAIN_STATUS_EQUAL 2 (b)")
        items[k].click()
        hl = d.find_elements(By.CSS_SELECTOR, "#row-pattern span.hl-ci")
        check([s.get_attribute("data-byte") for s in hl] == ["2"], "ControlIdx 2 highlights the pattern's 'b'")
        k = texts.index("QVDomainMatch Match: DEFAULT  STATUS_EQUAL 2 (y) - 2 (b)")
        items[k].click()
        check([s.text for s in d.find_elements(By.CSS_SELECTOR, "#row-name span.hl-mi")] == ["y"],
              "MatchIdx 2 highlights the name's 'y'")
        check([s.text for s in d.find_elements(By.CSS_SELECTOR, "#row-pattern span.hl-csi")] == ["b"],
              "ControlStartIdx 2 highlights the pattern's 'b'")
        d.find_element(By.ID, "trace").send_keys(Keys.ARROW_DOWN)
        current = d.find_element(By.CSS_SELECTOR, "#trace li.current").get_attribute("textContent")
        check(current == texts[k + 1], "the down arrow selects the next line")
        info = d.find_element(By.ID, "line-info").text
        check("LabelStatus" in info and "DOMAIN_STATUS_EQUAL" in info, "the line's numbers are named")
        entering = texts.index("ENTERING MATCH CYCLE 6")
        items[entering].click()
        check("the label is a literal label" in d.find_element(By.ID, "line-info").text,
              "ENTERING MATCH CYCLE names the label's kind")
        # A repair line points into the string as typed.
        d.get(base + fragment("*.*.b", ["x.b"]) + "&s=0")
        d.refresh()
        wait_ready(d)
        check(d.find_element(By.ID, "row-pattern-repaired").text.startswith("*.b"), "the repaired pattern is shown")

        # The address holds the state: typed in one page, restored in another.
        d.get(base)
        wait_ready(d)
        field = d.find_element(By.ID, "pattern")
        field.clear()
        field.send_keys("[www|mail].example.com")
        area = d.find_element(By.ID, "names")
        area.clear()
        area.send_keys("mail.example.com\nftp.example.com")
        url = d.current_url
        d.get("about:blank")
        d.get(url)
        wait_ready(d)
        check(d.find_element(By.ID, "pattern").get_attribute("value") == "[www|mail].example.com", "pattern restored")
        check(d.find_element(By.ID, "names").get_attribute("value") == "mail.example.com\nftp.example.com",
              "names restored")
        check([e.text for e in d.find_elements(By.CSS_SELECTOR, "#verdicts .verdict")] == ["True", "False"],
              "verdicts of the restored page")

        # A surprise's example is one click from the names.
        button = WebDriverWait(d, 20).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, ".surprise[data-kind=list-last-prefix] button.example"))[0]
        check(button.text == "m.example.com", "the shortest example comes first")
        button.click()
        check(d.find_element(By.ID, "names").get_attribute("value").split("\n")[-1] == "m.example.com",
              "the example was added to the names")
        check(d.find_elements(By.CSS_SELECTOR, "#verdicts .verdict")[-1].text == "True",
              "and its verdict is shown")
        check("m.example.com" in urllib.parse.unquote(d.current_url), "and it is in the address")
        # The screenshot shows a trace with a line selected.
        d.find_elements(By.CSS_SELECTOR, "#verdicts li")[-1].click()
        lines = d.find_elements(By.CSS_SELECTOR, "#trace li")
        lines[min(20, len(lines) - 1)].click()
        shot = os.path.join(os.path.dirname(os.path.abspath(WEB)), "playground.png")
        d.save_screenshot(shot)
        print("screenshot:", shot)
    finally:
        d.quit()
        server.shutdown()
    size = sum(os.path.getsize(os.path.join(WEB, f)) for f in os.listdir(WEB))
    print("a browser downloads %d bytes: %s" % (size, ", ".join(
        "%s %d" % (f, os.path.getsize(os.path.join(WEB, f))) for f in sorted(os.listdir(WEB)))))
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("page: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
