# The DriverManager plug-in package. The module imports `_` from here: every
# text it shows passes through it.
import gettext
import os

DOMAIN = "DriverManager"
LOCALE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locale")

# Without a catalogue for the user's language the texts stay as they are.
_translation = gettext.translation(DOMAIN, LOCALE_DIR, fallback=True)


def _(text):
    return _translation.gettext(text)
