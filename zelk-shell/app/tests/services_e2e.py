#!/usr/bin/env python3
"""The settings, preferences and dialog commands of the desktop program under
a virtual display, through the page's bridge: what the page stores reaches
the files, the updater says what this build knows, a file dialog and a
message dialog are dismissed with the keyboard and answer null, and a dialog
asked for while one is open is refused at once. Run inside
`xvfb-run -a dbus-run-session`.
"""

import base64
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from desktop_e2e import Shell, check

PROGRAM = sys.argv[1]
TIMEOUT = 90

SCRIPT = """
const bridge = window.__ZELK_BRIDGE__;
const report = (what, value) => console.log("zelk-check " + zelkWindow + " " + what + " " + JSON.stringify(value));
const call = (name, args) => bridge.invoke(name, args).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }));
(async () => {
  if (zelkWindow !== "main") return;
  const answers = {};
  answers.key = await call("settings_set_provider_key", { provider: "openai", key: " sk-test-9876 " });
  answers.load = await call("settings_load", {});
  answers.save = await call("settings_prefs_save", { settings: { hud: { enabled: false }, terminal: { profiles: [] } } });
  answers.prefs = await call("settings_prefs_load", {});
  answers.pick = await call("dialog_pick", { args: {} });
  answers.updater = await call("plugin:updater|check", {});
  answers.badDialog = await call("plugin:dialog|open", { options: { multiple: "yes" } });
  report("settings", answers);
  const first = call("plugin:dialog|open", { options: { title: "Zelk test picker", multiple: true } });
  report("busy", await call("plugin:dialog|message", { message: "second" }));
  report("open", await first);
  const message = call("plugin:dialog|message", { message: "<b>%s</b>", title: "Zelk test message" });
  report("shown", true);
  report("message", await message);
  const chosen = call("plugin:dialog|open", { options: { title: "Zelk test choose", defaultPath: HOME } });
  report("choosing", true);
  report("chosen", await chosen);
  const saved = await call("clips_save_image", { name: "pixels.png", dataB64: PNG_B64 });
  report("copied", await call("clips_copy_image_to_os", { id: saved.v.id }));
  report("hasImage", await call("clipboard_has_image", {}));
})();
"""


def dismiss(title):
    """Escape on the dialog with this title, once it is mapped."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"], check=True,
                            capture_output=True, text=True, timeout=TIMEOUT).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=TIMEOUT)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True, timeout=TIMEOUT)


def main():
    home = tempfile.mkdtemp(prefix="zelk-shell-services-")
    try:
        # A small picture whose every pixel differs, for the clipboard.
        png = os.path.join(home, "pixels-in.png")
        subprocess.run(["convert", "-size", "5x3", "gradient:red-blue", "-depth", "8", "PNG24:" + png], check=True,
                       timeout=TIMEOUT)
        with open(png, "rb") as f:
            png_b64 = base64.b64encode(f.read()).decode()
        script = os.path.join(home, "services.js")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("HOME", json.dumps(home)).replace("PNG_B64", json.dumps(png_b64)))
        # JavaScriptCore, built without the runtime type information the
        # sanitizer expects, releases its shared pointers through the
        # program's instrumented copy of the standard library's release path.
        supp = os.path.join(home, "ubsan.supp")
        with open(supp, "w") as f:
            f.write("vptr_check:*_M_release_last_use_cold*\n")
        ubsan = ":".join(filter(None, [os.environ.get("UBSAN_OPTIONS"), f"suppressions={supp}"]))
        env = dict(os.environ, HOME=home, UBSAN_OPTIONS=ubsan, GTK_USE_PORTAL="0")
        env.pop("ZELK_HOME", None)
        shell = Shell(PROGRAM, ["--script", script], env, subprocess.STDOUT, TIMEOUT)

        a = shell.report("settings")
        check(a["key"] == {"ok": True, "v": None}, a["key"])
        check(a["load"]["ok"] and a["load"]["v"]["openai_key_last4"] == "9876", a["load"])
        creds = os.path.join(home, ".zelk", "credentials.json")
        check(json.load(open(creds))["openai_api_key"] == "sk-test-9876", open(creds).read())
        check(stat.S_IMODE(os.stat(creds).st_mode) == 0o600, oct(os.stat(creds).st_mode))
        check(a["save"] == {"ok": True, "v": None}, a["save"])
        check(a["prefs"]["ok"] and a["prefs"]["v"]["hud"]["enabled"] is False, a["prefs"])
        check("enabled = false" in open(os.path.join(home, ".zelk", "settings.toml")).read(), "settings.toml")
        check(a["pick"] == {"ok": False, "v": "dialog_pick is implemented for macOS only"}, a["pick"])
        check(a["updater"] == {"ok": False, "v": "this build names no update server"}, a["updater"])
        check(not a["badDialog"]["ok"] and a["badDialog"]["v"].startswith(
            "invalid args `options` for command `plugin:dialog|open`: invalid type: string"), a["badDialog"])

        busy = shell.report("busy")
        check(busy == {"ok": False, "v": "another dialog is open; answer it first"}, busy)
        dismiss("Zelk test picker")
        opened = shell.report("open")
        check(opened == {"ok": True, "v": None}, opened)
        shell.report("shown")
        dismiss("Zelk test message")
        message = shell.report("message")
        check(message == {"ok": True, "v": None}, message)
        # A path typed into the chooser is the answer.
        target = os.path.join(home, "pick me.txt")
        open(target, "w").close()
        shell.report("choosing")
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zelk test choose$"],
                                check=True, capture_output=True, text=True, timeout=TIMEOUT).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=TIMEOUT)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+l"], check=True, timeout=TIMEOUT)
        subprocess.run(["xdotool", "type", "--delay", "5", target], check=True, timeout=TIMEOUT)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, timeout=TIMEOUT)
        chosen = shell.report("chosen")
        check(chosen == {"ok": True, "v": target}, chosen)
        # A clip copied to the clipboard reads back pixel for pixel.
        copied = shell.report("copied")
        check(copied == {"ok": True, "v": None}, copied)
        out = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], check=True,
                             capture_output=True, timeout=TIMEOUT).stdout
        got = os.path.join(home, "pixels-out.png")
        with open(got, "wb") as f:
            f.write(out)
        pixels = [subprocess.run(["convert", p, "-depth", "8", "rgba:-"], check=True, capture_output=True,
                                 timeout=TIMEOUT).stdout for p in (png, got)]
        check(len(pixels[0]) == 5 * 3 * 4 and pixels[0] == pixels[1], "clipboard pixels differ")
        check(shell.report("hasImage") == {"ok": True, "v": True}, "clipboard_has_image")
        check(shell.quit() == 0, "exit status")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("services end-to-end: ok")


if __name__ == "__main__":
    main()
