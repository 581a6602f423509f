"""Translations: the German catalogue against the texts extracted from the
sources, the build's refusal of a broken catalogue, and the package's `_`
picking the user's language on this build's interpreter, with the screens
showing German texts."""
import os
import re
import subprocess
import unittest

import catalogue
import support

TEMPLATE = os.environ.get("DRIVERMANAGER_POT", "")
GERMAN = os.path.join(support.ROOT, "plugin", "po", "de.po")
COMPILE = os.path.join(support.ROOT, "plugin", "po", "compile.cmake")
CONVERSION = re.compile(r"%[-#0 +]*[0-9]*(?:\.[0-9]+)?[diouxXeEfFgGcrs%]")
NO_LANGUAGE = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": ""}


class GermanCatalogueTest(unittest.TestCase):
    def test_every_text_of_the_template_is_translated(self):
        # msgcmp counts an untranslated or fuzzy entry as missing.
        process = subprocess.Popen(["msgcmp", GERMAN, TEMPLATE], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.communicate()[0]
        self.assertEqual(0, process.returncode, output)
        german = catalogue.messages(GERMAN)
        self.assertEqual(sorted(catalogue.messages(TEMPLATE)), sorted(german))
        self.assertEqual([], [text for text, (translation, flags) in german.items()
                              if not translation or "fuzzy" in flags])

    def test_translations_keep_conversions_and_line_ends(self):
        for text, (translation, _) in sorted(catalogue.messages(GERMAN).items()):
            self.assertEqual(CONVERSION.findall(text), CONVERSION.findall(translation), text)
            self.assertEqual((text.startswith("\n"), text.endswith("\n")),
                             (translation.startswith("\n"), translation.endswith("\n")), text)
            translation.decode("utf-8")

    def test_german_typography(self):
        # German sets no blank before ! ? and :, and joins a name to the noun after it with a hyphen.
        for text, (translation, _) in sorted(catalogue.messages(GERMAN).items()):
            self.assertNotRegexpMatches(translation, r" [!?:]", text)
            self.assertNotIn("Vu+ Webseite", translation)

    def test_originals_are_ascii(self):
        for text in catalogue.messages(TEMPLATE):
            text.decode("ascii")


class BrokenCatalogueTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.private_folder(self, "catalogue-")

    def compile(self, catalogue_text):
        po = support.write_file(os.path.join(self.folder, "de.po"), catalogue_text)
        mo = os.path.join(self.folder, "out", "de.mo")
        if os.path.exists(mo):
            os.remove(mo)
        process = subprocess.Popen(["cmake", "-DMSGFMT=msgfmt", "-DPO=" + po, "-DMO=" + mo, "-P", COMPILE],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = process.communicate()[0]
        # CMake wraps its messages: compare words.
        return " ".join(output.split()), process.returncode, os.path.exists(mo), po

    def test_a_broken_catalogue_stops_the_build_and_says_why(self):
        with open(GERMAN) as f:
            good = f.read()
        cases = [
            # (change to the German catalogue, what the message names)
            (('msgstr "Treiber: %s"', 'msgstr "Treiber: %d"'),
             "format specifications in 'msgid' and 'msgstr' for argument 1 are not the same"),
            (('"Jetzt neu starten?"', '"Jetzt neu starten?\\n"'),
             "'msgid' and 'msgstr' entries do not both end with '\\n'"),
            (('msgstr "Beenden"', 'msgstr "Beenden'), "end-of-line within string"),
            (("charset=UTF-8", "charset=ISO-8859-1"), "its header must say charset=UTF-8"),
        ]
        for (old, new), reason in cases:
            self.assertIn(old, good)
            output, status, compiled, po = self.compile(good.replace(old, new))
            self.assertNotEqual(0, status, output)
            self.assertFalse(compiled, "a broken catalogue left a compiled one behind")
            self.assertIn("The translation catalogue %s is broken" % po, output)
            self.assertIn(reason, output)

    def test_the_german_catalogue_compiles(self):
        with open(GERMAN) as f:
            output, status, compiled, _ = self.compile(f.read())
        self.assertEqual((0, True), (status, compiled), output)


class LanguageTest(unittest.TestCase):
    TEXTS = '''
        from __init__ import _
        texts = ["not available", "Driver : %s", "Orvane DriverManager", "a text without translation"]
        result = [(type(_(text)).__name__, _(text)) for text in texts]
    '''
    GERMAN = [("str", "nicht verf\xc3\xbcgbar"), ("str", "Treiber: %s"), ("str", "Orvane Treiber-Manager"),
              ("str", "a text without translation")]
    ORIGINAL = [("str", "not available"), ("str", "Driver : %s"), ("str", "Orvane DriverManager"),
                ("str", "a text without translation")]

    def test_language_comes_from_the_first_variable_set(self):
        cases = [
            ({"LANGUAGE": "de"}, self.GERMAN),
            ({"LANGUAGE": "fr"}, self.ORIGINAL),  # no catalogue for it
            ({"LANGUAGE": "fr:de"}, self.GERMAN),  # the first with a catalogue
            ({"LANGUAGE": "C", "LANG": "de_DE.UTF-8"}, self.ORIGINAL),
            ({"LC_ALL": "de_DE.UTF-8"}, self.GERMAN),
            ({"LC_MESSAGES": "de_AT"}, self.GERMAN),
            ({"LANG": "de_DE.UTF-8"}, self.GERMAN),
            ({"LANG": "en_GB.UTF-8", "LC_MESSAGES": "de_DE"}, self.GERMAN),
            ({}, self.ORIGINAL),
        ]
        for variables, texts in cases:
            env = dict(NO_LANGUAGE, **variables)
            self.assertEqual(texts, support.run_child(self.TEXTS, env=env), variables)

    def test_the_language_of_the_moment_the_text_is_shown(self):
        result = support.run_child('''
            import os
            from __init__ import _
            before = _("not available")
            os.environ["LANGUAGE"] = "de"
            result = [before, _("not available")]
        ''', env=NO_LANGUAGE)
        self.assertEqual(["not available", "nicht verf\xc3\xbcgbar"], result)

    def test_screens_show_german_texts(self):
        support.reset_box()
        support.make_module_folder("3.14.28-1.8")
        result = support.run_child('''
            import DriverManager as M
            from standin.session import Session
            session = Session()
            main = session.open(M.DriverManager, "/plugins/DriverManager")
            files = session.open(M.DriverManagerFile, "/media/", "/plugins/DriverManager")
            download = M.DriverManagerDownload(session, "/plugins/DriverManager")
            from standin.mainloop import loop
            loop.run_pending()  # the layouts
            def keys(screen):
                return (screen["key_red"].getText(), screen["key_green"].getText())
            result = [main.title, main["status"].getText(), keys(main), [row[1:3] for row in main["menu"].list],
                      files.title, keys(files), keys(download), download["downloadmenu"].list[0][1:3]]
        ''', env=dict(NO_LANGUAGE, LANGUAGE="de", DRIVERMANAGER_BOX_MODEL="solo2"))
        self.assertEqual([
            "Orvane Treiber-Manager", "Aktuelle Treiber: nicht verf\xc3\xbcgbar", ("Beenden", "OK"),
            [("Treiber von einem lokalen Ger\xc3\xa4t installieren",
              "Treiber zur Installation im lokalen Dateisystem w\xc3\xa4hlen"),
             ("Treiber von der Vu+-Webseite laden und installieren", "Treiber zum Herunterladen/Installieren w\xc3\xa4hlen")],
            "Treiber zur Installation w\xc3\xa4hlen", ("Abbrechen", "OK"),
            ("Beenden", "Herunterladen"),
            ("Bitte warten ...", " Informationen zu verf\xc3\xbcgbaren Treibern werden geladen"),
        ], result)


if __name__ == "__main__":
    unittest.main()
