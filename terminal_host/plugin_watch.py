"""What the plug-in did, told in the log in words the user knows: each
install (package, target, how long it took, how it ended, the reason of a
refusal), each file the browser refused and why, and the texts each
screen showed; and on the screen, the install that holds the host."""
import time

import demo_fixtures
import screen_view
from Screens.MessageBox import MessageBox
from demo_texts import decimal, say
from standin import activity
from text_cells import unicode_text

INSTALL_METHOD = "installDriver"
# How the plug-in tells the reason of a refused package on standard error.
REFUSAL = "DriverManager: "
BROWSER = "DriverManagerFile"


class PluginWatch(object):
    def __init__(self, log, session, model, interruption):
        """`interruption()` tells what stops the demo (Ctrl-C, a hang-up), or None."""
        self.log = log
        self.session = session
        self.model = model
        self.interruption = interruption
        self.install = None
        self.reasons = []
        self.shown = None
        # Called as an install starts, before it holds the host.
        self.on_install = lambda: None
        activity.listeners.append(self.tell)
        log.watchers.append(self.heard)

    def close(self):
        activity.listeners.remove(self.tell)
        self.log.watchers.remove(self.heard)

    def heard(self, tag, text):
        if self.install is not None and tag == "output" and text.startswith(REFUSAL):
            self.reasons.append(text[len(REFUSAL):])

    def tell(self, kind, details):
        screen = details.get("screen")
        if not isinstance(screen, MessageBox):
            return
        if kind == "screen closed":
            callback = self.session.callbacks.get(id(screen))
            if getattr(callback, "__name__", None) == INSTALL_METHOD and details["value"] is True:
                main = callback.im_self
                self.install = (time.time(), main.driver, main.driverdir)
                self.reasons = []
                self.on_install()
        elif kind == "screen opened" and self.install is not None:
            started, package, target = self.install
            self.install = None
            result = "installed" if screen.isQuestion() else "failed"
            if self.reasons:
                result += ", refused: " + "; ".join(self.reasons)
            # A signal that came during the install has its handler run before the plug-in's next step.
            interruption = self.interruption()
            if interruption is not None:
                # tar's list above is what it unpacked into the staging folder, which is no part of the target.
                result = "interrupted by %s; the plug-in says: %s; %s now holds %s" % (
                    interruption, result, target, demo_fixtures.holdings(target))
            self.log.line("demo", "install of %s into %s took %.2f s: %s" % (package, target, time.time() - started,
                                                                            result))

    def install_line(self):
        """The line on the install that runs, or None."""
        if self.install is None:
            return None
        started, package, target = self.install
        return say(u"installing for {seconds} s, no key counts meanwhile: {package} into {target}",
                   seconds=decimal(time.time() - started), package=unicode_text(package),
                   target=unicode_text(target))

    def press(self, key, after):
        """Presses `key`, which came after the loop's mark `after`; when the
        browser stays open on OK or green, though it was no step into a
        folder, the refusal and its reason go to the log."""
        screen = self.session.current_dialog
        if type(screen).__name__ != BROWSER or key not in ("ok", "green"):
            self.session.press(key, after)
            return
        files = screen["filelist"]
        entry, folder = files.getSelection(), files.getCurrentDirectory()
        into_folder = key == "ok" and files.canDescent()
        delivered = self.session.press(key, after)
        if not delivered or into_folder or self.session.current_dialog is not screen or entry is None:
            return
        name, is_folder = entry
        path = name if is_folder or name is None else folder.rstrip("/") + "/" + name
        reason = "a folder is no package" if is_folder else demo_fixtures.why_refused(name, self.model)
        self.log.line("demo", "the browser refused %s: %s; its status line says: %s" % (
            path, reason, screen["driverfile"].getText()))

    def look(self):
        """Logs the texts of the screen on top when they have changed."""
        shown = screen_view.shown_texts(self.session)
        if shown is not None and shown != self.shown:
            self.log.line("shown", shown)
        self.shown = shown
