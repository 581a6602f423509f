"""Which box and which kernel: getDeviceName and getKernelVersion."""
import os
import unittest

import support

IMPORT_GLOBALS = '''
import DriverManager as M
result = (M.kernel_version, M.kernel_version_path)
'''


class KernelTest(unittest.TestCase):
    longMessage = True

    def detect(self, release, folders=(), files=()):
        support.reset_box(release)
        for name, extra in folders:
            support.make_module_folder(name, extra)
        for name in files:
            support.write_file("/lib/modules/" + name)
        return support.run_child(IMPORT_GLOBALS)

    def test_release_shapes_and_folder_rules(self):
        line = "Linux version %s (gcc version 4.8.4) #1 SMP"
        cases = [
            # (release, [(folder, has extra)], plain files, expected pair)
            ("3.14.28-1.8", [("3.14.28-1.8", True)], [], ("3.14.28", "3.14.28-1.8")),
            ("3.13.5", [("3.13.5", True)], [], ("3.13.5", "3.13.5")),
            ("4.1.20-1.9", [("4.1.20-1.9", True)], [], ("4.1.20", "4.1.20-1.9")),
            ("2.6.18-7.1", [("2.6.18-7.1", True)], [], ("2.6.18", "2.6.18-7.1")),
            ("3.13.5+", [("3.13.5+", True)], [], ("3.13.5+", "3.13.5+")),
            ("3.9.6-1-2.x", [("3.9.6", True)], [], ("3.9.6", "3.9.6")),
            ("4.1", [("4.1", True)], [], (None, None)),
            ("4", [], [], (None, None)),
            ("3.14.28-1.8", [("3.14.28-1.8", False)], [], ("3.14.28", None)),
            ("3.14.28-1.8", [], [], ("3.14.28", None)),
            ("3.14.28-1.8", [("3.13.5", True), ("3.14.2", True)], [], ("3.14.28", None)),
            ("3.14.28-1.8", [], ["3.14.28-1.8"], ("3.14.28", None)),
            # A prefix test, not an equality.
            ("3.14.2", [("3.14.28", True)], [], ("3.14.2", "3.14.28")),
        ]
        for release, folders, files, expected in cases:
            self.assertEqual(expected, self.detect(line % release, folders, files), release)

    def test_only_the_first_line_is_read(self):
        support.reset_box("Linux version 4.1 #1")
        with open("/proc/version", "a") as f:
            f.write("Linux version 3.14.28-1.8 #1\n")
        support.make_module_folder("3.14.28-1.8")
        self.assertEqual((None, None), support.run_child(IMPORT_GLOBALS))

    def test_first_folder_in_listing_order_wins_and_short_release_lists_nothing(self):
        support.reset_box()
        for name in ("3.14.28-a", "3.14.28-b", "3.14.28-c"):
            support.make_module_folder(name)
        code = '''
            import os
            listed = []
            real_listdir = os.listdir
            def listdir(path):
                listed.append(path)
                return list(reversed(sorted(real_listdir(path))))
            os.listdir = listdir
            import DriverManager as M
            first = (M.kernel_version_path, list(listed))
            open("/proc/version", "w").write("Linux version 3.14 #1\\n")
            del listed[:]
            result = (first, M.getKernelVersion(), listed)
        '''
        self.assertEqual(((("3.14.28-c"), ["/lib/modules"]), (None, None), []), support.run_child(code))

    def detected_on_tmpfs(self, release, folders):
        """What the module detects, and how /lib/modules lists, with the
        folders made in this order: on a tmpfs the listing follows it."""
        support.reset_box("Linux version %s (gcc version 4.8.4) #1 SMP" % release)
        with support.small_tmpfs("/lib/modules", 1024):
            for name, extra in folders:
                support.make_module_folder(name, extra)
            return support.run_child(IMPORT_GLOBALS), tuple(os.listdir("/lib/modules"))

    def test_the_running_kernels_own_folder_wins_in_either_listing_order(self):
        cases = [
            # ([(folder, has extra)], expected folder)
            ([("3.14.28-1.8", True), ("3.14.28-1.12", True)], "3.14.28-1.12"),
            ([("3.14.28-1.12", True), ("3.13.5", True)], "3.14.28-1.12"),
            # Its own folder without "extra": no other kernel's folder is taken.
            ([("3.14.28-1.8", True), ("3.14.28-1.12", False)], None),
            # Without its own folder, a folder named with the version that has "extra".
            ([("3.14.28-1.8", True), ("3.13.5", True)], "3.14.28-1.8"),
        ]
        for folders, expected in cases:
            listings = set()
            for creation in (folders, folders[::-1]):
                detected, listing = self.detected_on_tmpfs("3.14.28-1.12", creation)
                listings.add(listing)
                self.assertEqual(("3.14.28", expected), detected, creation)
            self.assertEqual(2, len(listings), folders)

    def test_a_name_one_step_from_the_release_is_another_kernels_folder(self):
        # A suffix, a prefix, case, a blank: beside the release's own folder
        # (without "extra") never taken; alone, taken by the version's rule only.
        release = "3.14.28-1.12-smp"
        with support.Table(self) as table:
            for near in (release + "1", "v" + release, release.upper(), release + " ", " " + release):
                with table.row(near):
                    self.assertEqual(("3.14.28", None),
                                     self.detected_on_tmpfs(release, [(near, True), (release, False)])[0])
                    self.assertEqual(("3.14.28", near if near.startswith("3.14.28") else None),
                                     self.detected_on_tmpfs(release, [(near, True)])[0])

    def test_errors_propagate_and_the_file_is_always_closed(self):
        cases = [
            ("Linux version", None, ("IndexError", "list index out of range")),
            ("", None, ("IndexError", "list index out of range")),
            (support.DEFAULT_RELEASE, "OSError(13, 'Permission denied')", ("OSError", "[Errno 13] Permission denied")),
            (support.DEFAULT_RELEASE, None, ("ok", ("3.14.28", "3.14.28-1.8"))),
        ]
        for first_line, listdir_error, expected in cases:
            support.reset_box()
            support.make_module_folder("3.14.28-1.8")
            result = support.run_child('''
                import DriverManager as M
                open("/proc/version", "w").write(%r)
                import __builtin__
                opened = []
                real_open = open
                def tracking_open(*args):
                    opened.append(real_open(*args))
                    return opened[-1]
                __builtin__.open = tracking_open
                if %r:
                    def failing_listdir(path):
                        raise %s
                    M.listdir = failing_listdir
                del opened[:]
                outcome = attempt(M.getKernelVersion)
                result = (outcome, [f.name for f in opened], [f.closed for f in opened])
            ''' % (first_line + "\n", listdir_error, listdir_error))
            self.assertEqual((expected, ["/proc/version"], [True]), result, first_line)


    @unittest.skipUnless(support.PYTHON == support.HOST_PYTHON,
                         "address-space limits work only for the plain interpreter on this machine")
    def test_a_cpp_failure_still_closes_the_file_and_raises_memory_error(self):
        # A release too long to copy once the address space is capped: the copy
        # in C++ fails with bad_alloc, not the interpreter.
        result = support.run_child('''
            import DriverManager as M, __builtin__, resource
            release = "3.14." + "x" * (64 << 20)

            class Line(object):
                def split(self):
                    return ["Linux", "version", release]

            class File(object):
                closed = False
                def readline(self):
                    return Line()
                def close(self):
                    self.closed = True

            version = File()
            __builtin__.open = lambda *args: version
            size = [int(l.split()[1]) << 10 for l in __builtin__.file("/proc/self/status") if l.startswith("VmSize:")][0]
            limits = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (size + (16 << 20), limits[1]))
            outcome = attempt(M.getKernelVersion)
            resource.setrlimit(resource.RLIMIT_AS, limits)
            result = (outcome, version.closed)
        ''')
        self.assertEqual((("MemoryError", ""), True), result)


