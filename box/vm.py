"""Runs an emulated box built by box/image.py: qemu with the box's disk and
USB stick, its console and control port on sockets here, and the archive
server on this machine's 127.0.0.1 (a port of its own), which the guest
reaches only through qemu's confined user network. Tests drive it with
Machine; as a command it boots the box with its console in this terminal,
and shows the GUI's screen in another one (the keys as in the demo):

    vm.py ARCH             the box on a copy of its disk (Ctrl-A X ends qemu)
    vm.py --screen SOCKET  the screen and remote control of a running box

Nothing started here outlives it: qemu runs in a process group of its own
that is killed when the machine stops, and with the parent's death."""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "tools")]

from archive_server import ArchiveServer  # noqa: E402
from cpus import CPUS  # noqa: E402
import image  # noqa: E402

MEMORY = "256"
PATIENCE = 120.0
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """In the child before exec: the kernel kills it when we die."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def own_group_dying_with_parent():
    """As die_with_parent, in a process group of its own (with the forward's
    helpers that qemu starts), which kill() ends as a whole."""
    die_with_parent()
    os.setpgrp()


def newest_frame(text):
    """The newest whole frame the GUI sent in `text`; None before the first."""
    for line in reversed(text.split("\n")[:-1]):
        if line.startswith("{"):
            return json.loads(line)
    return None


def echo_end(output, typed):
    """Where the shell's echo of `typed` ends in `output`: the console
    breaks a long line where it wraps. 0 when there is none."""
    kept = [at for at, character in enumerate(output) if character != "\n"]
    found = "".join(output[at] for at in kept).rfind(typed)
    return kept[found + len(typed) - 1] + 1 if found >= 0 else 0


def screen_text(frame):
    return u"\n".join(frame["screen"]) + u"\n"


def facts(arch):
    with open(os.path.join(ROOT, "build", "box", arch, "box.json")) as f:
        return json.load(f)


def qemu_command(arch, folder, disk, stick, port, sockets=None, root="ro", flash=False):
    """qemu's command line for the box; `sockets` (console, control) are
    paths of our listening sockets, or one path: the control port's socket
    that qemu listens on, with the console on stdio. `root` is how stage 1
    mounts the root: ro (until rcS makes it writable after the start-up
    scripts) or rw; with `flash`, the kernel's module folder is UBIFS on
    the box's (simulated) NAND, mounted as the root is."""
    cpu = CPUS[arch]
    box = facts(arch)
    command = [cpu["qemu"]] + cpu["machine"] + [
        "-m", MEMORY, "-nodefaults", "-display", "none",
        "-kernel", box["kernel"], "-initrd", os.path.join(folder, "initrd.cpio.gz"),
        "-append", "console=%s panic=5 %s%s" % (cpu["console"], root, " box.flash=ubifs" if flash else ""),
        "-drive", "file=%s,format=raw,if=none,id=root" % disk, "-device", "virtio-blk-pci,drive=root,romfile=",
        "-drive", "file=%s,format=raw,if=none,id=usb,readonly=on" % stick, "-device", "virtio-blk-pci,drive=usb,romfile=",
        # The archive and nothing else: restrict=on, one forward to our HTTPS server here.
        "-netdev", "user,id=net,restrict=on,guestfwd=tcp:%s:443-cmd:busybox nc 127.0.0.1 %d" % (
            image.ARCHIVE_ADDRESS, port),
        "-device", "virtio-net-pci,netdev=net,romfile=",
        "-device", "virtio-serial-pci,romfile=",
    ]
    if isinstance(sockets, str):
        command += ["-serial", "mon:stdio", "-chardev", "socket,id=control,path=%s,server=on,wait=off" % sockets]
    else:
        command += ["-chardev", "socket,id=console,path=%s" % sockets[0], "-serial", "chardev:console",
                    "-chardev", "socket,id=control,path=%s" % sockets[1]]
    return command + ["-device", "virtserialport,chardev=control,name=box.control"]


