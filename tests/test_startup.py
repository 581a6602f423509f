"""Importing DriverManager: the namespace it builds, the order of start-up,
and what a failed start-up leaves behind."""
import os
import shutil
import tempfile
import unittest

import support

IMPORTED_NAMES = [
    "eTimer", "Label", "ActionMap", "GUIComponent", "config", "ConfigSelection", "FileList", "StaticText",
    "Pixmap", "MenuList", "ComConsole", "List", "Screen", "MessageBox", "TryQuitMainloop", "HardwareInfoVu",
    "LoadPixmap", "SCOPE_PLUGINS", "resolveFilename", "fileExists", "loadSkin", "system", "listdir", "os",
    "time", "re", "_",
]
OWN_NAMES = ["getDeviceName", "getKernelVersion", "kernel_version", "kernel_version_path",
             "DriverManager", "DriverManagerFile", "DriverManagerDownload"]

# The same signatures written in Python: the module's methods must take
# their arguments exactly as these do.
REFERENCE_CLASSES = '''
class DriverManager(object):
    def __init__(self, session, plugin_path, args=0): pass
    def getCurrent(self): pass
    def createMenu(self): pass
    def runMenuEntry(self): pass
    def selectedDriver(self, res): pass
    def keyCancel(self, res=None): pass
    def installDriver(self, ret=False): pass
    def rebootSTB(self, ret=False): pass

class DriverManagerFile(object):
    def __init__(self, session, initDir, plugin_path): pass
    def cancel(self): pass
    def green(self): pass
    def up(self): pass
    def down(self): pass
    def left(self): pass
    def right(self): pass
    def ok(self): pass
    def updateFile(self): pass

class DriverManagerDownload(object):
    def __init__(self, session, plugin_path, args=0): pass
    def keyEasteregg(self): pass
    def endEasteregg(self): pass
    def getDriver(self): pass
    def createDownloadMenu(self, result, retval, extra_args=None): pass
    def keyOk(self): pass
    def downloadFinished(self, result, retval, extra_args=None): pass
    def downloadError(self): pass
    def keyCancel(self): pass

def getDeviceName(): pass
def getKernelVersion(): pass
'''

# (module, name) rows of the host names the module imports by name.
NAMED_IMPORTS = [
    ("enigma", "eTimer"), ("Components.Label", "Label"), ("Components.ActionMap", "ActionMap"),
    ("Components.GUIComponent", "GUIComponent"), ("Components.config", "config"),
    ("Components.config", "ConfigSelection"), ("Components.FileList", "FileList"),
    ("Components.Sources.StaticText", "StaticText"), ("Components.Pixmap", "Pixmap"),
    ("Components.MenuList", "MenuList"), ("Components.Console", "Console"), ("Components.Sources.List", "List"),
    ("Screens.Screen", "Screen"), ("Screens.MessageBox", "MessageBox"), ("Screens.Standby", "TryQuitMainloop"),
    ("Tools.HardwareInfoVu", "HardwareInfoVu"), ("Tools.LoadPixmap", "LoadPixmap"), ("skin", "loadSkin"),
    ("os", "system"), ("os", "listdir"), ("__init__", "_"),
]
ALL_MODULES = sorted(set(module for module, _ in NAMED_IMPORTS) | {"Tools.Directories", "time", "re", "os.path"})

# A failed import, then a second attempt: the module must fail again, not
# come back half built.
IMPORT_TWICE = '''
first = attempt(__import__, "DriverManager")
left_behind = "DriverManager" in sys.modules
second = attempt(__import__, "DriverManager")
result = (first, left_behind, second)
'''


class NamespaceTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        support.make_module_folder("3.14.28-1.8")

    def test_namespace_holds_exactly_the_imports_functions_globals_and_classes(self):
        result = support.run_child('''
            import DriverManager as M
            from Screens.Screen import Screen
            import Components.Console, Tools.Directories, os, time, re, __init__
            names = sorted(n for n in vars(M) if not n.startswith("__"))
            classes = [(c.__name__, c.__bases__ == (Screen,), c.__module__,
                        sorted(n for n in vars(c) if not n.startswith("__") or n == "__init__"))
                       for c in (M.DriverManager, M.DriverManagerFile, M.DriverManagerDownload)]
            same = [M.ComConsole is Components.Console.Console, M.fileExists is Tools.Directories.fileExists,
                    M.os is os, M.time is time, M.re is re, M._ is __init__._]
            result = (names, M.__name__, classes, same, M.kernel_version, M.kernel_version_path)
        ''')
        names, module_name, classes, same, version, path = result
        self.assertEqual(sorted(IMPORTED_NAMES + OWN_NAMES), names)
        self.assertEqual("DriverManager", module_name)
        self.assertEqual([
            ("DriverManager", True, "DriverManager", sorted(["__init__", "getCurrent", "createMenu", "runMenuEntry",
                                                             "selectedDriver", "keyCancel", "installDriver",
                                                             "rebootSTB"])),
            ("DriverManagerFile", True, "DriverManager", sorted(["__init__", "cancel", "green", "up", "down", "left",
                                                                 "right", "ok", "updateFile"])),
            ("DriverManagerDownload", True, "DriverManager", sorted(["__init__", "keyEasteregg", "endEasteregg",
                                                                     "getDriver", "createDownloadMenu", "keyOk",
                                                                     "downloadFinished", "downloadError",
                                                                     "keyCancel"])),
        ], classes)
        self.assertEqual([True] * 6, same)
        self.assertEqual(("3.14.28", "3.14.28-1.8"), (version, path))

    def test_methods_take_arguments_as_python_defs_do(self):
        calls = [
            ("DriverManager", "getDeviceName", (1,), {}),
            ("DriverManager", "getKernelVersion", (), {"x": 1}),
            ("DriverManager", "createMenu", (1,), {}),
            ("DriverManager", "selectedDriver", (), {}),
            ("DriverManager", "selectedDriver", (1, 2), {}),
            ("DriverManager", "keyCancel", (1, 2), {}),
            ("DriverManager", "installDriver", (), {"rett": True}),
            ("DriverManager", "installDriver", (1,), {"ret": True}),
            ("DriverManager", "rebootSTB", (1, 2), {}),
            ("DriverManager", "__init__", (), {}),
            ("DriverManager", "__init__", (1, 2, 3, 4), {}),
            ("DriverManager", "__init__", (1,), {"args": 0}),
            ("DriverManagerFile", "__init__", (1, 2), {}),
            ("DriverManagerFile", "__init__", (1, 2, 3, 4), {}),
            ("DriverManagerFile", "green", (1,), {}),
            ("DriverManagerDownload", "createDownloadMenu", ("out",), {}),
            ("DriverManagerDownload", "downloadFinished", ("out", 0, None, 1), {}),
            ("DriverManagerDownload", "createDownloadMenu", (), {"retval": 0, "extra_args": 1}),
            ("DriverManagerDownload", "keyOk", (), {"self": 1}),
        ]
        result = support.run_child([REFERENCE_CLASSES, '''
            import DriverManager as M
            reference = dict(globals())
            def call(namespace, owner, name, args, kwargs):
                if name.startswith("get") and name.endswith(("Name", "Version")):
                    return attempt(getattr(namespace, name) if namespace is M else namespace[name], *args, **kwargs)
                cls = getattr(M, owner) if namespace is M else namespace[owner]
                instance = dict.__new__(cls) if namespace is M else object.__new__(cls)
                return attempt(getattr(instance, name), *args, **kwargs)
            result = [(call(M, *c), call(reference, *c)) for c in %r]
        ''' % (calls,)])
        for (got, expected), case in zip(result, calls):
            self.assertEqual(expected, got, case)
            self.assertEqual("TypeError", got[0], case)

    def test_unbound_methods_check_their_instance(self):
        result = support.run_child('''
            import DriverManager as M
            result = [attempt(M.DriverManager.createMenu), attempt(M.DriverManagerFile.up, 1),
                      attempt(vars(M.DriverManager)["createMenu"], 1)]
        ''')
        self.assertEqual([
            ("TypeError", "unbound method createMenu() must be called with DriverManager instance as first "
                          "argument (got nothing instead)"),
            ("TypeError", "unbound method up() must be called with DriverManagerFile instance as first argument "
                          "(got int instance instead)"),
        ], result[:2])
        # Taken from the class's namespace, a method still refuses what is no screen.
        self.assertEqual("TypeError", result[2][0])
        self.assertRegexpMatches(result[2][1], r"^unbound method createMenu\(\) must be called with \w+ instance as "
                                               r"first argument \(got int instance instead\)$")

    def test_deployed_inside_a_plugin_package_imports_relative_first(self):
        parent = tempfile.mkdtemp()
        try:
            package = os.path.join(parent, "DriverManager")
            shutil.copytree(support.PACKAGE_DIR, package)
            with open(os.path.join(package, "enigma.py"), "w") as f:
                f.write("class eTimer(object):\n    packaged = True\n")
            result = support.run_child('''
                from DriverManager import DriverManager as M
                result = (M.__name__, M.DriverManager.__module__, getattr(M.eTimer, "packaged", False),
                          M._("Exit"), M.kernel_version)
            ''', path=[parent])
            self.assertEqual(("DriverManager.DriverManager", "DriverManager.DriverManager", True, "Exit", "3.14.28"),
                             result)
            failed = support.run_child('''
                first = attempt(__import__, "DriverManager.DriverManager")
                result = (first[0], "DriverManager.DriverManager" in sys.modules)
            ''', path=[parent], hide_proc_version=True)
            self.assertEqual(("IOError", False), failed)
        finally:
            shutil.rmtree(parent)


class FailedStartUpTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        support.make_module_folder("3.14.28-1.8")

    def assertFailsTwice(self, result, error):
        first, left_behind, second = result
        self.assertEqual(error, first)
        self.assertFalse(left_behind, "a half-built module stayed in sys.modules")
        self.assertEqual(error, second)

    def test_each_missing_host_name_fails_before_the_kernel_is_read(self):
        # /proc/version is hidden: an import error, not a file error, shows
        # that the imports come first.
        for module, name in NAMED_IMPORTS:
            result = support.run_child(['''
                import %s as host
                delattr(host, %r)
            ''' % (module, name), IMPORT_TWICE], hide_proc_version=True)
            self.assertFailsTwice(result, ("ImportError", "cannot import name " + name))

    def test_each_missing_host_module_fails_the_import(self):
        for module in ALL_MODULES:
            result = support.run_child(['''
                sys.modules[%r] = None
            ''' % module, IMPORT_TWICE], hide_proc_version=True)
            self.assertFailsTwice(result, ("ImportError", "No module named " + module.split(".")[-1]))

    def test_errors_of_the_host_propagate_unchanged(self):
        cases = [
            # A host module that fails while being imported.
            ('''
                class Broken(object):
                    def __getattr__(self, name):
                        raise KeyError("broken host")
                sys.modules["Components.Pixmap"] = Broken()
            ''', ("KeyError", "'broken host'")),
            # A star import whose __all__ names something that is not there.
            ('''
                import Tools.Directories
                Tools.Directories.__all__.append("missingName")
            ''', ("AttributeError", "'module' object has no attribute 'missingName'")),
        ]
        for setup, error in cases:
            self.assertFailsTwice(support.run_child([setup, IMPORT_TWICE]), error)

    def test_star_import_without_all_takes_every_public_name(self):
        result = support.run_child('''
            import Tools.Directories as d
            del d.__all__
            d._private = 1
            import DriverManager as M
            result = (hasattr(M, "os"), hasattr(M, "_private"), hasattr(M, "fileExists"))
        ''')
        self.assertEqual((True, False, True), result)

    def test_missing_proc_version_fails_with_the_file_error(self):
        result = support.run_child(IMPORT_TWICE, hide_proc_version=True)
        self.assertFailsTwice(result, support.HIDDEN_PROC_VERSION_ERROR)


if __name__ == "__main__":
    unittest.main()