class DeviceTest(unittest.TestCase):
    def setUp(self):
        support.reset_box()
        support.make_module_folder("3.14.28-1.8")

    def test_model_names_map_to_package_device_names(self):
        devices = [("duo", "bm750"), ("solo", "vusolo"), ("uno", "vuuno"), ("ultimo", "vuultimo"),
                   ("solo2", "vusolo2"), ("duo2", "vuduo2"), ("solose", "vusolose"), ("zero", "vuzero")]
        # Each name one step off: a suffix, a prefix, case, a blank.
        near = [(miss, "noDevice") for model, _ in devices
                for miss in (model + "4k", "vu" + model, model.upper(), model.capitalize(), model + " ", " " + model)]
        table = devices + near + [("", "noDevice")]
        result = support.run_child('''
            import DriverManager as M
            from Tools import HardwareInfoVu
            result = []
            for model in %r:
                HardwareInfoVu.set_device_name(model)
                result.append((model, M.getDeviceName()))
        ''' % ([model for model, _ in table],))
        self.assertEqual(table, result)

    def test_host_errors_propagate(self):
        result = support.run_child('''
            import DriverManager as M
            from Tools import HardwareInfoVu
            def broken(self):
                raise RuntimeError("no model")
            HardwareInfoVu.HardwareInfoVu.get_device_name = broken
            result = [attempt(M.getDeviceName)]
            M.HardwareInfoVu = None
            result.append(attempt(M.getDeviceName))
        ''')
        self.assertEqual([("RuntimeError", "no model"), ("TypeError", "'NoneType' object is not callable")], result)


if __name__ == "__main__":
    unittest.main()