class Stream(object):
    """What arrives on one socket, kept whole; waiters are woken at each
    piece. At the socket's end the stream closes (waiters fail), unless
    `lasting`: then it goes on with the next connection attached (the box's
    next boot) until close()."""

    def __init__(self, connection, log=None, lasting=False):
        self.log = log
        self.lasting = lasting
        self.text = ""
        self.closed = False
        self.changed = threading.Condition()
        self.attach(connection)

    def attach(self, connection):
        self.connection = connection
        self.thread = threading.Thread(target=self._read, args=(connection,))
        self.thread.daemon = True
        self.thread.start()

    def _read(self, connection):
        while True:
            try:
                data = connection.recv(65536)
            except socket.error:
                data = ""
            if not data:
                if not self.lasting:
                    self.close()
                return
            with self.changed:
                data = data.replace("\r", "")
                self.text += data
                if self.log:
                    self.log.write(data)
                    self.log.flush()
                self.changed.notify_all()

    def close(self):
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def wait(self, found, what, start=0, patience=PATIENCE):
        """Waits until found(text from `start`) gives something; returns it."""
        deadline = time.time() + patience
        with self.changed:
            while True:
                result = found(self.text[start:])
                if result:
                    return result
                if self.closed:
                    raise AssertionError("the box went away before %s\n--- last output:\n%s" % (
                        what, self.text[start:][-3000:]))
                if time.time() > deadline:
                    raise AssertionError("never shown within %.0f s: %s\n--- last output:\n%s" % (
                        patience, what, self.text[start:][-3000:]))
                self.changed.wait(1.0)

    def send(self, data):
        self.connection.sendall(data)


class Machine(object):
    """One emulated box: its qemu, sockets and archive server. start() boots
    it; kill() cuts its power; stop() ends everything it started. `root`
    is the root's state at the start-up scripts of the next start (ro, rw);
    with `flash`, the kernel's module folder is on UBIFS."""

    def __init__(self, arch, work, disk=None, stick=None, archive=None, root="ro", flash=False):
        self.arch = arch
        self.folder = os.path.join(ROOT, "build", "box", arch)
        self.work = work
        self.disk = disk or os.path.join(self.folder, "disk.img")
        self.stick = stick or os.path.join(self.folder, "stick.img")
        self.archive = archive or os.path.join(self.folder, "archive")
        self.server = ArchiveServer(self.archive, port=0, tls=facts(arch)["tls"]).start()
        self.port = self.server.httpd.server_address[1]
        self.root = root
        self.flash = flash
        self.qemu = None
        self.console = self.control = None
        self.boots = 0
        # start, kill and the reboot's new start, one at a time.
        self.lock = threading.RLock()

    def start(self):
        with self.lock:
            self.console = self.control = None
            self.launch()
            self.start_watching()
        self.commands = 0
        return self

    def launch(self):
        """Starts qemu; its sockets are new streams, or, after the guest's
        reboot, go on in the streams of the boot before."""
        listeners = []
        for name in ("console", "control"):
            path = os.path.join(self.work, "%s-%d.sock" % (name, self.boots))
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            listener.listen(1)
            listeners.append((path, listener))
        log = open(os.path.join(self.work, "console.log"), "a")
        # qemu ends at the guest's reboot, which boots a qemu of its own
        # again (watch): its reset in place at times never came back.
        command = qemu_command(self.arch, self.folder, self.disk, self.stick, self.port,
                               [path for path, _ in listeners], self.root, self.flash) + ["-no-reboot"]
        # None of our descriptors: an inherited listening socket would keep
        # the archive's port taken after its server stopped.
        self.qemu = subprocess.Popen(command, preexec_fn=own_group_dying_with_parent, stdin=open(os.devnull),
                                     stdout=log, stderr=log, close_fds=True)
        connections = []
        for path, listener in listeners:
            listener.settimeout(30)
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                raise AssertionError("qemu did not start (%s); its output is in %s" % (" ".join(command), log.name))
            listener.close()
            os.remove(path)
            connections.append(connection)
        if self.console is None:
            self.console = Stream(connections[0], log, lasting=True)
            self.control = Stream(connections[1], lasting=True)
        else:
            self.console.attach(connections[0])
            self.control.attach(connections[1])
        self.boots += 1

    def start_watching(self):
        watcher = threading.Thread(target=self.watch, args=(self.qemu,))
        watcher.daemon = True
        watcher.start()

    def watch(self, qemu):
        """When `qemu` ends by the guest's reboot, boots the box again and
        watches that qemu (this thread is its parent, whose end kills it);
        when it ends otherwise, the box has gone: its streams close. Nothing
        once the power was cut (kill)."""
        console = self.console
        while True:
            qemu.wait()
            console.thread.join()
            with self.lock:
                if qemu is not self.qemu:
                    return
                if self.console.text.rstrip("\n").endswith("reboot: Restarting system"):
                    try:
                        self.launch()
                        qemu = self.qemu
                        continue
                    except AssertionError as error:
                        self.console.text += "\nvm: the box did not start again: %s\n" % error
                self.qemu = None
                self.console.close()
                self.control.close()
                return

    def kill(self):
        """The power cut: qemu dies at once, what the guest had not written is lost."""
        with self.lock:
            qemu, self.qemu = self.qemu, None
            if qemu is not None:
                if qemu.poll() is None:
                    os.killpg(qemu.pid, signal.SIGKILL)
                qemu.wait()
                self.console.close()
                self.control.close()

    def stop(self):
        self.kill()
        self.server.stop()

    def serve(self, tls):
        """The archive served from now on with the certificate and key `tls`."""
        self.server.stop()
        self.server = ArchiveServer(self.archive, port=self.port, tls=tls).start()

    # The console.
    def wait_console(self, pattern, what=None, start=0, patience=PATIENCE):
        regex = re.compile(pattern, re.M)
        return self.console.wait(regex.search, what or repr(pattern), start, patience)

    def run(self, command, patience=PATIENCE):
        """Runs a shell command on the box's console; returns (status, output)."""
        self.commands += 1
        marker = "@%d@" % self.commands
        # The marker is split in what is typed, so that the echo never matches it.
        typed = "%s; echo '%s'\"$?\"'%s'" % (command, marker[:2], marker[2:])
        start = len(self.console.text)
        self.console.send(typed + "\n")
        found = self.wait_console(re.escape(marker[:2]) + r"(\d+)" + re.escape(marker[2:]), command, start, patience)
        output = self.console.text[start:start + found.start()]
        return int(found.group(1)), output[echo_end(output, typed):].strip("\n")

    def check(self, command, patience=PATIENCE):
        status, output = self.run(command, patience)
        if status != 0:
            raise AssertionError("on the box: %s ended with %d:\n%s" % (command, status, output))
        return output

    # The screens.
    def wait_screen(self, *texts, **options):
        """Waits until the newest frame of the screen shows every text; returns it as one text."""
        boot_id = options.get("boot_id")

        def shown(text):
            frame = newest_frame(text)
            if frame is None or boot_id not in (None, frame["boot_id"]):
                return None
            screen = screen_text(frame)
            return screen if all(t in screen for t in texts) else None

        try:
            return self.control.wait(shown, "a screen with %r" % (texts,), options.get("start", 0))
        except AssertionError as error:
            raise AssertionError("%s\n--- the newest screen:\n%s" % (str(error).split("\n--- ")[0], self.screen()))

    def screen(self):
        frame = newest_frame(self.control.text)
        return screen_text(frame) if frame else u""

    def keys(self, *keys):
        """Keys of the remote control, sent at once (two quick presses stay quick)."""
        self.control.send("".join(key + "\n" for key in keys))


