#!/usr/bin/env python3
"""Measures the game's two start-up figures from outside, as a player sees them.

Runs the run command (Tools/run-client.sh, with QOR_RUN_NO_BUILD=1 and its installation
and logs in a temporary folder) on a private Xvfb, watches the screen through screenshots
of the game window polled every 40 ms, and drives it with the X test extension as a player
would: Start on the update screen once it is offered, a click on the splash at once, the
agreement accepted, the demo world's account typed, the first role entered.

Each round starts an empty installation twice: the first start, which the updater brings
up to date from the content site, and a later start of the same installation. The clocks:

  start -> login    from the run command's line "Starting ... QorGame" (the peers are up
                    and the starter is started right after it) to the first screenshot
                    showing the login screen drawn (its sky, and the agreement or the login
                    box in the middle);
  sign-in -> city   from the Return that signs in (account and password typed) through the
                    role list, where the first role's "Enter the game" is clicked as soon as
                    the list is drawn with its characters, to the first screenshot showing
                    the city drawn with its HUD (the ground, the HUD's bar);
  enter -> city     from that click on "Enter the game" to the same screenshot.

With --rest SECONDS, each start also measures what the client costs at rest, nothing moving
but the scene's own ambience: the processor time of the game's process over SECONDS on the
login screen (its box shown, the agreement accepted) and again in the city once drawn, each
after a settling second, as cores (processor seconds per second).

The machine's load (uptime) is printed before and after; nothing here asserts a time.

  Tools/measure-startup.py [--rounds N] [--rest SECONDS] [--build] [--keep]

--build lets the first run of the run command build what it needs first (its usual set-up
and build; the build comes before its "Starting" line, so no figure includes it). --keep
keeps the temporary folder with every run's logs and the installations.
"""
import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POLL = 0.04
# What the display needs: the X server, the client library and its test extension.
PACKAGES = {"Xvfb": "xvfb", "libX11.so.6": "libx11-6", "libXtst.so.6": "libxtst6"}


def install_missing():
    missing = []
    if shutil.which("Xvfb") is None:
        missing.append(PACKAGES["Xvfb"])
    for library in ("libX11.so.6", "libXtst.so.6"):
        try:
            ctypes.CDLL(library)
        except OSError:
            missing.append(PACKAGES[library])
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True, env=env)


# --- The display, through Xlib and its test extension --------------------------------------


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF


