#!/usr/bin/python2.7
"""DriverManager on a simulated box, in the terminal: the plug-in's packages
installed into the box and started through their menu entry in the
stand-in host, a local archive server, real wget and tar. Run it through
tools/demo.sh, which builds it and makes the sandbox."""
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
from archive_server import ArchiveServer  # noqa: E402
from terminal import Terminal  # noqa: E402

RESTART_PAUSE = 1.5
TOOLS = ("wget", "tar", "sh", "rm", "ar")


def fail(message):
    sys.stderr.write("demo: %s\n" % message)
    sys.exit(1)


def on_path(tool):
    return any(os.access(os.path.join(folder, tool), os.X_OK) for folder in os.environ.get("PATH", "").split(":"))


def start_archive(root):
    try:
        return ArchiveServer(root).start()
    except socket.error as error:
        fail("cannot serve the archive on 127.0.0.1:8008 (%s); is another demo running in this sandbox?" % error)


def redirect_log(path):
    """The plug-in's log lines (and what tar prints) go to the log file, not
    over the screen."""
    log = open(path, "a", 1)
    os.dup2(log.fileno(), 1)
    os.dup2(log.fileno(), 2)
    sys.stdout = sys.stderr = log


def run(options):
    from Tools import HardwareInfoVu
    HardwareInfoVu.set_device_name(options.model)
    import screen_view
    from standin.mainloop import loop
    from standin.plugins import plugin_menu
    from standin.session import Session

    session = Session()
    # The user picks the plug-in's entry (the only one); the demo ends when its screen closes.
    plugin_menu()[0].fnc(session=session)
    session.listeners.append(lambda: session.dialog_stack or loop.quit("closed"))
    heading = " DriverManager demo   box: %s   kernel %s   log: %s" % (
        options.model, demo_box.RELEASE, os.path.basename(options.log))
    resized = []
    signal.signal(signal.SIGWINCH, lambda *_: resized.append(1))
    with Terminal() as terminal:
        loop.add_reader(terminal.fd, lambda: [session.press(key) for key in terminal.read_keys()])
        shown = None
        while loop.quit_value is None:
            width, height = terminal.size()
            lines = screen_view.render(session, width, height, heading)
            if lines != shown or resized:
                del resized[:]
                terminal.draw(lines)
                shown = lines
            loop.iterate(0.2)
        outcome = loop.quit_value
        if outcome == 2:
            terminal.draw([(heading, True), ("", False), ("  The box restarts ...", False)])
            time.sleep(RESTART_PAUSE)
    for screen in session.dialog_stack:
        console = getattr(screen, "Console", None)
        if console is not None:
            console.killAll()
    return outcome


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packages", required=True, help="the folder of the plug-in's opkg packages to install")
    parser.add_argument("--model", default="solo2", choices=sorted(demo_box.MODELS), help="the box model")
    parser.add_argument("--lang", help="the user's language (LANGUAGE), e.g. de")
    parser.add_argument("--restarted", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--log", help=argparse.SUPPRESS)
    options = parser.parse_args(argv)
    box = os.environ.get("DRIVERMANAGER_BOX")
    if not box or not os.path.isdir(box):
        fail("run through tools/demo.sh: the demo needs its sandbox")
    missing = [tool for tool in TOOLS if not on_path(tool)]
    if missing:
        fail("missing tools: %s (install them, e.g. with tools/setup.sh)" % " ".join(missing))
    options.log = options.log or os.path.join(box, "plugin.log")
    archive = os.path.join(box, "archive")
    root = os.path.join(box, "root")
    if not options.restarted:
        demo_box.prepare_box(options.model)
        demo_box.prepare_archive(archive, options.model)
        try:
            demo_box.install_packages(options.packages, root)
        except ValueError as error:
            fail(str(error))
    os.environ["DRIVERMANAGER_PLUGINS_DIR"] = demo_box.plugin_folder(root)
    if options.lang:
        os.environ["LANGUAGE"] = options.lang
    server = start_archive(archive)
    terminal_err = os.dup(2)
    redirect_log(options.log)
    try:
        outcome = run(options)
    finally:
        server.stop()
        os.dup2(terminal_err, 2)
    if outcome == 2:
        # The restarted box runs the GUI, and so the plug-in, anew.
        os.execv(sys.executable, [sys.executable, os.path.abspath(__file__), "--restarted", "--log", options.log,
                                  "--packages", options.packages, "--model", options.model] +
                 (["--lang", options.lang] if options.lang else []))
    with open(options.log) as log:
        lines = log.read().splitlines()
    os.write(terminal_err, "DriverManager demo ended. The plug-in's log (last lines):\n%s\n" %
             "\n".join("  " + line for line in lines[-15:]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
