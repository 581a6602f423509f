// DriverManagerDownload: lists the archive's packages for this box and
// kernel, downloads the chosen one and hands it to the main screen.
#include "host/host.h"
#include "screens.h"

namespace dm {
namespace {

using py::Default;
using py::Param;
using py::Ref;

// The download screen is not built yet; its methods say so.
Ref notYet() { py::raise(PyExc_NotImplementedError, "DriverManagerDownload is not available yet"); }

Ref init(const Ref&, const Ref&, const Ref&, const Ref&) { return notYet(); }
Ref method(const Ref&) { return notYet(); }
Ref callback(const Ref&, const Ref&, const Ref&, const Ref&) { return notYet(); }

}  // namespace

const py::CallableTable& downloadScreenMethods() {
    static const auto* methods = new py::CallableTable{
        py::def<&init>("__init__", "self", "session", "plugin_path", Param("args", Default::zero)),
        py::def<&method>("keyEasteregg", "self"),
        py::def<&method>("endEasteregg", "self"),
        py::def<&method>("getDriver", "self"),
        py::def<&callback>("createDownloadMenu", "self", "result", "retval", Param("extra_args", Default::none)),
        py::def<&method>("keyOk", "self"),
        py::def<&callback>("downloadFinished", "self", "result", "retval", Param("extra_args", Default::none)),
        py::def<&method>("downloadError", "self"),
        py::def<&method>("keyCancel", "self"),
    };
    return *methods;
}

}  // namespace dm
