# The DriverManager plug-in package. The module imports `_` from here: every
# text it shows passes through it.
import gettext
import os

DOMAIN = "DriverManager"
LOCALE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locale")


def _(text):
    """`text` in the user's language as gettext picks it when the text is
    shown (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), as a UTF-8 byte string
    like the box's other texts; `text` itself without a catalogue for it."""
    return gettext.translation(DOMAIN, LOCALE_DIR, fallback=True).gettext(text)