def console(arch):
    """The box booted with its console on this terminal."""
    folder = os.path.join(ROOT, "build", "box", arch)
    work = tempfile.mkdtemp(prefix="by-hand-", dir=folder)
    disk = os.path.join(work, "disk.img")
    shutil.copy(os.path.join(folder, "disk.img"), disk)
    screen = os.path.join(work, "screen.sock")
    server = ArchiveServer(os.path.join(folder, "archive"), port=0, tls=facts(arch)["tls"]).start()
    try:
        sys.stderr.write("box: the archive on 127.0.0.1:%d; a copy of the disk in %s\n"
                         "box: the GUI's screen and keys: /usr/bin/python2.7 box/vm.py --screen %s\n"
                         "box: Ctrl-A X ends qemu\n" % (server.httpd.server_address[1], work, screen))
        return subprocess.call(qemu_command(arch, folder, disk, os.path.join(folder, "stick.img"),
                                            server.httpd.server_address[1], screen), preexec_fn=die_with_parent)
    finally:
        server.stop()
        shutil.rmtree(work)


def show_screen(path):
    """The GUI's frames drawn in this terminal, its keys sent to the box."""
    import select
    sys.path.insert(0, os.path.join(ROOT, "terminal_host"))
    from terminal import Terminal

    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    pending = ""
    with Terminal() as terminal:
        shown = [([(u" waiting for the box's GUI ...", "bar")], "bar")]
        terminal.draw(shown)
        while True:
            ready = select.select([connection, terminal.fd], [], [], terminal.key_wait())[0]
            keys = terminal.read_keys() if terminal.fd in ready else terminal.expired_keys()
            if "repaint" in keys:
                terminal.repaint()
                terminal.draw(shown)
            connection.sendall("".join(key + "\n" for key in keys if key != "repaint"))
            if connection in ready:
                data = connection.recv(65536)
                if not data:
                    return 0
                pending += data
                frames = pending.split("\n")
                pending = frames.pop()
                for frame in frames[-1:]:
                    shown = [([tuple(span) for span in spans], fill) for spans, fill in json.loads(frame)["rows"]]
                    terminal.draw(shown)


if __name__ == "__main__":
    try:
        sys.exit(show_screen(sys.argv[2]) if sys.argv[1] == "--screen" else console(sys.argv[1]))
    except KeyboardInterrupt:
        sys.exit(130)
