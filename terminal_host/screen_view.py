"""Draws the stand-in host's screens as lines of text: a heading, the screen
on top with its title, list, status line and key labels, a message box over
it, and a help line. Small terminals keep what matters: the selected entry
and the answers of a question stay in view, texts are cut with an ellipsis."""
import os
import textwrap

from Components.FileList import FileList
from Components.Label import Label
from Components.MenuList import MenuList
from Components.Sources.List import List
from Components.Sources.StaticText import StaticText
from Screens.MessageBox import MessageBox
from terminal import ELLIPSES, fit, unicode_text, width

HELP = u"arrows  Enter OK  Esc back  r g y b colours (y y: beta)  PgUp/PgDn  Ctrl-C quit"
# The panel's pictures as glyphs: (in a Unicode terminal, in an ASCII one).
GLYPHS = {
    "services": (u"\u2699", u"#"),          # gear: the local device entry
    "restoresettings": (u"\u21e9", u"v"),   # arrow down: the download entry
    "sockets": (u"\u25aa", u"*"),           # small square: a package
    "ntptime": (u"\u25f7", u"~"),           # clock: something runs
}
OTHER_GLYPH = (u"\u25ab", u"o")
BLANK = (u"", False)


def glyph(picture, unicode_terminal):
    path = getattr(picture, "path", None)
    if not path:
        return u""
    name = os.path.splitext(os.path.basename(path))[0]
    return GLYPHS.get(name, OTHER_GLYPH)[0 if unicode_terminal else 1] + u" "


def _element(screen, kind, preferred=()):
    for name in preferred:
        if isinstance(screen.get(name), kind):
            return screen[name]
    for name in sorted(screen):
        if isinstance(screen[name], kind):
            return screen[name]
    return None


def _entries(element, unicode_terminal):
    """(first line, second line or None) for each entry of a list element."""
    if isinstance(element, FileList):
        return [(unicode_text(text), None) for _, _, text in element.list]
    if isinstance(element, MenuList):
        return [(unicode_text(entry[0]), None) for entry in element.list]
    rows = []
    for row in element.list:
        fields = tuple(row) + (None,) * 4
        second = unicode_text(fields[2])
        rows.append((glyph(fields[3], unicode_terminal) + unicode_text(fields[1]),
                     u"    " + second if second else None))
    return rows


def _list_lines(element, room, unicode_terminal):
    """At most `room` lines of the list, scrolled so that the selected entry
    is in view: its first line always, its second where there is room."""
    lines = []
    for index, (first, second) in enumerate(_entries(element, unicode_terminal)):
        selected = index == element.index
        lines.append((index, (u"> " if selected else u"  ") + first, selected))
        if second:
            lines.append((index, u"  " + second, selected))
    chosen = [i for i, line in enumerate(lines) if line[0] == element.index]
    start = 0
    if chosen:
        start = max(0, chosen[-1] - room + 1)
        start = min(start, chosen[0])
    return [(text, selected) for _, text, selected in lines[start:start + room]]


def _screen_lines(screen, height, unicode_terminal):
    title = screen.get("title").getText() if isinstance(screen.get("title"), StaticText) else screen.title
    status = _element(screen, Label, ("status", "driverfile"))
    keys = u"   ".join(u"[%s] %s" % (key, unicode_text(screen[name].getText()))
                       for key, name in (("r", "key_red"), ("g", "key_green"))
                       if isinstance(screen.get(name), StaticText))
    head = [(u" " + unicode_text(title), True)]
    foot = [(u" " + unicode_text(status.getText()) if status else u"", False), (u" " + keys, False)]
    # Blank lines between the parts only where they leave a list of three.
    gaps = height - len(head) - len(foot) >= 6
    room = max(1, height - len(head) - len(foot) - (3 if gaps else 0))
    element = _element(screen, (List, FileList, MenuList), ("menu", "downloadmenu", "filelist"))
    body = _list_lines(element, room, unicode_terminal) if element is not None else []
    body += [BLANK] * (room - len(body))
    if gaps:
        return head + [BLANK] + body + [BLANK] + foot[:1] + [BLANK] + foot[1:]
    # A very small terminal loses the key labels first, then the status line.
    return (head + body + foot)[:max(height, len(head) + 1)]


def _wrapped(text, columns):
    lines = []
    for paragraph in unicode_text(text).split(u"\n"):
        lines += textwrap.wrap(paragraph, columns) or [u""]
    return lines


def _box_lines(box, columns, height, ellipsis):
    """The message box as frame lines, at most `height` of them: the frame
    and the answers always, as much of the text as fits, cut with an
    ellipsis where it does not."""
    inner = min(columns, 76)
    text_columns = inner - 4
    if box.isQuestion():
        answer = box["list"].getCurrent()[1]
        answers = u"%s yes     %s no" % (u">" if answer else u" ", u" " if answer else u">")
    else:
        answers = u"> OK"
    texts = _wrapped(box.text, text_columns)
    room = max(0, height - 3)
    if len(texts) + 1 <= room:
        texts.append(u"")
    elif len(texts) > room:
        texts = texts[:room]
        if texts:
            texts[-1] = fit(texts[-1].rstrip() + ellipsis, text_columns, ellipsis).rstrip()
    title = u" %s " % fit(unicode_text(box.title), inner - 6).rstrip()
    top = u"+" + title.center(inner - 2, u"-") + u"+"
    frame = [top] + [u"| " + fit(text, text_columns) + u" |" for text in texts + [answers]]
    return frame + [u"+" + u"-" * (inner - 2) + u"+"]


def _over(body, frame, columns):
    """Puts the frame over the middle of `body`, opaque: its rows, and one
    row above and below where there is room, show nothing of the screen
    behind."""
    top = max(0, (len(body) - len(frame)) // 2)
    left = u" " * max(0, (columns - width(frame[0])) // 2)
    for row in (top - 1, top + len(frame)):
        if 0 <= row < len(body):
            body[row] = BLANK
    for offset, text in enumerate(frame[:len(body) - top]):
        body[top + offset] = (left + text, False)
    return body


def render(session, columns, height, heading, activity, unicode_terminal=True):
    """The lines (unicode text, reverse video) that show `session` on a
    terminal of columns x height: the heading, a line on what the host
    runs, the screens, the help line."""
    top = [(u" " + heading, True), (u" " + activity, False)]
    body_height = max(1, height - len(top) - 1)
    boxes = [s for s in session.dialog_stack if isinstance(s, MessageBox)]
    screens = [s for s in session.dialog_stack if not isinstance(s, MessageBox)]
    body = _screen_lines(screens[-1], body_height, unicode_terminal) if screens else []
    body = (body + [BLANK] * body_height)[:body_height]
    if boxes and session.dialog_stack[-1] is boxes[-1]:
        body = _over(body, _box_lines(boxes[-1], columns - 2, body_height, ELLIPSES[unicode_terminal]), columns)
    return top + body + [(u" " + HELP, True)]
