"""Draws the stand-in host's screens as lines of text: the screen on top
with its title, list, status line and key labels, a message box over it,
and a help line."""
import os

from Components.FileList import FileList
from Components.Label import Label
from Components.MenuList import MenuList
from Components.Sources.List import List
from Components.Sources.StaticText import StaticText
from Screens.MessageBox import MessageBox

HELP = "arrows move  Enter OK  Esc/Bksp exit  r g y b colours (y y: beta)  PgUp PgDn"


def _text(value):
    return value if isinstance(value, str) else ("" if value is None else str(value))


def _element(screen, kind, preferred=()):
    for name in preferred:
        if isinstance(screen.get(name), kind):
            return screen[name]
    for name in sorted(screen):
        if isinstance(screen[name], kind):
            return screen[name]
    return None


def _icon(picture):
    path = getattr(picture, "path", None)
    return "[%s] " % os.path.splitext(os.path.basename(path))[0] if path else ""


def _entries(element):
    """(first line, second line or None) for each entry of a list element."""
    if isinstance(element, FileList):
        return [(text, None) for _, _, text in element.list]
    if isinstance(element, MenuList):
        return [(_text(entry[0]), None) for entry in element.list]
    rows = []
    for row in element.list:
        fields = tuple(row) + (None,) * 4
        rows.append((_icon(fields[3]) + _text(fields[1]), "      " + _text(fields[2]) if fields[2] else None))
    return rows


def _list_lines(element, height):
    lines = []
    for index, (first, second) in enumerate(_entries(element)):
        selected = index == element.index
        lines.append((index, ("> " if selected else "  ") + first, selected))
        if second:
            lines.append((index, "  " + second, selected))
    # Scroll so that the selected entry stays in view.
    chosen = [i for i, line in enumerate(lines) if line[0] == element.index]
    start = max(0, chosen[-1] - height + 1) if chosen else 0
    return [(text, selected) for _, text, selected in lines[start:start + height]]


def _screen_lines(screen, height):
    title = screen.get("title").getText() if isinstance(screen.get("title"), StaticText) else screen.title
    lines = [(" " + _text(title), True), ("", False)]
    status = _element(screen, Label, ("status", "driverfile"))
    keys = "   ".join("[%s] %s" % (key, screen[name].getText()) for key, name in (("r", "key_red"), ("g", "key_green"))
                      if isinstance(screen.get(name), StaticText))
    element = _element(screen, (List, FileList, MenuList), ("menu", "downloadmenu", "filelist"))
    room = height - len(lines) - 4
    if element is not None:
        body = _list_lines(element, room)
        lines += body + [("", False)] * (room - len(body))
    lines += [("", False), (" " + _text(status.getText()) if status else "", False), ("", False), (" " + keys, False)]
    return lines


def _box_lines(box, width):
    inner = min(width - 4, 76)
    texts = []
    for paragraph in _text(box.text).split("\n"):
        while len(paragraph) > inner - 4:
            texts.append(paragraph[:inner - 4])
            paragraph = paragraph[inner - 4:]
        texts.append(paragraph)
    if box.isQuestion():
        answer = box["list"].getCurrent()[1]
        texts += ["", "%s yes     %s no" % (">" if answer else " ", " " if answer else ">")]
    else:
        texts += ["", "> OK"]
    title = " %s " % _text(box.title)
    frame = ["+" + title.center(inner - 2, "-") + "+"]
    frame += ["| " + text.ljust(inner - 4) + " |" for text in texts]
    frame.append("+" + "-" * (inner - 2) + "+")
    return frame


def render(session, width, height, heading):
    """The lines that show `session` on a terminal of width x height."""
    boxes = [s for s in session.dialog_stack if isinstance(s, MessageBox)]
    screens = [s for s in session.dialog_stack if not isinstance(s, MessageBox)]
    lines = [(heading, True)]
    body_height = height - 3
    body = _screen_lines(screens[-1], body_height) if screens else []
    body += [("", False)] * (body_height - len(body))
    if boxes and session.dialog_stack[-1] is boxes[-1]:
        frame = _box_lines(boxes[-1], width)
        top = max(1, (body_height - len(frame)) // 2)
        left = (width - len(frame[0])) // 2
        for offset, text in enumerate(frame[:body_height - top]):
            base = body[top + offset][0].ljust(width)
            body[top + offset] = (base[:left] + text + base[left + len(text):], False)
    return lines + body[:body_height] + [("", False), (" " + HELP, True)]
