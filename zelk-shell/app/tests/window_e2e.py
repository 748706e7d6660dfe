#!/usr/bin/env python3
"""The desktop program under a virtual display: its window opens on the
embedded console, the console typed into with xdotool invokes commands
through the real bridge and shows their answers, a page of another origin is
refused, and SIGTERM quits cleanly. Run inside `xvfb-run -a dbus-run-session`.
"""

import http.server
import json
import re
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from desktop_e2e import Lines, Shell as Program, check

PROGRAM = sys.argv[1]
WATCHER = sys.argv[2] if len(sys.argv) > 2 else None
NOTIFIER = sys.argv[3] if len(sys.argv) > 3 else None
# Each wait's bound: a step that passes takes a few seconds, and a stuck one
# must fail, saying what it waited for, well before the test's own limit.
TIMEOUT = 60


class Shell(Program):
    def __init__(self, home, *args, env=None, console=False):
        """With `console` the page's console (on standard error) joins the lines read."""
        env = dict(os.environ if env is None else env, HOME=home)
        stderr = subprocess.STDOUT if console else open(os.path.join(home, "stderr.log"), "w")
        super().__init__(PROGRAM, args, env, stderr, TIMEOUT)


def xdo(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout.strip()


def type_command(window, name, args="{}"):
    xdo("windowfocus", "--sync", window)
    # The name field has the focus: replace its text, move to the arguments,
    # replace theirs, go back and press Enter, which submits the form.
    xdo("key", "--clearmodifiers", "ctrl+a")
    xdo("type", "--delay", "5", name)
    xdo("key", "Tab")
    xdo("key", "--clearmodifiers", "ctrl+a")
    xdo("type", "--delay", "5", args)
    xdo("key", "shift+Tab")
    xdo("key", "Return")


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", *args], check=True, capture_output=True, text=True,
                          timeout=TIMEOUT).stdout.strip()


TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "dispatch", "command_table.cpp")

# Run in each window of the program's page: the main window calls every name
# with {} and reports each answer that says the name is unknown; another
# window calls a few of the program's own commands; then a frame inside the
# main page, which has the message handler but not the load's nonce, tries.
PAGE_SCRIPT = """
const bridge = window.__ZELK_BRIDGE__;
const report = (what, value) => console.log("zelk-check " + zelkWindow + " " + what + " " + JSON.stringify(value));
const call = (name) => bridge.invoke(name, {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
(async () => {
  if (zelkWindow !== "main") {
    const answers = {};
    for (const name of ["home_dir", "zelk_crash_reports_list", "deep_link_take"]) answers[name] = await call(name);
    report("own", answers);
    return;
  }
  const names = NAMES;
  const unknown = [];
  const refused = [];
  let answered = 0;
  for (const name of names) {
    const r = await call(name);
    answered += 1;
    if (!r.ok && / not found$/.test(String(r.v))) unknown.push(name);
    if (!r.ok && / not allowed by ACL$/.test(String(r.v))) refused.push(name);
  }
  report("sweep", { answered, unknown, refused });
  // The frame runs the program's own page, whose bridge is placed in top frames only.
  const frame = document.createElement("iframe");
  frame.src = "/index.html";
  frame.addEventListener("load", () => {
    frame.contentWindow.eval("window.webkit.messageHandlers.zelk.postMessage(" +
      "JSON.stringify({ nonce: '', name: 'current_dir', args: {} }))")
      .then((t) => report("frame", t), (e) => report("frame", String(e)));
  });
  document.body.append(frame);
})().catch((e) => report("failed", String(e)));
"""


