#!/usr/bin/python2.7
"""The stand-in host as the simulated box runs it, inside the demo's
sandbox: the box's fixed paths and the archive are made, the plug-in's
packages installed into the box, the archive is served on the box's
loopback, and the plug-in runs in the stand-in host, started through its
plug-in menu entry and drawn in the terminal. A reboot starts the host anew
on the same box. terminal_host/demo.py starts it."""
import argparse
import os
import signal
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "standin_host"), os.path.join(ROOT, "tools")]

import demo_fixtures  # noqa: E402
import demo_log  # noqa: E402
import demo_texts  # noqa: E402
import sandbox  # noqa: E402
from archive_server import ArchiveServer  # noqa: E402
from demo_texts import say  # noqa: E402
from terminal import Terminal, TerminalMissing  # noqa: E402
from text_cells import ELLIPSES, unicode_text, width  # noqa: E402

RESTART_PAUSE = 1.5
# How often the line on what runs changes while an install holds the host.
INSTALL_TICK = 0.1
TOOLS = ("wget", "tar", "sh", "rm", "ar")
# How the GUI ended -> the exit status of this program.
ENDED, INTERRUPTED, FAILED = 0, 130, 1
# What ended the demo, for the log.
ENDINGS = {signal.SIGINT: "Ctrl-C", signal.SIGTERM: "a termination signal", signal.SIGHUP: "the terminal hung up"}


def heading_of(log, model, kernel, ellipsis):
    """The heading for a terminal of a given width. Where the whole log path
    does not fit, its start gives way, so the box, the kernel and the log's
    own name stay in sight whatever folder the demo runs in."""
    def text(shown_log):
        return say(u"DriverManager demo  log: {log}  box {model}, kernel {kernel}", log=shown_log, model=model,
                   kernel=kernel)

    def heading(columns):
        whole = text(log)
        # One cell for the blank that starts the bar.
        excess = width(whole) + 1 - columns
        last_slash = log.rfind(u"/")
        if excess <= 0 or last_slash <= 0:
            return whole
        # Whole folders give way, the log's own name never.
        return text(ellipsis + log[log.find(u"/", min(excess + width(ellipsis), last_slash)):])
    return heading


def fail(message):
    try:
        sys.stderr.write("demo: %s\n" % message)
    except (IOError, OSError):
        pass  # no terminal left to tell
    sys.exit(FAILED)


def on_path(tool):
    return any(os.access(os.path.join(folder, tool), os.X_OK) for folder in os.environ.get("PATH", "").split(":"))


def start_archive(root, rate):
    try:
        return ArchiveServer(root, rate=rate).start()
    except socket.error as error:
        fail("cannot serve the archive on 127.0.0.1:8008 (%s); is another demo running in this sandbox?" % error)


def open_plugin(session, on_close):
    """Opens the plug-in as the user does, through its entry (the only one)
    in the host's plug-in menu; `on_close` runs once no screen is left."""
    from standin.plugins import plugin_menu
    plugin_menu()[0].fnc(session=session)
    session.listeners.append(lambda: session.dialog_stack or on_close())


def go_to_edge(session, key, after):
    """Home and End: the host's up or down again and again, as if pressed,
    so that the screen's own keys move its list, until the selection stops."""
    import screen_view
    screen = session.current_dialog
    element = screen_view.list_element(screen) if screen is not None else None
    for _ in range(element.count() if element is not None else 0):
        before = element.index
        session.press("up" if key == "home" else "down", after)
        if session.current_dialog is not screen or element.index == before:
            break


