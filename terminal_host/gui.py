#!/usr/bin/python2.7
"""The simulated box's GUI, inside the demo's sandbox: the box and the
archive are made, the plug-in's packages installed into the box, the archive
is served on the box's loopback, and the plug-in runs in the stand-in host,
started through its plug-in menu entry and drawn in the terminal. A reboot starts
the GUI anew on the same box. terminal_host/demo.py starts it."""
import argparse
import os
import signal
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "standin_host"), os.path.join(ROOT, "tools")]

import demo_box  # noqa: E402
import sandbox  # noqa: E402
from archive_server import ArchiveServer  # noqa: E402
from terminal import Terminal, TerminalMissing, unicode_text  # noqa: E402

RESTART_PAUSE = 1.5
TOOLS = ("wget", "tar", "sh", "rm", "ar")
# How the GUI ended -> the exit status of this program.
ENDED, INTERRUPTED, FAILED = 0, 130, 1


def fail(message):
    sys.stderr.write("demo: %s\n" % message)
    sys.exit(FAILED)


def on_path(tool):
    return any(os.access(os.path.join(folder, tool), os.X_OK) for folder in os.environ.get("PATH", "").split(":"))


def start_archive(root, rate):
    try:
        return ArchiveServer(root, rate=rate).start()
    except socket.error as error:
        fail("cannot serve the archive on 127.0.0.1:8008 (%s); is another demo running in this sandbox?" % error)


def redirect_log(log):
    """The plug-in's log lines (and what tar prints) go to the log file, not
    over the screen."""
    os.dup2(log.fileno(), 1)
    os.dup2(log.fileno(), 2)
    sys.stdout = sys.stderr = log


def open_plugin(session, on_close):
    """Opens the plug-in as the user does, through its entry (the only one)
    in the host's plug-in menu; `on_close` runs once no screen is left."""
    from standin.plugins import plugin_menu
    plugin_menu()[0].fnc(session=session)
    session.listeners.append(lambda: session.dialog_stack or on_close())


def draw_until_quit(session, terminal, heading, host):
    """Draws the session after every change and feeds it the keys, until
    the loop is told to quit."""
    import screen_view
    from standin.mainloop import loop

    resized = []
    signal.signal(signal.SIGWINCH, lambda *_: resized.append(1))

    def press(keys):
        for key in keys:
            session.press(key)

    loop.add_reader(terminal.fd, lambda: press(terminal.read_keys()))
    shown = None
    while loop.quit_value is None:
        columns, height = terminal.size()
        lines = screen_view.render(session, columns, height, heading, host.line(), terminal.unicode)
        if lines != shown or resized:
            del resized[:]
            terminal.draw(lines)
            shown = lines
        # Quick rounds while a command's time runs or an Esc waits for the rest of its sequence.
        waits = [0.1 if host.busy() else 0.5, terminal.key_wait()]
        loop.iterate(min(w for w in waits if w is not None))
        press(terminal.expired_keys())
    loop.remove_reader(terminal.fd)


def stop_commands(session):
    for screen in session.dialog_stack:
        console = getattr(screen, "Console", None)
        if console is not None:
            console.killAll()


def run(options, terminal, heading):
    """Runs the GUI until the plug-in closes, the box restarts or the user
    interrupts; returns how it ended."""
    from Components import FileList
    from Tools import HardwareInfoVu
    import host_activity
    from standin.mainloop import loop
    from standin.session import Session

    # The box's file system is its fixed paths: the browser sees nothing else.
    FileList.set_world([target for target, _ in sandbox.FIXTURES])
    HardwareInfoVu.set_device_name(options.model)
    for ending in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(ending, lambda *_: loop.quit(INTERRUPTED))
    host = host_activity.HostActivity(sys.stdout)
    session = Session()
    open_plugin(session, lambda: loop.quit(ENDED))
    draw_until_quit(session, terminal, heading, host)
    if loop.quit_value == 2:
        terminal.draw([(u" " + heading, True), (u"", False), (u"  The box restarts ...", False)])
        time.sleep(RESTART_PAUSE)
    # Ctrl-C during the pause still ends the demo.
    outcome = loop.quit_value
    stop_commands(session)
    host.close()
    return outcome


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packages", required=True, help="the folder of the plug-in's opkg packages")
    parser.add_argument("--lang")
    parser.add_argument("--model", default="solo2", choices=sorted(demo_box.MODELS))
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
    log = open(options.log, "a", 1)
    archive = os.path.join(box, "archive")
    root = os.path.join(box, "root")
    if not options.restarted:
        log.write("[demo] box %s, kernel %s, archive %s\n" % (options.model, demo_box.RELEASE, archive))
        demo_box.prepare_box(options.model)
        demo_box.prepare_archive(archive, options.model)
        try:
            demo_box.install_packages(options.packages, root)
        except ValueError as error:
            log.write("[demo] %s\n" % error)
            fail(str(error))
    else:
        log.write("[demo] the box has restarted: the GUI starts anew\n")
    os.environ["DRIVERMANAGER_PLUGINS_DIR"] = demo_box.plugin_folder(root)
    if options.lang:
        os.environ["LANGUAGE"] = options.lang
    try:
        terminal = Terminal()
    except TerminalMissing as error:
        log.write("[demo] %s\n" % error)
        fail(str(error))
    server = start_archive(archive, options.throttle)
    heading = u"DriverManager demo  log: %s  box %s, kernel %s" % (
        unicode_text(options.shown_log or options.log), options.model, demo_box.RELEASE)
    terminal_err = os.dup(2)
    redirect_log(log)
    try:
        with terminal:
            outcome = run(options, terminal, heading)
    finally:
        server.stop()
        os.dup2(terminal_err, 2)
    if outcome == 2:
        # The restarted box runs the GUI, and so the plug-in, anew.
        os.execv(sys.executable, [sys.executable, os.path.abspath(__file__), "--restarted"] + argv)
    log.write("[demo] %s\n" % ("interrupted" if outcome == INTERRUPTED else "the plug-in was closed"))
    return outcome


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        # Before the GUI runs (while the box is made), Ctrl-C ends it here.
        sys.exit(INTERRUPTED)