def notifications(home):
    """The page's notifications reach the desktop's notification server."""
    server = subprocess.Popen([NOTIFIER], stdout=subprocess.PIPE, text=True)
    try:
        shown = Lines(server, TIMEOUT)
        check(shown.next_line("from the notification server") == "ready", "the stand-in notification server did not start")
        shell = Shell(home)
        shell.wait_for("[shell] loaded main zelk-app://localhost/index.html")
        window = xdo("search", "--sync", "--name", "^Zelk$").splitlines()[0]
        type_command(window, "plugin:notification|is_permission_granted")
        line = shell.wait_for("[bridge] ")
        check(line == "[bridge] reply plugin:notification|is_permission_granted: true", line)
        type_command(window, "plugin:notification|notify", '{"options": {"title": "Build done", "body": "3 <b>ok</b>"}}')
        line = shell.wait_for("[bridge] ")
        check(line == "[bridge] reply plugin:notification|notify: null", line)
        check(shown.next_line("from the notification server") == "notify Build done|3 <b>ok</b>", "no notification")
        type_command(window, "plugin:notification|notify", '{"options": {"body": "no title"}}')
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] error plugin:notification|notify: "invalid args `options` for command '
                      '`plugin:notification|notify`: missing required key title"', line)
        check(shell.quit() == 0, "exit status after the notifications")
    finally:
        server.kill()
        server.wait()
    # Without a server the call fails, and says so.
    shell = Shell(home)
    shell.wait_for("[shell] loaded main zelk-app://localhost/index.html")
    window = xdo("search", "--sync", "--name", "^Zelk$").splitlines()[0]
    type_command(window, "plugin:notification|notify", '{"options": {"title": "nobody"}}')
    line = shell.wait_for("[bridge] ")
    check(line.startswith('[bridge] error plugin:notification|notify: "the notification was not shown: '), line)
    check(shell.quit() == 0, "exit status without a notification server")


def opener(home):
    """A URL the scope allows reaches the desktop's handler; others, and a chosen program, do not."""
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    opened = os.path.join(home, "opened")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n[ "$1" != "https://fails.example/" ]\n' % opened)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    shell = Shell(home, env=dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", "")))
    shell.wait_for("[shell] loaded main zelk-app://localhost/index.html")
    window = xdo("search", "--sync", "--name", "^Zelk$").splitlines()[0]
    cases = [
        ('{"url": "https://example.com/a?b=1"}', "reply", "null"),
        ('{"url": "mailto:someone@example.com"}', "reply", "null"),
        ('{"url": "file:///etc/passwd"}', "error", '"Not allowed to open url file:///etc/passwd"'),
        ('{"url": "https://example.com/", "with": "/bin/sh"}', "error",
         '"Not allowed to open with a chosen program"'),
        ('{"url": "https://fails.example/"}', "error",
         '"the url could not be opened: xdg-open ended with status 1"'),
    ]
    for args, kind, value in cases:
        type_command(window, "plugin:opener|open_url", args)
        line = shell.wait_for("[bridge] ")
        check(line == f"[bridge] {kind} plugin:opener|open_url: {value}", (args, line))
    check(open(opened).read() == "https://example.com/a?b=1\nmailto:someone@example.com\nhttps://fails.example/\n",
          open(opened).read())
    check(shell.quit() == 0, "exit status after the opener")


def page_sweep(home):
    names = re.findall(r'^\s*\{"([^"]+)", [AS], \d+\}', open(TABLE).read(), re.M)
    check(len(names) == 820, f"{len(names)} names in the table")
    script = os.path.join(home, "sweep.js")
    with open(script, "w") as f:
        f.write(PAGE_SCRIPT.replace("NAMES", json.dumps(names)))
    # JavaScriptCore, built without the runtime type information the
    # sanitizer expects, releases its shared pointers through the program's
    # instrumented copy of the standard library's release path.
    supp = os.path.join(home, "ubsan.supp")
    with open(supp, "w") as f:
        f.write("vptr_check:*_M_release_last_use_cold*\n")
    ubsan = ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"), f"suppressions={supp}"]))
    shell = Shell(home, "--script", script, "--window", "settings", env=dict(os.environ, UBSAN_OPTIONS=ubsan),
                  console=True)
    line = shell.wait_for_containing("zelk-check settings own ")
    own = json.loads(line.split("zelk-check settings own ", 1)[1])
    check(own["home_dir"] == {"ok": True, "v": home}, own)
    check(own["zelk_crash_reports_list"] == {"ok": True, "v": []}, own)
    check(own["deep_link_take"]["ok"], own)
    line = shell.wait_for_containing("zelk-check main sweep ")
    sweep = json.loads(line.split("zelk-check main sweep ", 1)[1])
    check(sweep == {"answered": 820, "unknown": [], "refused": []}, sweep)
    line = shell.wait_for_containing("zelk-check main frame ")
    reply = json.loads(json.loads(line.split("zelk-check main frame ", 1)[1]))
    check(reply == {"ok": False, "value": "Command current_dir not allowed by ACL"}, reply)
    check(shell.quit() == 0, "exit status after the page's sweep")