class Screen:
    """One display connection: the game window, its pixels, and the test extension's input."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        t = self.t = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        # A window that goes away between two calls is no reason to stop.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self.handler)
        t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
        t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)

    def game_window(self):
        """The shown game window as (left, top, width, height) on the screen, or None."""
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        if not self.x.XQueryTree(self.d, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        try:
            for i in range(count.value):
                w = children[i]
                attrs = XWindowAttributes()
                if not self.x.XGetWindowAttributes(self.d, w, ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
                    continue
                hint = XClassHint()
                if not self.x.XGetClassHint(self.d, w, ctypes.byref(hint)):
                    continue
                name = ctypes.string_at(hint.res_class) if hint.res_class else b""
                self.x.XFree(hint.res_name)
                self.x.XFree(hint.res_class)
                if name == b"QorWin32":
                    left, top, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
                    self.x.XTranslateCoordinates(self.d, w, self.root, 0, 0, ctypes.byref(left),
                                                 ctypes.byref(top), ctypes.byref(child))
                    found = (left.value, top.value, attrs.width, attrs.height)
                    break
        finally:
            if children:
                self.x.XFree(children)
        return found

    def grab(self, area):
        """The screen's pixels in `area` (left, top, width, height) as a Shot, or None."""
        left, top, width, height = area
        image = self.x.XGetImage(self.d, self.root, left, top, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return None
        try:
            i = image.contents
            if i.bits_per_pixel != 32:
                raise RuntimeError("the display is not 32 bits a pixel")
            data = ctypes.string_at(i.data, i.bytes_per_line * i.height)
            return Shot(data, i.width, i.height, i.bytes_per_line)
        finally:
            self.x.XDestroyImage(image)

    def click(self, x, y):
        self.t.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x.XSync(self.d, 0)
        # The game reads the pointer once a frame: the move lands before the press.
        time.sleep(0.03)
        self.t.XTestFakeButtonEvent(self.d, 1, 1, 0)
        self.t.XTestFakeButtonEvent(self.d, 1, 0, 0)
        self.x.XSync(self.d, 0)

    def key(self, name):
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        self.t.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.t.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XSync(self.d, 0)

    def type(self, text):
        for c in text:
            self.key({"\t": "Tab", "\r": "Return", "\b": "BackSpace"}.get(c, c))
            time.sleep(0.05)


class Shot:
    """A screenshot of the game window: 32-bit pixels, blue first."""

    def __init__(self, data, width, height, stride):
        self.data, self.width, self.height, self.stride = data, width, height, stride

    def share(self, test, x0, y0, x1, y1, step=6):
        """The share of sampled pixels in the rectangle (fractions of the size) that pass `test`."""
        x0, x1 = int(x0 * self.width), int(x1 * self.width)
        y0, y1 = int(y0 * self.height), int(y1 * self.height)
        hits = total = 0
        data = self.data
        for y in range(y0, y1, step):
            row = y * self.stride
            for x in range(x0, x1, step):
                i = row + 4 * x
                hits += test(data[i + 2], data[i + 1], data[i])
                total += 1
        return hits / total if total else 0.0

    def save_ppm(self, path):
        with open(path, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            for y in range(self.height):
                row = self.data[y * self.stride:y * self.stride + 4 * self.width]
                line = bytearray(3 * self.width)
                line[0::3] = row[2::4]
                line[1::3] = row[1::4]
                line[2::3] = row[0::4]
                out.write(line)


# --- The screens, by their colours -----------------------------------------------------------

def update_page(r, g, b):  # the update page's background, #0d1b2a
    return abs(r - 13) < 8 and abs(g - 27) < 8 and abs(b - 42) < 8


def light(r, g, b):  # the page's enabled Start button
    return r > 200 and g > 200 and b > 200


def sky(r, g, b):  # the login scene's sky and its drifting clouds
    return 50 < r < 120 and 110 < g < 170 and b > 200


def dark(r, g, b):  # the agreement's text box, the login box
    return max(r, g, b) < 70


def role_list(r, g, b):  # the role list's background
    return abs(r - 32) < 10 and abs(g - 128) < 10 and abs(b - 192) < 10


def figure(r, g, b):  # the sample rig's body, as the role list draws it
    return abs(r - 30) < 8 and abs(g - 200) < 8 and abs(b - 210) < 8


def green_ground(r, g, b):
    return g > r + 25 and g > b + 25


def clay_ground(r, g, b):
    return r > g + 30 and g > b and r > 80


def hud_bar(r, g, b):
    return max(r, g, b) < 60


def is_update_screen(s):
    return s.share(update_page, 0.05, 0.3, 0.6, 0.9) > 0.8


def start_offered(s):
    # The button: 160 x 60 pixels, 24 from the right and 80 from the top of an 800 x 500 page.
    return s.width == 800 and s.share(light, 0.8, 0.18, 0.94, 0.26, 3) > 0.6


def is_login_screen(s):
    return s.share(sky, 0, 0, 0.45, 0.2) > 0.6 and s.share(dark, 0.4, 0.42, 0.6, 0.5, 4) > 0.5


def agreement_shown(s):
    # The agreement's black text box reaches down to where the login box has ended.
    return s.share(lambda r, g, b: r + g + b == 0, 0.35, 0.58, 0.65, 0.66, 4) > 0.8


def light_columns(s, box):
    """The columns of the box (pixels in the window, inside its frame) with light pixels: the
    caret, typed text."""
    x0, y0, x1, y1 = box
    columns = 0
    for x in range(x0, x1):
        for y in range(y0, y1):
            i = y * s.stride + 4 * x
            if max(s.data[i:i + 3]) > 120:
                columns += 1
                break
    return columns


def is_role_list(s):
    return s.share(role_list, 0, 0, 1, 0.05) > 0.8 and s.share(figure, 0.1, 0.2, 0.25, 0.5, 3) > 0.1


def is_city(s):
    return (s.share(green_ground, 0, 0.1, 1, 0.9) > 0.2 and s.share(clay_ground, 0, 0.1, 1, 0.9) > 0.05 and
            s.share(hud_bar, 0.3, 0, 0.7, 0.02, 3) > 0.6)


# --- One run of the run command ---------------------------------------------------------------


class Failure(Exception):
    pass


def processor_seconds(pid):
    """User and system time of the process with every thread of its own, in seconds."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def game_process(session):
    """The game's process among the run command's (its session): the one named "qor"."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        if name == "qor" and int(fields[3]) == session:
            return int(entry)
    return None


def cores_at_rest(session, seconds):
    """The game process's processor seconds per second over `seconds`, after a settling second."""
    pid = game_process(session)
    if pid is None:
        raise Failure("no game process to measure")
    time.sleep(1)
    t0, c0 = time.monotonic(), processor_seconds(pid)
    time.sleep(seconds)
    return (processor_seconds(pid) - c0) / (time.monotonic() - t0)


class Run:
    """The run command on a private display, its output read as it comes."""

    def __init__(self, folder, installation, build_dir, build, rest=0):
        self.folder = folder
        self.rest = rest
        os.makedirs(folder, exist_ok=True)
        self.display = start_xvfb()
        env = dict(os.environ, DISPLAY=self.display[0], QOR_RUN_DIR=os.path.join(folder, "run"),
                   QOR_INSTALL_DIR=installation, QOR_BUILD_DIR=build_dir)
        if not build:
            env["QOR_RUN_NO_BUILD"] = "1"
        self.started = time.monotonic()
        self.starting = None
        self.lines = []
        self.process = subprocess.Popen([os.path.join(ROOT, "Tools", "run-client.sh")], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        self.screen = Screen(self.display[0])

    def read(self):
        for line in self.process.stdout:
            if self.starting is None and line.startswith("Starting "):
                self.starting = time.monotonic()
            self.lines.append(line)

    def wait_until(self, what, test, limit, meanwhile=None):
        """Polls the game window until `test` holds on a screenshot; the moment of that
        screenshot and the shot."""
        deadline = time.monotonic() + limit
        last = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure("the run command ended while waiting for " + what + ":\n" + "".join(self.lines))
            moment = time.monotonic()
            area = self.screen.game_window()
            shot = self.screen.grab(area) if area else None
            if shot is not None:
                last = shot
                if test(shot):
                    return moment, shot, area
                if meanwhile:
                    meanwhile(shot, area)
            time.sleep(max(0.0, POLL - (time.monotonic() - moment)))
        if last is not None:
            last.save_ppm(os.path.join(self.folder, "timed-out.ppm"))
        raise Failure("no %s within %d s (last screenshot: %s)" %
                      (what, limit, os.path.join(self.folder, "timed-out.ppm")))

    def start_to_login(self):
        """The start figure, with the moments on the way, in seconds from "Starting"."""
        deadline = time.monotonic() + 120
        while self.starting is None:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise Failure("the run command did not start the starter:\n" + "".join(self.lines))
            time.sleep(0.005)
        t0 = self.starting
        marks = {"peers": t0 - self.started}
        first = {}
        clicked = {"start": 0.0, "splash": 0.0}

        def drive(shot, area):
            now = time.monotonic()
            first.setdefault("window", now)
            if is_update_screen(shot):
                first.setdefault("update screen", now)
                if start_offered(shot):
                    first.setdefault("Start offered", now)
                    if now - clicked["start"] > 0.5:
                        clicked["start"] = now
                        # The middle of the page's Start button.
                        self.screen.click(area[0] + 696, area[1] + 110)
            elif "Start offered" in first:
                first.setdefault("splash", now)
                # The splash gives way to a click anywhere on it.
                if now - clicked["splash"] > 0.1:
                    clicked["splash"] = now
                    self.screen.click(area[0] + 20, area[1] + 20)

        moment, shot, area = self.wait_until("login screen", is_login_screen, 120, drive)
        for name, at in first.items():
            marks[name] = at - t0
        marks["login screen"] = moment - t0
        return marks, shot, area

    def type_into(self, text, x, y, box):
        """Types into the text box at (x, y) once its caret shows, and waits for the text; a
        key pressed before the box had the focus is lost, so a short text is typed again."""
        for _ in range(3):
            self.screen.click(x, y)
            self.wait_until("the caret at (%d, %d)" % (x, y), lambda s: light_columns(s, box) > 0, 10)
            self.screen.type(text)
            try:
                self.wait_until("'%s' typed" % text, lambda s: light_columns(s, box) >= 5 * len(text), 3)
                return
            except Failure:
                self.screen.type("\b" * 12)
        raise Failure("'%s' could not be typed" % text)

    def sign_in_to_city(self, shot, area):
        left, top, width, height = area
        cx, cy = left + width // 2, top + height // 2
        if agreement_shown(shot):
            # "I accept" below the agreement, which stands in the middle of the window.
            self.screen.click(cx - 70, cy + 168)
            self.wait_until("login box", lambda s: is_login_screen(s) and not agreement_shown(s), 20)
        rest = {}
        if self.rest:
            # Away from every button, so that nothing is lit under the pointer.
            self.screen.click(left + width - 4, top + height // 2)
            rest["login at rest (cores)"] = cores_at_rest(self.process.pid, self.rest)
        # The login box's account and password boxes, left of the middle and above it; each
        # shows what was typed (the password as stars) before the next step.
        for text, middle in (("ab", cy - 35), ("secret", cy + 1)):
            box = (cx - 98 - left, middle - 10 - top, cx + 20 - left, middle + 10 - top)
            self.type_into(text, cx + 45, middle, box)
        signed = time.monotonic()
        self.screen.key("Return")
        roles, _, roles_area = self.wait_until("role list", is_role_list, 60)
        # The first role's "Enter the game".
        self.screen.click(roles_area[0] + roles_area[2] // 2 - 372, roles_area[1] + roles_area[3] // 2 + 190)
        entered = time.monotonic()
        city, shot, _ = self.wait_until("city with its HUD", is_city, 60)
        shot.save_ppm(os.path.join(self.folder, "city.ppm"))
        marks = {"role list": roles - signed, "sign-in -> city": city - signed, "enter -> city": city - entered}
        if self.rest:
            # The city's first guide is put away by a click; the people walk their rounds only
            # when asked, so the rest is the ambience alone.
            self.screen.click(left + width // 2, top + height // 2)
            time.sleep(1)
            marks["city at rest (cores)"] = cores_at_rest(self.process.pid, self.rest)
        marks.update(rest)
        return marks

    def stop(self, installation):
        if self.process.poll() is None:
            # As Ctrl+C: the run command ends the client (which saves its settings), then the peers.
            os.kill(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.screen.close()
        stop_xvfb(self.display)
        with open(os.path.join(self.folder, "run-command.log"), "w") as out:
            out.writelines(self.lines)
        # The client's own log, which the next start of the installation replaces.
        if os.path.exists(os.path.join(installation, "Kest.log")):
            shutil.copy(os.path.join(installation, "Kest.log"), self.folder)


def start_xvfb():
    read, write = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
                                "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        number = pipe.readline().strip()
    if not number:
        process.kill()
        raise Failure("Xvfb did not start")
    return ":" + number.decode(), process


def stop_xvfb(display):
    display[1].terminate()
    display[1].wait()


# --- The rounds ---------------------------------------------------------------------------------


def load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def one_start(folder, installation, build_dir, build, kind, rest):
    run = Run(folder, installation, build_dir, build, rest)
    try:
        marks, shot, area = run.start_to_login()
        shot.save_ppm(os.path.join(folder, "login.ppm"))
        marks.update(run.sign_in_to_city(shot, area))
    finally:
        run.stop(installation)
    print("  %-11s %s" % (kind, ", ".join("%s %.2f" % (k, v) for k, v in marks.items())), flush=True)
    return marks


def summary(name, values):
    if not values:
        return "%-40s no runs" % name
    return "%-40s median %.2f s (%.2f to %.2f, %d runs)" % (name, statistics.median(values), min(values),
                                                            max(values), len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="rounds of a first and a later start (5)")
    parser.add_argument("--build", action="store_true", help="let the first run build what it needs")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--rest", type=float, default=0,
                        help="also measure the processor time at rest over this many seconds")
    args = parser.parse_args()
    install_missing()
    build_dir = os.environ.get("QOR_BUILD_DIR", os.path.join(ROOT, "build"))
    work = tempfile.mkdtemp(prefix="qor-measure-")
    print("load before: " + load(), flush=True)
    print("(seconds from the run command's \"Starting\" line, or from the sign-in's Return)", flush=True)
    results = {"first": [], "later": []}
    failed = 0
    build = args.build
    try:
        for n in range(1, args.rounds + 1):
            print("round %d" % n, flush=True)
            installation = os.path.join(work, "round-%d" % n, "installation")
            for kind in ("first", "later"):
                try:
                    results[kind].append(one_start(os.path.join(work, "round-%d" % n, kind), installation,
                                                   build_dir, build, kind + " start", args.rest))
                except Failure as e:
                    failed += 1
                    print("  %s start failed: %s" % (kind, e), flush=True)
                build = False
            if not args.keep:
                shutil.rmtree(installation, ignore_errors=True)
    finally:
        print("load after: " + load(), flush=True)
        for kind in ("first", "later"):
            runs = results[kind]
            print(summary(kind + " start: start -> login screen", [r["login screen"] for r in runs]))
            print(summary(kind + " start: sign-in -> city", [r["sign-in -> city"] for r in runs]))
            print(summary(kind + " start: enter -> city", [r["enter -> city"] for r in runs]))
            if args.rest:
                for what in ("login at rest (cores)", "city at rest (cores)"):
                    values = [r[what] for r in runs]
                    print("%-40s median %.2f (%.2f to %.2f, %d runs)" %
                          (kind + " start: " + what, statistics.median(values), min(values), max(values),
                           len(values)) if values else kind + " start: " + what + " no runs")
        # A failed run's logs and last screenshot say why: they stay.
        if args.keep or failed:
            print("logs and screenshots kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
