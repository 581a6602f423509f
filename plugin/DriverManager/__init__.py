# The DriverManager plug-in package. The module imports `_` from here: every
# text it shows passes through it.
import gettext
import os

DOMAIN = "DriverManager"
LOCALE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locale")


# The variables gettext takes the language from; a catalogue is looked up
# once for each setting of them, not for every text.
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
_translations = {}


def _(text):
    """`text` in the user's language as gettext picks it when the text is
    shown (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), as a UTF-8 byte string
    like the box's other texts; `text` itself without a catalogue for it."""
    language = tuple(os.environ.get(name) for name in LANGUAGE_VARIABLES)
    translation = _translations.get(language)
    if translation is None:
        translation = _translations[language] = gettext.translation(DOMAIN, LOCALE_DIR, fallback=True)
    return translation.gettext(text)
