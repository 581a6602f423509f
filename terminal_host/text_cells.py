"""Text as a terminal shows it: the host's bytes as unicode, the cells each
letter takes, texts cut to a width with an ellipsis, and the letters a
terminal's encoding lacks spelt in ASCII. Nothing here draws: the screens'
layout and the emulated box's frames use it as the demo's terminal does."""
import codecs
import unicodedata

# The end of a text cut to fit: in a Unicode terminal, in any other.
ELLIPSES = {True: u"\u2026", False: u"..."}
# What a text becomes in a terminal that cannot show it (German letters,
# the help line's arrows); other letters lose their accents.
TRANSLITERATIONS = {u"\xe4": u"ae", u"\xf6": u"oe", u"\xfc": u"ue", u"\xc4": u"Ae", u"\xd6": u"Oe",
                    u"\xdc": u"Ue", u"\xdf": u"ss", u"\u2026": u"...", u"\u2013": u"-", u"\u2014": u"-",
                    u"\u2191": u"^", u"\u2193": u"v", u"\u2190": u"<", u"\u2192": u">"}


def _transliterate(error):
    """Codec error handler: the characters the encoding lacks, spelt in ASCII."""
    spelt = []
    for char in error.object[error.start:error.end]:
        plain = u"".join(c for c in unicodedata.normalize("NFKD", char) if not unicodedata.combining(c))
        spelt.append(TRANSLITERATIONS.get(char) or (plain if plain and plain != char else u"?"))
    return u"".join(spelt), error.end


codecs.register_error("demo-transliterate", _transliterate)


def encode(text, encoding):
    """`text` in `encoding`; what it cannot hold is transliterated."""
    return text.encode(encoding, "demo-transliterate")


def unicode_text(value):
    """Any text of the host (bytes in UTF-8, or None) as unicode."""
    if value is None:
        return u""
    if isinstance(value, unicode):
        return value
    return str(value).decode("utf-8", "replace")


def cells(char):
    if unicodedata.combining(char):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def width(text):
    return sum(cells(c) for c in text)


def fit(text, columns, ellipsis=ELLIPSES[True]):
    """`text` cut to `columns` cells, ending in an ellipsis where it was cut,
    and padded with blanks to exactly that width."""
    if width(text) <= columns:
        return text + u" " * (columns - width(text))
    kept, used = [], width(ellipsis)
    for char in text:
        if used + cells(char) > columns:
            break
        kept.append(char)
        used += cells(char)
    return u"".join(kept) + ellipsis + u" " * (columns - used)


def fit_spans(spans, fill, columns, ellipsis=ELLIPSES[True]):
    """The spans (text, style) of one line cut to `columns` cells as `fit`
    cuts a text, the rest of the line blank in the style `fill`."""
    text = u"".join(t for t, _ in spans)
    if width(text) > columns:
        cut = fit(text, columns, ellipsis).rstrip(u" ")
        kept, left = [], len(cut) - len(ellipsis)
        for part, style in spans:
            kept.append((part[:max(0, left)], style))
            left -= len(part)
        last_style = next((s for t, s in reversed(kept) if t), fill)
        spans = [(t, s) for t, s in kept if t] + [(ellipsis, last_style)]
    used = width(u"".join(t for t, _ in spans))
    return spans + ([(u" " * (columns - used), fill)] if used < columns else [])