def main():
    home = tempfile.mkdtemp(prefix="zelk-shell-home-")
    try:
        shell = Shell(home, "zelk://open/repo?x=a b")
        shell.wait_for("[shell] loaded main zelk-app://localhost/index.html")
        window = xdo("search", "--sync", "--name", "^Zelk$").splitlines()[0]

        type_command(window, "home_dir")
        line = shell.wait_for("[bridge] ")
        check(line == f'[bridge] reply home_dir: "{home}"', line)

        # The link the program was started with waits for the page, once.
        type_command(window, "deep_link_take")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] reply deep_link_take: ["zelk://open/repo?x=a%20b"]', line)
        type_command(window, "deep_link_take")
        line = shell.wait_for("[bridge] ")
        check(line == "[bridge] reply deep_link_take: []", line)

        # A second start hands its link to this one and ends.
        second = subprocess.run([PROGRAM, "--trace", "zelk://second", "https://not-a-link"], capture_output=True,
                                text=True, timeout=TIMEOUT, env=dict(os.environ, HOME=home))
        check(second.returncode == 0 and "[shell] handed over to the running instance" in second.stdout,
              (second.returncode, second.stdout, second.stderr))
        shell.wait_for("[shell] zelk:// link opened (1)")
        type_command(window, "deep_link_take")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] reply deep_link_take: ["zelk://second"]', line)

        # The frame's own commands answer through the bridge.
        type_command(window, "telemetry_consent_get")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] reply telemetry_consent_get: {"decided":false,"product":true,"crash":true}', line)
        type_command(window, "zelk_crash_reports_list")
        line = shell.wait_for("[bridge] ")
        check(line == "[bridge] reply zelk_crash_reports_list: []", line)
        type_command(window, "zelk_status")
        line = shell.wait_for("[bridge] ")
        check(line.startswith('[bridge] reply zelk_status: {"db_path":"%s/.zelk/store.db","initialized":false' % home), line)

        type_command(window, "tasks_list")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] error tasks_list: "command tasks_list is not built yet (Task tracker)"', line)

        type_command(window, "terminal_profile_set_default", '{"id": null}')
        line = shell.wait_for("[bridge] ")
        check(line.startswith('[bridge] error terminal_profile_set_default: "invalid args `id` for command '
                              '`terminal_profile_set_default`: invalid type: null'), line)

        type_command(window, "nope_nope")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] error nope_nope: "Command nope_nope not found"', line)

        type_command(window, "plugin:window|set_title")
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] error plugin:window|set_title: "Command plugin:window|set_title not allowed by ACL"',
              line)

        # A streamed send: the reply comes first, then every line as an event,
        # in order, then the end.
        agent = os.path.join(home, "echo-agent")
        with open(agent, "w") as f:
            f.write("#!/bin/sh\nfor i in 1 2 3 4 5; do echo \"line $i\"; done\necho oops >&2\nexit 3\n")
        os.chmod(agent, 0o755)
        entry = '{"entry": {"id": "echoer", "label": "Echoer", "bin": "%s", "args_oneshot": ["{prompt}"]}}' % agent
        type_command(window, "settings_agents_toml_upsert", entry)
        line = shell.wait_for("[bridge] ")
        check(line == "[bridge] reply settings_agents_toml_upsert: null", line)
        type_command(window, "agents_reload")
        line = shell.wait_for("[bridge] ")
        check(line.startswith("[bridge] reply agents_reload: "), line)
        send = ('{"agentId": "echoer", "prompt": "hi", "repoRoot": "%s", "continueSession": false, '
                '"channel": "c1"}' % home)
        type_command(window, "agent_send_streaming", send)
        # The reply, the two output streams and the end are independent and
        # race one another; each stream keeps its own order.
        seen = []
        deadline = time.monotonic() + TIMEOUT
        def stream_lines():
            return [l for l in seen if l.startswith("[event] agent-stream:c1") and "[stderr]" not in l]
        while not (len(stream_lines()) >= 5 and any(l.startswith("[event] agent-done:c1") for l in seen)
                   and any("[stderr]" in l for l in seen) and any(l.startswith("[bridge]") for l in seen)):
            check(time.monotonic() < deadline, f"the streamed send did not end within {TIMEOUT} s; saw {seen!r}")
            seen.append(shell.wait_for("["))
        check("[bridge] reply agent_send_streaming: null" in seen, seen)
        check(stream_lines() == [f'[event] agent-stream:c1: "line {i}"' for i in range(1, 6)], seen)
        check('[event] agent-stream:c1: "[stderr] oops"' in seen, seen)
        check("[event] agent-done:c1: 3" in seen, seen)

        # The console shows what it got: the screen is not blank.
        shot = os.path.join(home, "shot.png")
        subprocess.run(["import", "-window", "root", shot], check=True, timeout=TIMEOUT)
        deviation = subprocess.run(["convert", shot, "-format", "%[fx:standard_deviation]", "info:"], check=True,
                                   capture_output=True, text=True, timeout=TIMEOUT).stdout.strip()
        check(float(deviation) > 0.01, f"blank screenshot (deviation {deviation})")

        # The shortcut toggles the HUD; where it is moved is remembered.
        xdo("key", "--clearmodifiers", "super+shift+a")
        shell.wait_for("[HUD] toggle: no window yet, creating")
        line = shell.wait_for("[HUD] reveal shown: ")
        check("is_visible=true" in line, line)
        hud = xdo("search", "--sync", "--name", "^Zelk HUD$").splitlines()[0]
        xdo("windowmove", "--sync", hud, "300", "200")
        pos_file = os.path.join(home, ".zelk", "hud-pos.json")
        shell.wait_for("[HUD] position saved (300, 200)")
        check(open(pos_file).read() == '{"x":300,"y":200}', open(pos_file).read())
        xdo("key", "--clearmodifiers", "super+shift+a")
        shell.wait_for("[HUD] toggle: hiding")

        code = shell.quit()
        check(code == 0, f"exit status {code}")

        # After a restart the HUD comes back where it was moved; and the tray,
        # announced to a stand-in watcher, quits the program from its menu.
        watcher = None
        if WATCHER:
            watcher = subprocess.Popen([WATCHER], stdout=subprocess.PIPE, text=True)
            announced = Lines(watcher, TIMEOUT)
            check(announced.next_line("from the watcher") == "ready", "the stand-in watcher did not start")
        shell = Shell(home)
        shell.wait_for("[shell] loaded main zelk-app://localhost/index.html")
        xdo("key", "--clearmodifiers", "super+shift+a")
        line = shell.wait_for("[HUD] reveal: ")
        check(line == "[HUD] reveal: saved=Some((300, 200)) placed=false", line)
        line = shell.wait_for("[HUD] reveal shown: ")
        check("outer_position=(300, 200)" in line, line)
        if watcher:
            registered = announced.next_line("from the watcher").split()
            check(len(registered) == 3 and registered[0] == "registered", registered)
            bus, item = registered[1], registered[2]
            menu = gdbus("--dest", bus, "--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get",
                         "org.kde.StatusNotifierItem", "Menu")
            menu_path = re.search(r"'(/[^']*)'", menu).group(1)
            # The menu is exported a moment after the item registers: ask until it is there.
            deadline = time.monotonic() + TIMEOUT
            while True:
                layout = gdbus("--dest", bus, "--object-path", menu_path, "--method",
                               "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
                ids = {label: int(i) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}
                if {"Open Zelk", "Show HUD", "Quit Zelk"} <= set(ids) or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            check({"Open Zelk", "Show HUD", "Quit Zelk"} <= set(ids), layout)
            gdbus("--dest", bus, "--object-path", menu_path, "--method", "com.canonical.dbusmenu.Event", "--",
                  str(ids["Quit Zelk"]), "clicked", "<0>", "0")
            shell.wait_for("[shell] quit from the tray")
            check(shell.proc.wait(timeout=TIMEOUT) == 0, "exit status after the tray's quit")
            watcher.kill()
            watcher.wait()
        else:
            check(shell.quit() == 0, "exit status after the restart")
        check("[shell] quit" in shell.seen or shell.wait_for("[shell] quit"), "no clean quit")

        # A page from another origin has no way in, even with the bridge's nonce.
        page = (b"<!doctype html><title>Zelk</title><script>"
                b"window.__ZELK_BRIDGE__.invoke('home_dir', {}).catch(() => {});"
                b"</script>")

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/"
        shell = Shell(home, "--open", url)
        # The page's script runs while it loads, before the load is reported.
        line = shell.wait_for("[bridge] ")
        check(line == '[bridge] error home_dir: "Command home_dir not allowed by ACL"', line)
        check(shell.quit() == 0, "exit status after the foreign page")
        server.shutdown()

        page_sweep(home)
        opener(home)
        if NOTIFIER:
            notifications(home)
    except (AssertionError, subprocess.TimeoutExpired):
        # The program's own messages tell why.
        sys.stderr.write(open(os.path.join(home, "stderr.log"), errors="replace").read()[-4000:])
        raise
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("window end-to-end: ok")


if __name__ == "__main__":
    main()
