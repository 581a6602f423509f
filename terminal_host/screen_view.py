"""Draws the stand-in host's screens as lines of text: a heading, the screen
on top with its title, list, status line and key labels, a message box over
it, and a help line that says what each key does on the screen shown, as
its key maps have it. Small terminals keep what matters: the selected entry
stays in view, texts are cut with an ellipsis, a list longer than the
window says how much lies above and below; a message box is whole or not
shown at all, and a terminal too small for the screen or the box gets a
note.

A line is (spans, fill): spans of (unicode text, style) and the style of
the rest of the row: "" (plain), "bar", "chosen" or a colour key's colour,
which the terminal draws as it can."""
import os
import textwrap

from Components.FileList import PARENT, FileList
from Components.Label import Label
from Components.MenuList import MenuList
from Components.Sources.List import List
from Components.Sources.StaticText import StaticText
from Screens.MessageBox import MessageBox
from demo_texts import say
from standin.session import binding
from text_cells import ELLIPSES, fit, fit_spans, unicode_text, width

# The panel's pictures as glyphs: (in a Unicode terminal, in an ASCII one).
GLYPHS = {
    "services": (u"\u2699", u"#"),          # gear: the local device entry
    "restoresettings": (u"\u21e9", u"v"),   # arrow down: the download entry
    "sockets": (u"\u25aa", u"*"),           # small square: a package
    "ntptime": (u"\u25f7", u"~"),           # clock: something runs
}
OTHER_GLYPH = (u"\u25ab", u"o")
# More of the list above, below: (in a Unicode terminal, in an ASCII one).
MORE = {"above": (u"\u2191", u"^"), "below": (u"\u2193", u"v")}
BLANK = ([], "")
# The keys the help line names, in its order: (label, the host's key that
# stands for the label's keys; its pair does the same the other way).
HELP_KEYS = [(u"Enter", "ok"), (u"Esc", "exit"), (u"r", "red"), (u"g", "green"), (u"y", "yellow"),
             (u"b", "blue"), (u"\u2191\u2193", "up"), (u"\u2190\u2192 PgUp PgDn", "left")]
KEY_STYLES = {u"r": "red", u"g": "green", u"y": "yellow", u"b": "blue"}
# What the method a key fires does: by (screen, method), else by method;
# None where it does nothing. Message boxes are "question" or "message";
# "list" is a list element's own move.
DOES = {
    ("DriverManager", "runMenuEntry"): u"open",
    ("DriverManager", "keyCancel"): u"close",
    ("DriverManagerDownload", "keyOk"): u"download",
    ("DriverManagerDownload", "keyCancel"): u"back",
    ("DriverManagerFile", "ok"): u"open or take",
    ("DriverManagerFile", "green"): u"take",
    ("DriverManagerFile", "cancel"): u"back",
    ("question", "ok"): u"answer",
    ("question", "cancel"): u"answer no",
    ("question", "up"): u"choose",
    ("message", "ok"): u"close", ("message", "cancel"): u"close",
    # Bound, but it does nothing there.
    ("message", "up"): None,
    "up": u"move", "left": u"page", ("list", "up"): u"move", ("list", "pageUp"): u"page",
}
# The switch to the beta folder takes two presses.
BETA_SWITCH = "keyEasteregg"
DOWNLOAD_SCREEN = "DriverManagerDownload"
SEPARATOR = u"  "
# Smaller terminals get a note instead of the screen: the size at which
# every message box of the plug-in is whole, in each of its languages and
# with the longest path of the demo's box.
MINIMUM_SIZE = (40, 14)
# The heading and the line on what runs above the screens, the help line below.
ROWS_AROUND = 3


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


def list_element(screen):
    return _element(screen, (List, FileList, MenuList), ("menu", "downloadmenu", "filelist"))


def _entries(element, unicode_terminal):
    """(first line, second line or None) for each entry of a list element."""
    if isinstance(element, FileList):
        return [(say(u"<Parent directory>") if text == PARENT else unicode_text(text), None)
                for _, _, text in element.list]
    if isinstance(element, MenuList):
        return [(unicode_text(entry[0]), None) for entry in element.list]
    rows = []
    for row in element.list:
        fields = tuple(row) + (None,) * 4
        second = unicode_text(fields[2])
        rows.append((glyph(fields[3], unicode_terminal) + unicode_text(fields[1]),
                     u"    " + second if second else None))
    return rows


def _spread(spans, right, fill, columns, ellipsis):
    """A line of `spans` with the text `right` at its right end; the left
    part is cut first."""
    if not right:
        return (spans, fill)
    room = max(0, columns - width(right) - 1)
    return (fit_spans(spans, fill, room, ellipsis) + [(u" " + right, fill)], fill)


