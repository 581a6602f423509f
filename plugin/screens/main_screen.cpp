// DriverManager: the installed driver's date, the menu, installation and
// the reboot offer.
#include "core/install.h"
#include "core/staging.h"
#include "detection.h"
#include "host/host.h"
#include "screens.h"
#include "ui.h"

#include <string>

namespace dm {
namespace {

using host::_;
using host::N_;
using host::global;
using py::Default;
using py::Param;
using py::Ref;

// An install whose new set is in place, but not yet on disk or in the
// kernel's index of modules.
constexpr const char* notCompletedText = N_(
    "The new drivers are in place, but the install could not be completed: the next start tries again.\n"
    "You should restart your Vu+ STB:\nReboot now ?");

void init(const Ref& self, const Ref& session, const Ref& plugin_path, const Ref& /*args*/) {
    ui::initPluginScreen(self, session, plugin_path);
    Ref list = py::newList();
    self.setAttr("list", list);
    self.setItem("menu", global("List")(list));
    self.setItem("status", global("Label")());
    ui::setKeyLabels(self, N_("Exit"), N_("OK"));
    self.setItem("shortcuts", ui::actionMap(self, {"SetupActions", "ColorActions", "DirectionActions"},
                                            {{"ok", "runMenuEntry"},
                                             {"cancel", "keyCancel"},
                                             {"red", "keyCancel"},
                                             {"green", "keyCancel"},
                                             {"yellow", "keyCancel"}},
                                            -2));
    self.setAttr("vudevice", getDeviceName());
    self.attr("onLayoutFinish").attr("append")(self.attr("createMenu"));
}

void getCurrent(const Ref& self) {
    if (const char* file = mainModuleFileOf(self.attr("vudevice"))) self.setAttr("origdriverfile", py::str(file));
    Ref currentdriver;
    const bool dated = py::tryCatchAll([&] {
        Ref mtime = global("os").attr("path").attr("getmtime")(self.attr("driverdir") + self.attr("origdriverfile"));
        Ref changingdate = global("time").attr("localtime")(mtime);
        currentdriver = py::format(py::str("%d.%d.%d"), {changingdate[2], changingdate[1], changingdate[0]});
    });
    if (!dated) currentdriver = _("not available");
    self["status"].attr("setText")(_("Current drivers: ") + currentdriver);
}

// The question that offers the restart after an interrupted install was
// finished here, by what finishing came to; nullptr where old and new may
// be mixed.
const char* restartQuestion(Recovery recovery) {
    switch (recovery) {
        case Recovery::finished:
            return N_("An interrupted install has been finished: the new drivers are in place.\n"
                      "You should restart your Vu+ STB:\nReboot now ?");
        case Recovery::incomplete:
            return notCompletedText;
        case Recovery::undone:
            return N_("An interrupted install could not be finished: the old drivers were put back.\n"
                      "You should restart your Vu+ STB:\nReboot now ?");
        case Recovery::none:
        case Recovery::damaged:
        case Recovery::failed:
            break;
    }
    return nullptr;
}

// The running kernel loaded its modules before an install that a crash
// interrupted was finished here (the box's start-up could not): whatever
// finishing changed, the user is told, and offered the restart that loads
// what is now on disk.
void tellOfInterruptedInstall(const Ref& self, Recovery recovery) {
    if (recovery == Recovery::none) return;
    Ref session = self.attr("session");
    if (const char* question = restartQuestion(recovery)) {
        ui::ask(session, self.attr("rebootSTB"), _(question));
    } else {
        ui::showError(session, _("An interrupted install could not be finished: the drivers may be a mix of old and "
                                 "new files."));
    }
}

void createMenu(const Ref& self) {
    Ref list = py::newList();
    self.setAttr("list", list);
    Ref kernel_version_path = global("kernel_version_path");
    if (!py::isTrue(global("kernel_version")) || !py::isTrue(kernel_version_path)) return;
    self.setAttr("driver", py::str(""));
    self.setAttr("driverdir", py::str("/lib/modules/") + kernel_version_path + py::str("/extra/"));
    // Before the report of the driver's date, and before an install can
    // start, which this screen alone offers.
    const Recovery recovery = finishInterruptedInstall(py::bytesOf(self.attr("driverdir")));
    self.attr("getCurrent")();
    py::append(list, ui::row({py::str("installlocal"), _("Install drivers from a local device"),
                              _("choose drivers from local filesystem to install"), ui::picture("services.png")}));
    py::append(list, ui::row({py::str("downloaddriver"), _("Download and install drivers from Vu+ website"),
                              _("choose drivers for download/install"), ui::picture("restoresettings.png")}));
    self["menu"].attr("setList")(list);
    tellOfInterruptedInstall(self, recovery);
}

void runMenuEntry(const Ref& self) {
    Ref session = self.attr("session");
    if (py::length(self.attr("list")) == 0) {
        ui::showErrorThen(session, self.attr("keyCancel"), _("Sorry, detection of current kernel version failed !"));
        return;
    }
    Ref menuselection = self["menu"].attr("getCurrent")()[0];
    if (py::isNone(menuselection)) return;
    if (py::equals(menuselection, py::str("installlocal"))) {
        Ref startdirectory = py::str("/media/");
        session.attr("openWithCallback")(self.attr("selectedDriver"), global("DriverManagerFile"), startdirectory,
                                         self.attr("skin_path"));
    } else if (py::equals(menuselection, py::str("downloaddriver"))) {
        session.attr("openWithCallback")(self.attr("selectedDriver"), global("DriverManagerDownload"),
                                         self.attr("skin_path"));
    }
}

void selectedDriver(const Ref& self, const Ref& res) {
    if (py::isNone(res)) return;
    self.setAttr("driver", res);
    ui::ask(self.attr("session"), self.attr("installDriver"),
            _("Are you sure you want to install\nfollowing drivers:\n") + self.attr("driver"));
}

void keyCancel(const Ref& self, const Ref& /*res*/) { self.attr("close")(); }

// The install touches no Python object: other threads use the interpreter
// meanwhile. What it throws leaves once the lock is back.
InstallOutcome installWithoutGil(const std::string& package, const std::string& target) {
    py::ReleasedGil released;
    return installPackage(package, target);
}

bool isYes(const Ref& answer) { return py::equals(answer, py::boolean(true)); }

void installDriver(const Ref& self, const Ref& ret) {
    if (!isYes(ret)) return;
    const InstallOutcome returncmd = installWithoutGil(py::bytesOf(self.attr("driver")), py::bytesOf(self.attr("driverdir")));
    Ref session = self.attr("session");
    if (returncmd == InstallOutcome::installed) {
        ui::ask(session, self.attr("rebootSTB"),
                _("Drivers successfully installed !\nYou should restart your Vu+ STB:\nReboot now ?"));
    } else if (returncmd == InstallOutcome::notCompleted) {
        ui::ask(session, self.attr("rebootSTB"), _(notCompletedText));
    } else {
        ui::showError(session, _("Installation of drivers failed !!!"));
    }
}

void rebootSTB(const Ref& self, const Ref& ret) {
    if (isYes(ret)) self.attr("session").attr("open")(global("TryQuitMainloop"), 2);
}

}  // namespace

const py::CallableTable& mainScreenMethods() {
    static const auto* methods = new py::CallableTable{
        py::def<&init>("__init__", "self", "session", "plugin_path", Param("args", Default::zero)),
        py::def<&getCurrent>("getCurrent", "self"),
        py::def<&createMenu>("createMenu", "self"),
        py::def<&runMenuEntry>("runMenuEntry", "self"),
        py::def<&selectedDriver>("selectedDriver", "self", "res"),
        py::def<&keyCancel>("keyCancel", "self", Param("res", Default::none)),
        py::def<&installDriver>("installDriver", "self", Param("ret", Default::false_)),
        py::def<&rebootSTB>("rebootSTB", "self", Param("ret", Default::false_)),
    };
    return *methods;
}

}  // namespace dm
