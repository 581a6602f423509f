"""The demo's own texts in the user's language: the heading, the line on
what runs, the help line, what the stand-in host draws itself (the answers
of a question, the browser's parent entry), the notes and the report at
the end. The plug-in's texts come from its own catalogue; these are kept
apart in a table, as they belong to the demo and its stand-in host, run
from the checkout without a build step, and are few. The log stays in
English, for whoever reads it later."""
import locale
import re

# English text (a format with named fields) -> German.
GERMAN = {
    u"DriverManager demo  log: {log}  box {model}, kernel {kernel}":
        u"DriverManager-Vorf\xfchrung  Protokoll: {log}  Box {model}, Kernel {kernel}",
    u"no command has run yet": u"noch kein Befehl gelaufen",
    u"running {seconds} s: {what}": u"l\xe4uft seit {seconds} s: {what}",
    u"{percent}% of {total} ({received}){rate}{left}: {what}": u"{percent} % von {total} ({received}){rate}{left}: {what}",
    u"{received} so far, length unknown{rate}: {what}": u"{received} bisher, L\xe4nge unbekannt{rate}: {what}",
    u", {rate}/s": u", {rate}/s",
    u", {left} left": u", noch {left}",
    u"{seconds} s": u"{seconds} s",
    u"{minutes} min {seconds} s": u"{minutes} min {seconds} s",
    u"ended with exit status {status} after {seconds} s{received}: {what}":
        u"beendet mit Status {status} nach {seconds} s{received}: {what}",
    u"stopped after {seconds} s{received}: {what}": u"abgebrochen nach {seconds} s{received}: {what}",
    u", {received}": u", {received}",
    u"wget into {file}": u"wget nach {file}",
    u"installing for {seconds} s, no key counts meanwhile: {package} into {target}":
        u"Installation seit {seconds} s, keine Taste z\xe4hlt solange: {package} nach {target}",
    # The help line: what a key does on the screen shown.
    u"open": u"\xf6ffnen",
    u"open or take": u"\xf6ffnen/nehmen",
    u"take": u"nehmen",
    u"back": u"zur\xfcck",
    u"download": u"laden",
    u"beta folder": u"Beta-Ordner",
    u"normal folder": u"normaler Ordner",
    u"move": u"bewegen",
    u"page": u"bl\xe4ttern",
    u"first/last": u"Anfang/Ende",
    u"choose": u"w\xe4hlen",
    u"answer": u"antworten",
    u"answer no": u"mit Nein antworten",
    u"close": u"schlie\xdfen",
    u"quit": u"beenden",
    u"Home End": u"Pos1 Ende",
    u"\u2190\u2192 PgUp PgDn": u"\u2190\u2192 Bild\u2191 Bild\u2193",
    # Drawn by the stand-in host itself.
    u"yes": u"Ja",
    u"no": u"Nein",
    u"<Parent directory>": u"<\xdcbergeordneter Ordner>",
    u"The box restarts ...": u"Die Box startet neu ...",
    u"The terminal has {columns}x{rows} cells; the demo needs at least {needed}.":
        u"Das Terminal hat {columns}x{rows} Zeichen; die Vorf\xfchrung braucht mindestens {needed}.",
    # The report at the end, on the terminal.
    u"The log's last lines:": u"Die letzten Zeilen des Protokolls:",
    u"DriverManager demo ended. The log: {log}": u"DriverManager-Vorf\xfchrung beendet. Protokoll: {log}",
    u"DriverManager demo interrupted. The log: {log}": u"DriverManager-Vorf\xfchrung unterbrochen. Protokoll: {log}",
    u"DriverManager demo failed (exit status {status}). The log: {log}":
        u"DriverManager-Vorf\xfchrung fehlgeschlagen (Status {status}). Protokoll: {log}",
    u"DriverManager demo failed (exit status {status}) before it wrote its log.":
        u"DriverManager-Vorf\xfchrung fehlgeschlagen (Status {status}), bevor sie ihr Protokoll schrieb.",
    u"The simulated box is kept in {box}; with --keep-box the next run starts on it":
        u"Die simulierte Box bleibt in {box}; mit --keep-box startet der n\xe4chste Lauf auf ihr",
}
# Language -> its table; English is the texts as they are.
TRANSLATIONS = {"de": GERMAN}
LANGUAGES = ["en"] + sorted(TRANSLATIONS)
# The variables the plug-in's gettext takes its language from, in its order.
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
# The decimal mark of each language.
DECIMAL_MARKS = {"de": u","}
_language = ["en"]


def language_of(environment):
    """The language the plug-in speaks with these settings, picked as
    gettext picks its catalogue: the first of the variables that is set
    names locales (LANGUAGE a list of them), and the first whose language
    has a catalogue wins, unless C comes first; else English."""
    names = next((environment[name].split(":") for name in LANGUAGE_VARIABLES if environment.get(name)), [])
    for name in names:
        language = re.split(r"[_.@]", locale.normalize(name))[0]
        if language == "C":
            break
        if language in TRANSLATIONS:
            return language
    return "en"


def set_language(language):
    _language[0] = language or "en"


def say(text, **fields):
    """`text` in the demo's language, its fields filled in."""
    return TRANSLATIONS.get(_language[0], {}).get(text, text).format(**fields)


def decimal(value, places=1):
    """A number as the language writes it."""
    return (u"%.*f" % (places, value)).replace(u".", DECIMAL_MARKS.get(_language[0], u"."))