def _list_lines(element, room, columns, unicode_terminal):
    """At most `room` lines of the list, scrolled so that the selected entry
    is in view (its first line always, its second where there is room),
    with the number of entries out of view above and below at the edge."""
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
    shown = lines[start:start + room]
    visible = set(index for index, _, _ in shown)
    # As a skin does: the list pages by the entries it shows.
    element.page_size = max(1, len(visible))
    above = len(set(index for index, _, _ in lines[:start]) - visible)
    below = len(set(index for index, _, _ in lines[start + room:]) - visible)
    ellipsis = ELLIPSES[unicode_terminal]
    result = []
    for number, (_, text, selected) in enumerate(shown):
        style = "chosen" if selected else ""
        right = u""
        if number == 0 and above:
            right = u"%s%d" % (MORE["above"][0 if unicode_terminal else 1], above)
        elif number == len(shown) - 1 and below:
            right = u"%s%d" % (MORE["below"][0 if unicode_terminal else 1], below)
        result.append(_spread([(text, style)], right, style, columns, ellipsis))
    return result


def _key_labels(screen, top):
    """The labels of the screen's colour keys that do something on the
    dialog on top: none under a message box, no green one while green does
    nothing."""
    spans = []
    for key, name, host_key in ((u"r", "key_red", "red"), (u"g", "key_green", "green")):
        if isinstance(screen.get(name), StaticText) and _does(top, host_key) is not None:
            if spans:
                spans.append((u"   ", ""))
            spans += [(u"[%s]" % key, KEY_STYLES[key]), (u" " + unicode_text(screen[name].getText()), "")]
    return spans


def _title(screen):
    title = screen.get("title").getText() if isinstance(screen.get("title"), StaticText) else screen.title
    return unicode_text(title)


def _screen_lines(screen, top, columns, height, unicode_terminal):
    status = _element(screen, Label, ("status", "driverfile"))
    element = list_element(screen)
    # The browser says which folder it shows.
    folder = unicode_text(element.getCurrentDirectory()) if isinstance(element, FileList) else u""
    head = [_spread([(u" " + _title(screen), "bar")], folder, "bar", columns, ELLIPSES[unicode_terminal])]
    foot = [([(u" " + unicode_text(status.getText()), "")] if status else [], ""),
            ([(u" ", "")] + _key_labels(screen, top), "")]
    # Blank lines between the parts only where they leave a list of three.
    gaps = height - len(head) - len(foot) >= 6
    room = max(1, height - len(head) - len(foot) - (3 if gaps else 0))
    body = _list_lines(element, room, columns, unicode_terminal) if element is not None else []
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


def _answer_spans(box):
    if not box.isQuestion():
        return [(u"> OK", "chosen")]
    yes = box["list"].getCurrent()[1]
    return [((u"> " if yes else u"  ") + say(u"yes"), "chosen" if yes else ""), (u"     ", ""),
            ((u"  " if yes else u"> ") + say(u"no"), "" if yes else "chosen")]


def _box_text_columns(columns):
    """How wide a message box's text is on a terminal of `columns`."""
    return min(columns - 2, 76) - 4


def _box_rows(box, columns):
    """The rows a message box takes whole: its text, the answers, the frame."""
    return len(_wrapped(box.text, _box_text_columns(columns))) + 3


def _box_lines(box, columns, height):
    """The message box on a terminal of `columns` as frame lines: the frame,
    the whole text and the answers, a blank line after the text where
    `height` leaves room for it."""
    text_columns = _box_text_columns(columns)
    inner = text_columns + 4
    texts = _wrapped(box.text, text_columns)
    if _box_rows(box, columns) < height:
        texts.append(u"")
    title = u" %s " % fit(unicode_text(box.title), inner - 6).rstrip()
    top = u"+" + title.center(inner - 2, u"-") + u"+"
    frame = [[(top, "")]] + [[(u"| " + fit(text, text_columns) + u" |", "")] for text in texts]
    frame.append([(u"| ", "")] + fit_spans(_answer_spans(box), "", text_columns) + [(u" |", "")])
    return frame + [[(u"+" + u"-" * (inner - 2) + u"+", "")]]


