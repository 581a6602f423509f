// DriverManagerDownload: lists the archive's packages for this box and
// kernel, downloads the chosen one and hands it to the main screen.
#include "archive_url.h"
#include "core/driver_names.h"
#include "detection.h"
#include "host/host.h"
#include "screens.h"
#include "shell_quote.h"
#include "ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace dm {
namespace {

using host::_;
using host::N_;
using host::global;
using py::Default;
using py::Param;
using py::Ref;

const std::string normalLocation = std::string(archiveBaseUrl) + "/download/drivers/";
const std::string betaLocation = std::string(archiveBaseUrl) + "/download/drivers/beta/";

Ref placeholderRow() {
    return ui::row({py::none(), _("Please wait ..."), _(" downloading available drivers information"),
                    ui::picture("ntptime.png")});
}

Ref progressRow(const Ref& driverselection) {
    return ui::row({py::none(), _("Please wait, downloading drivers: "), driverselection, ui::picture("ntptime.png")});
}

void showRows(const Ref& self, const Ref& list) {
    self.setAttr("list", list);
    self["downloadmenu"].attr("setList")(list);
}

// Each command the screen starts gets a number; only the completion of the
// current one reaches the screen. A fetch replaced by a folder switch, or any
// command of a screen that has closed, reports to nobody.
Ref newCommandNumber(const Ref& self) {
    Ref number = self.attr("currentcommand") + py::integer(1);
    self.setAttr("currentcommand", number);
    return number;
}

Ref deliverIfCurrent(const Ref& state, const Ref& args, const Ref& kwargs) {
    Ref self = state[0];
    if (!py::equals(self.attr("currentcommand"), state[1])) return py::none();
    return py::apply(self.attr(py::bytesOf(state[2]).c_str()), args, kwargs);
}

void runCommand(const Ref& self, const std::string& cmd, const char* completion) {
    Ref callback = py::closure(&deliverIfCurrent, py::tuple({self, newCommandNumber(self), py::str(completion)}));
    self.attr("Console").attr("ePopen")(cmd, callback);
}

void stopCommands(const Ref& self) {
    Ref console = self.attr("Console");
    if (py::isNone(console)) return;
    Ref running = console.attr("appContainers");
    if (!py::isTrue(running)) return;
    // The names are taken first: killing may change the mapping.
    py::forEach(py::listOf(running.attr("keys")()), [&](const Ref& name) {
        console.attr("kill")(name);
        return true;
    });
}

void closeScreen(const Ref& self, const Ref& value) {
    newCommandNumber(self);
    self.attr("close")(value);
}

std::string indexPath(const Ref& self) { return py::bytesOf(self.attr("downloaddir") + self.attr("htmlfile")); }

void init(const Ref& self, const Ref& session, const Ref& plugin_path, const Ref& /*args*/) {
    ui::initPluginScreen(self, session, plugin_path);
    Ref list = py::newList({placeholderRow()});
    self.setAttr("list", list);
    self.setItem("downloadmenu", global("List")(list));
    ui::setKeyLabels(self, N_("Exit"), N_("Download"));
    self.setItem("shortcuts", ui::actionMap(self, {"SetupActions", "ColorActions", "DirectionActions"},
                                            {{"ok", "keyOk"},
                                             {"cancel", "keyCancel"},
                                             {"red", "keyCancel"},
                                             {"green", "keyOk"},
                                             {"yellow", "keyEasteregg"}},
                                            -2));
    self.setAttr("Console", global("ComConsole")());
    self.setAttr("vudevice", getDeviceName());
    self.setAttr("downloaddir", py::str("/tmp/"));
    self.setAttr("htmlfile", py::str("driver.txt"));
    self.setAttr("location", py::str(normalLocation));
    self.setAttr("eastereggbutton", py::boolean(false));
    self.setAttr("currentcommand", py::integer(0));
    self.attr("onLayoutFinish").attr("append")(self.attr("getDriver"));
}

void keyEasteregg(const Ref& self) {
    if (py::isTrue(self.attr("eastereggbutton"))) {
        host::print("remove oops :-)");
        self.setAttr("eastereggbutton", py::boolean(false));
        showRows(self, py::newList({placeholderRow()}));
        const bool beta = py::equals(self.attr("location"), py::str(betaLocation));
        self.setAttr("location", py::str(beta ? normalLocation : betaLocation));
        // The list now stands for the other folder: nothing of the old one may finish.
        stopCommands(self);
        self.attr("getDriver")();
        return;
    }
    host::print("oops");
    self.setAttr("eastereggbutton", py::boolean(true));
    Ref timer = global("eTimer")();
    self.setAttr("eastereggTimer", timer);
    timer.attr("timeout").attr("get")().attr("append")(self.attr("endEasteregg"));
    timer.attr("start")(500);
}

void endEasteregg(const Ref& self) { self.setAttr("eastereggbutton", py::boolean(false)); }

void getDriver(const Ref& self) {
    const std::string cmd = "wget " + shellQuote(py::bytesOf(self.attr("location"))) + " -O " + shellQuote(indexPath(self));
    runCommand(self, cmd, "createDownloadMenu");
}

// Pieces of the index as the interpreter's file object reads them: small
// enough that the page is never whole in memory.
const int pieceSize = 256 * 1024;

// The fetched index, piece by piece into `scan`; then the file is removed.
// Without an index file there is nothing to scan.
void scanIndex(const Ref& self, PackageNameScan& scan) {
    const std::string path = indexPath(self);
    if (!py::isTrue(global("fileExists")(path))) return;
    Ref readfile = py::builtin("open")(path, "r");
    py::tryFinally(
        [&] {
            while (true) {
                Ref piece = readfile.attr("read")(pieceSize);
                if (!py::isTrue(piece)) break;
                scan.feed(py::view(piece));
            }
        },
        [&] { readfile.attr("close")(); });
    global("system")("rm " + shellQuote(path));
}

// What every package row shows but its name and date.
struct PackageRowFields {
    Ref textTemplate;
    Ref description;
    Ref picture;
};

// One row per stamp. The rows share their translated texts and picture:
// made once, in the order of a row's fields, when there is a row at all.
Ref packageRows(PackageNameScan& scan) {
    Ref rows = py::newList();
    const std::vector<std::string_view> stamps = scan.takeNewestFirst();
    if (stamps.empty()) return rows;
    const PackageRowFields shared{_("Driver : %s"), _("choose this drivers for download"), ui::picture("sockets.png")};
    for (std::string_view stamp : stamps) {
        Ref driverfilename = py::joined({scan.nameStart(), stamp, packageSuffix});
        py::append(rows, ui::row({driverfilename, py::format(shared.textTemplate, DriverText(stamp).view()),
                                  shared.description, shared.picture}));
    }
    return rows;
}

void createDownloadMenu(const Ref& self, const Ref& /*result*/, const Ref& retval, const Ref& /*extra_args*/) {
    if (!py::equals(retval, py::integer(0))) {
        self.attr("downloadError")();
        return;
    }
    self.setAttr("list", py::newList());
    PackageNameScan scan(py::view(self.attr("vudevice")), py::view(global("kernel_version")));
    scanIndex(self, scan);
    showRows(self, packageRows(scan));
}

void keyOk(const Ref& self) {
    Ref menu = self["downloadmenu"];
    self.setAttr("driverselected", menu.attr("getCurrent")());
    self.setAttr("driverselected", py::isTrue(self.attr("driverselected")) ? menu.attr("getCurrent")()[0] : py::none());
    Ref driverselection = self.attr("driverselected");
    if (py::isNone(driverselection)) return;
    self.setAttr("driverselection", driverselection);
    showRows(self, py::newList({progressRow(driverselection)}));
    const std::string name = py::bytesOf(driverselection);
    const std::string cmd = "wget " + shellQuote(py::bytesOf(self.attr("location")) + name) + " -O " +
                            shellQuote(py::bytesOf(self.attr("downloaddir")) + name);
    runCommand(self, cmd, "downloadFinished");
}

void downloadFinished(const Ref& self, const Ref& /*result*/, const Ref& retval, const Ref& /*extra_args*/) {
    if (py::equals(retval, py::integer(0))) {
        closeScreen(self, self.attr("downloaddir") + self.attr("driverselection"));
    } else {
        self.attr("downloadError")();
    }
}

void downloadError(const Ref& self) {
    Ref session = self.attr("session");
    ui::showError(session, _("Download failed !\nPlease check your internet connection"));
    closeScreen(self, py::none());
}

void keyCancel(const Ref& self) {
    stopCommands(self);
    closeScreen(self, py::none());
}

}  // namespace

const py::CallableTable& downloadScreenMethods() {
    static const auto* methods = new py::CallableTable{
        py::def<&init>("__init__", "self", "session", "plugin_path", Param("args", Default::zero)),
        py::def<&keyEasteregg>("keyEasteregg", "self"),
        py::def<&endEasteregg>("endEasteregg", "self"),
        py::def<&getDriver>("getDriver", "self"),
        py::def<&createDownloadMenu>("createDownloadMenu", "self", "result", "retval",
                                     Param("extra_args", Default::none)),
        py::def<&keyOk>("keyOk", "self"),
        py::def<&downloadFinished>("downloadFinished", "self", "result", "retval", Param("extra_args", Default::none)),
        py::def<&downloadError>("downloadError", "self"),
        py::def<&keyCancel>("keyCancel", "self"),
    };
    return *methods;
}

}  // namespace dm
