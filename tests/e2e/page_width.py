#!/usr/bin/env python3
"""Measures a page in headless Chromium at given viewport widths and prints,
for each, the width and the document's scroll width: "390 390". Chromium is
driven over --remote-debugging-pipe (the DevTools protocol on fds 3 and 4),
with Emulation.setDeviceMetricsOverride, since a headless window is laid out
at least 500 CSS pixels wide and a screenshot would only crop it. With
--print it prints the page instead, to one PDF a paper size (A4, Letter).

With --eval it loads the page at a width and prints the JSON value of a
script's expression (a check that reads the laid-out page); with --time, the
milliseconds from navigation to the load event with the page laid out in
full.

Usage: page_width.py PAGE WIDTH [WIDTH...]
       page_width.py --print PAGE A4_PDF LETTER_PDF
       page_width.py --eval PAGE WIDTH EXPRESSION
       page_width.py --time PAGE WIDTH"""
import base64
import json
import os
import subprocess
import sys
import time


class Browser:
    def __init__(self):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        args = ["chromium", "--headless", "--disable-gpu", "--remote-debugging-pipe", "--no-first-run",
                "--user-data-dir=" + os.environ.get("PAGE_PROFILE", "/tmp/tallyman-page-profile")]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        # The pipe's ends become the browser's fds 3 (what it reads) and 4.
        def place_fds():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)
        self.process = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=place_fds,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.buffer = b""

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        self.process.wait(timeout=10)


# Paper sizes in inches.
PAPERS = {"A4": (8.27, 11.69), "Letter": (8.5, 11.0)}


def load(browser, session, page, tries=100):
    browser.call("Page.navigate", {"url": page}, session)
    for _ in range(tries):
        state = browser.call("Runtime.evaluate", {"expression": "document.readyState", "returnByValue": True}, session)
        if state["result"].get("value") == "complete":
            return
        time.sleep(0.05)


def evaluate(browser, session, expression):
    result = browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
    if "exceptionDetails" in result:
        raise RuntimeError(json.dumps(result["exceptionDetails"]))
    return result["result"].get("value")


def main():
    mode = sys.argv[1] if sys.argv[1] in ("--print", "--eval", "--time") else None
    printing = mode == "--print"
    page = "file://" + os.path.abspath(sys.argv[2] if mode else sys.argv[1])
    browser = Browser()
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        if mode in ("--eval", "--time"):
            width = int(sys.argv[3])
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600}, session)
            start = time.monotonic()
            load(browser, session, page, tries=2000)
            if mode == "--time":
                # Laid out in full: the document's height asks for it.
                evaluate(browser, session, "document.documentElement.scrollHeight")
                print(round((time.monotonic() - start) * 1000))
            else:
                print(json.dumps(evaluate(browser, session, sys.argv[4])))
            return
        if printing:
            load(browser, session, page)
            for paper, out in zip(("A4", "Letter"), sys.argv[3:5]):
                width, height = PAPERS[paper]
                pdf = browser.call("Page.printToPDF", {"paperWidth": width, "paperHeight": height,
                                                       "printBackground": False, "displayHeaderFooter": False},
                                   session)
                with open(out, "wb") as written:
                    written.write(base64.b64decode(pdf["data"]))
            return
        for width in (int(w) for w in sys.argv[2:]):
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600}, session)
            load(browser, session, page)
            measured = browser.call("Runtime.evaluate", {
                "expression": "JSON.stringify([window.innerWidth, document.documentElement.scrollWidth])",
                "returnByValue": True}, session)
            inner, scroll = json.loads(measured["result"]["value"])
            print(inner, scroll)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
