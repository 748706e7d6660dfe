#!/usr/bin/env python3
"""The GPU-drawn terminal of the desktop program under a virtual display,
through the page's bridge: `native_term_open` places a bash over the page,
an `echo` shows on the screen text and in a screenshot of the terminal's
region, and the shell's `exit` is told once with "native-term:closed"; the
id then answers "sending on a closed channel" until the page closes it; a
shell ignoring SIGHUP that is still open when the program quits is ended.
Run inside `xvfb-run -a dbus-run-session`.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from desktop_e2e import Shell as Program, check

PROGRAM = sys.argv[1]
TIMEOUT = 90
X, Y, W, H = 40, 60, 480, 160
BACKGROUND = (10, 10, 10)  # the terminal palette's default background

SCRIPT = """
const bridge = window.__ZELK_BRIDGE__;
const report = (what, value) => console.log("zelk-check " + zelkWindow + " " + what + " " + JSON.stringify(value));
const call = (name, args) => bridge.invoke(name, args).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
const bytes = (s) => Array.from(new TextEncoder().encode(s));
const pause = () => new Promise((r) => setTimeout(r, 100));
(async () => {
  if (zelkWindow !== "main") return;
  const id = "e2e-term";
  report("open", await call("native_term_open", { termId: id, cwd: HOME, x: XPOS, y: YPOS, width: WIDTH, height: HEIGHT, scale: 1 }));
  report("write", await call("native_term_write", { termId: id, data: bytes("echo e2e-$((6*7))\\r") }));
  let screen = null;
  for (let i = 0; i < 900 && !(screen && screen.ok && /^e2e-42 *$/m.test(screen.v)); i++) {
    screen = await call("native_term_context", { termId: id, maxLines: 50 });
    if (!(screen.ok && /^e2e-42 *$/m.test(screen.v))) await pause();
  }
  report("echoed", screen);
  // The shell itself waits for the screenshot to be taken, then exits.
  await call("native_term_write", { termId: id, data: bytes("while [ ! -e go ]; do sleep 0.05; done; exit\\r") });
  let after = null;
  for (let i = 0; i < 900 && !(after && !after.ok); i++) {
    after = await call("native_term_write", { termId: id, data: [] });
    if (after.ok) await pause();
  }
  report("after", after);
  report("close", [await call("native_term_close", { termId: id }), await call("native_term_close", { termId: id })]);
  report("gone", await call("native_term_write", { termId: id, data: [] }));
  // A shell that ignores the hang-up, left open for the quit to end.
  report("stay", await call("native_term_open", { termId: "e2e-stay", cwd: HOME, x: XPOS, y: YPOS, width: WIDTH, height: HEIGHT, scale: 1 }));
  await call("native_term_write", { termId: "e2e-stay", data: bytes("trap '' HUP; echo $$ > stay.pid; while :; do sleep 0.1; done\\r") });
})();
"""


class Shell(Program):
    def __init__(self, args, env):
        super().__init__(PROGRAM, args, env, subprocess.STDOUT, TIMEOUT)

    def quit(self):
        """The exit status, once the output has ended too (a shell's last words reach `seen`)."""
        code = super().quit()
        self.drain()
        return code


def region_pixels(home):
    """The RGB bytes of the terminal's region of the main window."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zelk$"], check=True,
                            capture_output=True, text=True, timeout=TIMEOUT).stdout.split()[0]
    shot = os.path.join(home, "terminal.png")
    subprocess.run(["import", "-window", window, "-crop", f"{W}x{H}+{X}+{Y}", "+repage", shot], check=True,
                   timeout=TIMEOUT)
    return subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], check=True, capture_output=True,
                          timeout=TIMEOUT).stdout


def main():
    home = tempfile.mkdtemp(prefix="zelk-shell-native-term-")
    try:
        script = os.path.join(home, "native_term.js")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("HOME", json.dumps(home)).replace("XPOS", str(X)).replace("YPOS", str(Y))
                    .replace("WIDTH", str(W)).replace("HEIGHT", str(H)))
        supp = os.path.join(home, "ubsan.supp")
        with open(supp, "w") as f:
            f.write("vptr_check:*_M_release_last_use_cold*\n")
        ubsan = ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"), f"suppressions={supp}"]))
        env = dict(os.environ, HOME=home, UBSAN_OPTIONS=ubsan, SHELL="/bin/bash", GTK_USE_PORTAL="0")
        env.pop("ZELK_HOME", None)
        shell = Shell(["--script", script], env=env)

        opened = shell.report("open")
        if not opened["ok"] and "not built in this program" in str(opened["v"]):
            print("native terminal end-to-end: skipped, the GPU renderer is not built")
            shell.quit()
            sys.exit(77)
        check(opened == {"ok": True, "v": None}, opened)
        check(shell.report("write") == {"ok": True, "v": None}, "write")
        echoed = shell.report("echoed")
        check(echoed["ok"] and "e2e-42" in echoed["v"], echoed)
        # The terminal's region: mostly its background, with the text drawn on it.
        pixels = None
        for _ in range(100):
            pixels = region_pixels(home)
            colours = [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]
            background = sum(1 for c in colours if all(abs(a - b) <= 2 for a, b in zip(c, BACKGROUND)))
            if len(colours) == W * H and background > W * H // 2 and len(colours) - background > 200:
                break
        else:
            raise AssertionError(f"the region shows no drawn terminal ({len(pixels)} bytes)")
        open(os.path.join(home, "go"), "w").close()
        after = shell.report("after")
        check(after == {"ok": False, "v": "sending on a closed channel"}, after)
        check(shell.report("close") == [{"ok": True, "v": None}, {"ok": True, "v": None}], "close")
        check(shell.report("gone") == {"ok": True, "v": None}, "gone")
        check(shell.report("stay") == {"ok": True, "v": None}, "stay")
        pid_file = os.path.join(home, "stay.pid")
        pid = None
        deadline = time.monotonic() + TIMEOUT
        while pid is None and time.monotonic() < deadline:
            try:
                with open(pid_file) as f:
                    text = f.read().strip()
                pid = int(text) if text.isdigit() else None
            except OSError:
                pass
            if pid is None:
                time.sleep(0.05)
        check(pid is not None, "the staying shell never wrote its pid")
        check(shell.quit() == 0, "exit status")
        alive = True
        while alive and time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    alive = f.read().rsplit(")", 1)[1].split()[0] != "Z"
            except OSError:
                alive = False
            if alive:
                time.sleep(0.05)
        if alive:
            os.kill(pid, signal.SIGKILL)
        check(not alive, "a shell ignoring SIGHUP outlived the quit")
        closed = [line for line in shell.seen if line.startswith("[event] native-term:closed: ")]
        check(closed == ['[event] native-term:closed: {"termId":"e2e-term"}'], closed)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("native terminal end-to-end: ok")


if __name__ == "__main__":
    main()
