// DriverManagerFile: browses the mounted devices for a driver package.
#include "core/driver_names.h"
#include "core/install.h"
#include "detection.h"
#include "host/host.h"
#include "screens.h"
#include "ui.h"

namespace dm {
namespace {

using host::_;
using host::N_;
using host::global;
using py::Ref;

Ref fileList(const Ref& self) { return self["filelist"]; }

void showStatus(const Ref& self, const Ref& text) { self["driverfile"].attr("setText")(text); }

bool isFolder(const Ref& selection) { return py::equals(selection[1], py::boolean(true)); }

// Keeps as self.fullpath the current folder and `filename` joined with one
// "/", and returns it.
Ref setFullpath(const Ref& self, const Ref& filename) {
    Ref directory = fileList(self).attr("getCurrentDirectory")();
    const std::string folder = py::bytesOf(directory);
    Ref fullpath = (!folder.empty() && folder.back() == '/') ? directory + filename
                                                             : directory + py::str("/") + filename;
    self.setAttr("fullpath", fullpath);
    return fullpath;
}

// Whether the entry `filename` at `fullpath` is a driver package for this
// box and kernel: named exactly as one, and a regular file.
bool isPackage(const Ref& self, const Ref& filename, const Ref& fullpath) {
    Ref kernel_version = global("kernel_version");
    return !py::isNone(kernel_version) &&
           isPackageName(py::bytesOf(filename), py::bytesOf(self.attr("vudevice")), py::bytesOf(kernel_version)) &&
           isRegularFile(py::bytesOf(fullpath));
}

void init(const Ref& self, const Ref& session, const Ref& initDir, const Ref& plugin_path) {
    global("Screen").attr("__init__")(self, session);
    self.setAttr("skin_path", plugin_path);
    self.setItem("filelist", global("FileList")(initDir, py::kw("inhibitMounts", false),
                                                py::kw("inhibitDirs", false), py::kw("showMountpoints", false)));
    self.setItem("driverfile", global("Label")());
    self.setItem("actions", ui::actionMap(self, {"WizardActions", "DirectionActions", "ColorActions", "EPGSelectActions"},
                                          {{"back", "cancel"},
                                           {"left", "left"},
                                           {"right", "right"},
                                           {"up", "up"},
                                           {"down", "down"},
                                           {"ok", "ok"},
                                           {"green", "green"},
                                           {"red", "cancel"}},
                                          -1));
    self.setAttr("title", _("Select a drivers to install"));
    ui::setTitleElement(self);
    ui::setKeyLabels(self, N_("Cancel"), N_("OK"));
    self.setAttr("vudevice", getDeviceName());
}

void cancel(const Ref& self) { self.attr("close")(py::none()); }

void green(const Ref& self) {
    Ref selection = fileList(self).attr("getSelection")();
    // An empty folder has no entry to take.
    if (py::isNone(selection)) return showStatus(self, _("no valid drivers"));
    if (isFolder(selection)) return showStatus(self, _("Invalid Choice"));
    Ref filename = fileList(self).attr("getFilename")();
    if (py::isNone(filename)) return showStatus(self, _("no valid drivers"));
    Ref fullpath = setFullpath(self, filename);
    if (!isPackage(self, filename, fullpath)) return showStatus(self, _("no valid drivers"));
    self.attr("close")(fullpath);
}

void updateFile(const Ref& self) {
    Ref selection = fileList(self).attr("getSelection")();
    if (py::isNone(selection)) return showStatus(self, _("no valid drivers"));
    Ref currFolder = selection[0];
    Ref filename = fileList(self).attr("getFilename")();
    if (!py::isNone(filename)) {
        Ref fullpath = setFullpath(self, filename);
        if (isPackage(self, filename, fullpath)) return showStatus(self, filename);
        if (isFolder(selection)) return showStatus(self, currFolder);
        return showStatus(self, _("no valid drivers"));
    }
    showStatus(self, py::isNone(currFolder) ? _("no valid drivers") : currFolder);
}

void move(const Ref& self, const char* how) {
    fileList(self).attr(how)();
    self.attr("updateFile")();
}

void up(const Ref& self) { move(self, "up"); }
void down(const Ref& self) { move(self, "down"); }
void left(const Ref& self) { move(self, "pageUp"); }
void right(const Ref& self) { move(self, "pageDown"); }

void ok(const Ref& self) {
    if (py::isTrue(fileList(self).attr("canDescent")())) {
        move(self, "descent");
    } else {
        self.attr("green")();
    }
}

}  // namespace

const py::CallableTable& fileScreenMethods() {
    static const auto* methods = new py::CallableTable{
        py::def<&init>("__init__", "self", "session", "initDir", "plugin_path"),
        py::def<&cancel>("cancel", "self"),
        py::def<&green>("green", "self"),
        py::def<&up>("up", "self"),
        py::def<&down>("down", "self"),
        py::def<&left>("left", "self"),
        py::def<&right>("right", "self"),
        py::def<&ok>("ok", "self"),
        py::def<&updateFile>("updateFile", "self"),
    };
    return *methods;
}

}  // namespace dm