class Drawing(object):
    """The session on the terminal: drawn after every round of the loop,
    and at once when an install starts, which holds the host until it
    ends; meanwhile a thread of its own keeps the line on what runs
    going. It tells the session whether the user sees its screens."""

    def __init__(self, session, terminal, heading, host, watch):
        self.session = session
        self.terminal = terminal
        self.heading = heading
        self.host = host
        self.watch = watch
        self.ticking = None
        watch.on_install = self.install_started

    def activity(self):
        return self.watch.install_line() or self.host.line()

    def draw(self):
        import screen_view
        self.stop_ticking()
        columns, height = self.terminal.size()
        self.terminal.draw(screen_view.render(self.session, columns, height, self.heading(columns), self.activity(),
                                              self.terminal.unicode))
        if screen_view.too_small(self.session, columns, height):
            self.session.hidden()
        else:
            self.session.shown()

    def install_started(self):
        self.draw()
        stop = threading.Event()
        self.ticking = (stop, threading.Thread(target=self._tick, args=(stop,)))
        self.ticking[1].daemon = True
        self.ticking[1].start()

    def _tick(self, stop):
        # The install lets go of the interpreter's lock while it runs: this thread draws meanwhile.
        import screen_view
        while not stop.wait(INSTALL_TICK):
            if not screen_view.too_small(self.session, *self.terminal.size()):
                self.terminal.draw_line(1, screen_view.activity_line(self.activity()))

    def stop_ticking(self):
        if self.ticking is not None:
            stop, thread = self.ticking
            stop.set()
            thread.join()
            self.ticking = None


def draw_until_quit(session, terminal, drawing, watch, ending):
    """Draws the session after every change and feeds it the keys, until
    the loop is told to quit."""
    from standin.mainloop import loop

    # A changed size wakes the loop; the next draw takes it.
    signal.signal(signal.SIGWINCH, lambda *_: None)

    def press(keys, after):
        for key in keys:
            if key == "quit":
                ending.append("the user quit (q or F10)")
                loop.quit(ENDED)
            elif key == "repaint":
                terminal.repaint()
            elif key in ("home", "end"):
                go_to_edge(session, key, after)
            else:
                watch.press(key, after)

    # The loop's mark before the bytes read last: a lone Esc that its pause makes a key came after it.
    arrival = [0]

    def read():
        arrival[0] = loop.empty_mark(terminal.fd)
        press(terminal.read_keys(), arrival[0])
        if terminal.gone:
            ending.append(ENDINGS[signal.SIGHUP])
            loop.quit(INTERRUPTED)

    loop.add_reader(terminal.fd, read)
    while loop.quit_value is None:
        drawing.draw()
        watch.look()
        # Quick rounds while a command's time runs or an Esc waits for the rest of its sequence.
        waits = [0.1 if drawing.host.busy() else 0.5, terminal.key_wait()]
        loop.iterate(min(w for w in waits if w is not None))
        press(terminal.expired_keys(), arrival[0])
    loop.remove_reader(terminal.fd)
    # A signal may end the loop during an install: nothing draws once the terminal is handed back.
    drawing.stop_ticking()


def stop_commands(session):
    for screen in session.dialog_stack:
        console = getattr(screen, "Console", None)
        if console is not None:
            console.killAll()


def run(options, terminal, heading, log):
    """Runs the GUI until the plug-in closes, the box restarts or the user
    interrupts; returns how it ended and why."""
    from Components import FileList
    from Tools import HardwareInfoVu
    import host_activity
    import plugin_watch
    from screen_view import BLANK
    from standin.mainloop import loop
    from standin.session import Session

    # The box's file system is its fixed paths: the browser sees nothing
    # else, not even what the sandbox bound into its /tmp for the demo.
    kept = [folder for folder in os.environ.get(sandbox.KEPT_VARIABLE, "").split(os.pathsep) if folder]
    FileList.set_world([target for target, _ in sandbox.FIXTURES], outside=kept)
    HardwareInfoVu.set_device_name(options.model)
    ending = []

    def interrupted(number, frame):
        ending.append(ENDINGS[number])
        loop.quit(INTERRUPTED)

    for number in ENDINGS:
        signal.signal(number, interrupted)
    host = host_activity.HostActivity(log)
    session = Session()
    watch = plugin_watch.PluginWatch(log, session, options.model, lambda: ending[0] if ending else None)
    open_plugin(session, lambda: loop.quit(ENDED))
    draw_until_quit(session, terminal, Drawing(session, terminal, heading, host, watch), watch, ending)
    if loop.quit_value == 2:
        columns, _ = terminal.size()
        terminal.draw([([(u" " + heading(columns), "bar")], "bar"), BLANK,
                       ([(u"  " + say(u"The box restarts ..."), "")], "")])
        time.sleep(RESTART_PAUSE)
    # Ctrl-C during the pause still ends the demo.
    outcome = loop.quit_value
    stop_commands(session)
    watch.close()
    host.close()
    return outcome, (ending or ["the plug-in was closed"])[0]