def _over(body, frame, columns):
    """Puts the frame over the middle of `body`, opaque: its rows, and one
    row above and below where there is room, show nothing of the screen
    behind."""
    top = max(0, (len(body) - len(frame)) // 2)
    left = u" " * max(0, (columns - width(u"".join(t for t, _ in frame[0]))) // 2)
    for row in (top - 1, top + len(frame)):
        if 0 <= row < len(body):
            body[row] = BLANK
    for offset, spans in enumerate(frame[:len(body) - top]):
        body[top + offset] = ([(left, "")] + spans, "")
    return body


def _bound_method(screen, key):
    """The name of the method that `key` fires on `screen`, as the host
    dispatches it; ("list", move) where the list element moves by itself."""
    fired = binding(screen, key)
    return fired if fired is None or isinstance(fired, tuple) else fired.__name__


def _acts(screen, method):
    """Whether the bound `method` does something now: the download
    screen's OK and green nothing on a row without a package (the row that
    says it waits for the list or for the download)."""
    if (type(screen).__name__, method) != (DOWNLOAD_SCREEN, "keyOk"):
        return True
    row = screen["downloadmenu"].getCurrent()
    return bool(row) and row[0] is not None


def _does(screen, key):
    """(label suffix, what it does) for `key` on `screen`, or None."""
    method = _bound_method(screen, key)
    if method is None or not _acts(screen, method):
        return None
    if method == BETA_SWITCH:
        beta = str(getattr(screen, "location", "")).endswith("/beta/")
        return u" y", say(u"normal folder" if beta else u"beta folder")
    kind = type(screen).__name__
    if isinstance(screen, MessageBox):
        kind = "question" if screen.isQuestion() else "message"
    unknown = method[1] if isinstance(method, tuple) else unicode_text(method)
    text = DOES[kind, method] if (kind, method) in DOES else DOES.get(method, unknown)
    return None if text is None else (u"", say(text))


def help_items(screen):
    """(label, text) of each thing a key does on `screen`, keys that do the
    same named together, in the order of HELP_KEYS; then the demo's own keys."""
    items = []
    for label, host_key in HELP_KEYS:
        found = _does(screen, host_key)
        if found is None:
            continue
        suffix, text = found
        label = say(label)
        for item in items:
            if item[1] == text:
                item[0] += u" " + label + suffix
                break
        else:
            items.append([label + suffix, text])
    if list_element(screen) is not None and not isinstance(screen, MessageBox):
        items.append([say(u"Home End"), say(u"first/last")])
    items.append([u"q", say(u"quit")])
    return [tuple(item) for item in items]


def _item_spans(label, text):
    spans = []
    for number, part in enumerate(label.split(u" ")):
        spans += ([(u" ", "bar")] if number else []) + [(part, KEY_STYLES.get(part, "bar"))]
    return spans + [(u" " + text, "bar")]


def help_line(screen, columns):
    """The help line: every item that fits whole, the demo's quit first."""
    items = help_items(screen) if screen is not None else [(u"q", say(u"quit"))]
    kept, used = set(), 1
    for index in [len(items) - 1] + range(len(items) - 1):
        label, text = items[index]
        needed = width(label + u" " + text) + (len(SEPARATOR) if kept else 0)
        if used + needed <= columns:
            kept.add(index)
            used += needed
    spans = [(u" ", "bar")]
    for index in sorted(kept):
        spans += ([(SEPARATOR, "bar")] if len(spans) > 1 else []) + _item_spans(*items[index])
    return (spans, "bar")


def _box_on_top(session):
    top = session.current_dialog
    return top if isinstance(top, MessageBox) else None


def needed_size(session, columns):
    """The smallest size, with at least `columns`, that shows `session`
    with the message box on top whole; never below the minimum."""
    columns = max(columns, MINIMUM_SIZE[0])
    box = _box_on_top(session)
    return columns, max(MINIMUM_SIZE[1], _box_rows(box, columns) + ROWS_AROUND if box is not None else 0)


def too_small(session, columns, height):
    """Whether the terminal is too small to show `session`: a message box
    is shown whole or not at all, so that no key answers a question cut
    short. Below it the demo shows a note, and the keys count for nothing."""
    needed_columns, needed_rows = needed_size(session, columns)
    return columns < needed_columns or height < needed_rows


def _note(session, columns, height):
    text = say(u"The terminal has {columns}x{rows} cells; the demo needs at least {needed}.",
               columns=columns, rows=height, needed=u"%dx%d" % needed_size(session, columns))
    return [([(line, "")], "") for line in _wrapped(text, max(1, columns))][:height]


def activity_line(activity):
    """The second line: what the host runs."""
    return ([(u" " + activity, "")], "")


def render(session, columns, height, heading, activity, unicode_terminal=True):
    """The lines that show `session` on a terminal of columns x height: the
    heading, a line on what the host runs, the screens, the help line."""
    if too_small(session, columns, height):
        return _note(session, columns, height)
    top = [([(u" " + heading, "bar")], "bar"), activity_line(activity)]
    body_height = height - ROWS_AROUND
    boxes = [s for s in session.dialog_stack if isinstance(s, MessageBox)]
    screens = [s for s in session.dialog_stack if not isinstance(s, MessageBox)]
    body = _screen_lines(screens[-1], session.current_dialog, columns, body_height, unicode_terminal) if screens else []
    body = (body + [BLANK] * body_height)[:body_height]
    if boxes and session.dialog_stack[-1] is boxes[-1]:
        body = _over(body, _box_lines(boxes[-1], columns, body_height), columns)
    return top + body + [help_line(session.current_dialog, columns)]


def shown_texts(session):
    """The texts of the screen on top that the user reads (its title, status
    line and key labels), for the log."""
    screens = [s for s in session.dialog_stack if not isinstance(s, MessageBox)]
    # Before its layout a screen shows what it was built with, not yet what it is for.
    if not screens or not getattr(screens[-1], "laid_out", True):
        return None
    screen = screens[-1]
    status = _element(screen, Label, ("status", "driverfile"))
    parts = [(u"title", _title(screen)), (u"status line", unicode_text(status.getText()) if status else u""),
             (u"key labels", u"".join(text for text, _ in _key_labels(screen, screen)))]
    return u"; ".join(u"%s: %s" % part for part in parts if part[1])