def describe_terminal(terminal):
    columns, rows = terminal.size()
    how = "UTF-8" if terminal.unicode else "%s, other letters spelt in ASCII" % terminal.encoding
    how += " by %s" % terminal.encoding_source
    return "terminal %dx%d, TERM=%s, %s, %s" % (columns, rows, os.environ.get("TERM", ""), how,
                                               "colours" if terminal.colours else "no colours")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packages", required=True, help="the folder of the plug-in's opkg packages")
    parser.add_argument("--lang")
    parser.add_argument("--model", default="solo2", choices=sorted(demo_fixtures.MODELS))
    parser.add_argument("--log", required=True)
    parser.add_argument("--shown-log", help="the log's path as the heading shows it")
    parser.add_argument("--throttle", type=int)
    parser.add_argument("--restarted", action="store_true")
    options = parser.parse_args(argv)
    box = os.environ.get("DRIVERMANAGER_BOX")
    if not box or not os.path.isdir(box):
        fail("run through tools/demo.sh: the demo needs its sandbox")
    missing = [tool for tool in TOOLS if not on_path(tool)]
    if missing:
        fail("missing tools: %s (install them, e.g. with tools/setup.sh)" % " ".join(missing))
    log = demo_log.Log(options.log)
    archive = os.path.join(box, "archive")
    root = os.path.join(box, "root")
    if not options.restarted:
        log.line("demo", "DriverManager demo on %s: box %s, kernel %s, language %s, archive %s%s" % (
            time.strftime("%Y-%m-%d"), options.model, demo_fixtures.RELEASE, options.lang or "en", archive,
            ", served at %d bytes a second" % options.throttle if options.throttle else ""))
        if demo_fixtures.made_for(box) is None:
            demo_fixtures.prepare_box(options.model)
            demo_fixtures.prepare_archive(archive, options.model)
            demo_fixtures.mark_made(box, options.model)
        else:
            log.line("demo", "the box an earlier run kept: %s holds %s" % (
                demo_fixtures.EXTRA, demo_fixtures.holdings(demo_fixtures.EXTRA)))
        try:
            installed = demo_fixtures.install_packages(options.packages, root)
        except ValueError as error:
            log.line("demo", error)
            fail(str(error))
        log.line("demo", "installed into the box: %s" % ", ".join(installed))
    else:
        log.line("demo", "the box has restarted: the GUI starts anew")
    os.environ["DRIVERMANAGER_PLUGINS_DIR"] = demo_fixtures.plugin_folder(root)
    if options.lang:
        os.environ["LANGUAGE"] = options.lang
    demo_texts.set_language(options.lang)
    try:
        terminal = Terminal()
    except TerminalMissing as error:
        log.line("demo", error)
        fail(str(error))
    server = start_archive(archive, options.throttle)
    # The plug-in's lines and its tools' output go to the log, not over the screen.
    log.take_output()
    sys.stdout = sys.stderr = log
    try:
        with terminal:
            log.line("demo", describe_terminal(terminal))
            heading = heading_of(unicode_text(options.shown_log or options.log), options.model, demo_fixtures.RELEASE,
                                 ELLIPSES[terminal.unicode])
            outcome, why = run(options, terminal, heading, log)
            # The restarted host draws on this screen: the shell's never shows in between.
            terminal.keep_screen = outcome == 2
    finally:
        server.stop()
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
        log.give_output_back()
    if outcome == 2:
        log.close()
        # The restarted box runs the GUI, and so the plug-in, anew.
        os.execv(sys.executable, [sys.executable, os.path.abspath(__file__), "--restarted"] + argv)
    log.line("demo", "interrupted: %s" % why if outcome == INTERRUPTED else why)
    log.close()
    return outcome


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        # Before the GUI runs (while the box is made), Ctrl-C ends it here.
        sys.exit(INTERRUPTED)
