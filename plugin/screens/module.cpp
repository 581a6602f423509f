// Start-up of the extension module DriverManager: the host names, the two
// detection functions, the kernel globals and the three screen classes; and
// of DriverManagerBoot, the same library's module for the box's start-up.
#include "core/staging.h"
#include "detection.h"
#include "host/host.h"
#include "host/methods.h"
#include "screens.h"

#include <vector>

namespace dm {
namespace {

using py::Ref;

// The C API version of Python 2.7 modules.
const int apiVersion = 1013;
static_assert(apiVersion == PYTHON_API_VERSION, "built against the Python 2.7 headers");

enum class Form {
    fromNames,  // from module import a, b (a name may be bound under another)
    star,       // from module import *
    whole,      // import module (binds the top-level package)
};

struct Name {
    Name(const char* same) : fetched(same), bound(same) {}  // NOLINT: most names keep theirs
    Name(const char* from, const char* as) : fetched(from), bound(as) {}
    const char* fetched;
    const char* bound;
};

struct Import {
    const char* module;
    Form form;
    std::vector<Name> names;
};

const std::vector<Import>& importTable() {
    static const auto* table = new std::vector<Import>{
        {"enigma", Form::fromNames, {"eTimer"}},
        {"Components.Label", Form::fromNames, {"Label"}},
        {"Components.ActionMap", Form::fromNames, {"ActionMap"}},
        {"Components.GUIComponent", Form::fromNames, {"GUIComponent"}},
        {"Components.config", Form::fromNames, {"config", "ConfigSelection"}},
        {"Components.FileList", Form::fromNames, {"FileList"}},
        {"Components.Sources.StaticText", Form::fromNames, {"StaticText"}},
        {"Components.Pixmap", Form::fromNames, {"Pixmap"}},
        {"Components.MenuList", Form::fromNames, {"MenuList"}},
        {"Components.Console", Form::fromNames, {{"Console", "ComConsole"}}},
        {"Components.Sources.List", Form::fromNames, {"List"}},
        {"Screens.Screen", Form::fromNames, {"Screen"}},
        {"Screens.MessageBox", Form::fromNames, {"MessageBox"}},
        {"Screens.Standby", Form::fromNames, {"TryQuitMainloop"}},
        {"Tools.HardwareInfoVu", Form::fromNames, {"HardwareInfoVu"}},
        {"Tools.LoadPixmap", Form::fromNames, {"LoadPixmap"}},
        {"Tools.Directories", Form::star, {}},
        {"skin", Form::fromNames, {"loadSkin"}},
        {"os", Form::fromNames, {"system", "listdir"}},
        {"os.path", Form::whole, {}},
        {"time", Form::whole, {}},
        {"re", Form::whole, {}},
        {"__init__", Form::fromNames, {"_"}},
    };
    return *table;
}

// The import statement's own call: relative to our package first, then absolute.
Ref importModule(const char* module, const Ref& fromlist) {
    const int implicitRelative = -1;
    return py::builtin("__import__")(module, host::moduleNamespace(), py::none(), fromlist, implicitRelative);
}

// getattr(object, name), or nothing when there is no such attribute; any
// other error propagates.
Ref attributeIfPresent(const Ref& object, const char* name) {
    try {
        return object.attr(name);
    } catch (const py::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw;
        PyErr_Clear();
        return Ref();
    }
}

// A missing name is the import statement's ImportError.
Ref fetchName(const Ref& module, const char* name) {
    if (Ref value = attributeIfPresent(module, name)) return value;
    py::raise(PyExc_ImportError, std::string("cannot import name ") + name);
}

// The public names of a module, as `import *` takes them.
Ref publicNames(const Ref& module) {
    if (Ref all = attributeIfPresent(module, "__all__")) return all;
    Ref names = py::newList();
    py::forEach(module.attr("__dict__").attr("keys")(), [&](const Ref& name) {
        if (py::bytesOf(name).compare(0, 1, "_") != 0) py::append(names, name);
        return true;
    });
    return names;
}

void performImport(const Import& entry) {
    switch (entry.form) {
        case Form::whole: {
            // `import os.path` binds the top-level package, `os`.
            const std::string module = entry.module;
            host::bindGlobal(module.substr(0, module.find('.')).c_str(), importModule(entry.module, py::none()));
            break;
        }
        case Form::star: {
            Ref module = importModule(entry.module, py::tuple({py::str("*")}));
            py::forEach(publicNames(module), [&](const Ref& name) {
                host::bindGlobal(py::bytesOf(name).c_str(), module.attr(py::bytesOf(name).c_str()));
                return true;
            });
            break;
        }
        case Form::fromNames: {
            std::vector<Ref> fromlist;
            for (const Name& name : entry.names) fromlist.push_back(py::str(name.fetched));
            Ref module = importModule(entry.module, py::tuple(fromlist));
            for (const Name& name : entry.names) host::bindGlobal(name.bound, fetchName(module, name.fetched));
            break;
        }
    }
}

// Python's `a, b = value`: exactly two items.
std::pair<Ref, Ref> unpackPair(const Ref& value) {
    Ref iterator = Ref::adopt(PyObject_GetIter(value.get()));
    Ref first = py::next(iterator);
    Ref second = first ? py::next(iterator) : Ref();
    if (!second) {
        py::raise(PyExc_ValueError, std::string("need more than ") + (first ? "1 value" : "0 values") + " to unpack");
    }
    if (py::next(iterator)) py::raise(PyExc_ValueError, "too many values to unpack");
    return {first, second};
}

const py::Callable& deviceNameFunction() {
    static const auto* function = new py::Callable(py::def<&getDeviceName>("getDeviceName"));
    return *function;
}

const py::Callable& kernelVersionFunction() {
    static const auto* function = new py::Callable(py::def<&getKernelVersion>("getKernelVersion"));
    return *function;
}

void startUp(const Ref& module) {
    Ref moduleName = module.attr("__name__");
    for (const Import& entry : importTable()) performImport(entry);
    host::bindGlobal("getDeviceName", py::function(deviceNameFunction(), moduleName));
    host::bindGlobal("getKernelVersion", py::function(kernelVersionFunction(), moduleName));
    auto [kernel_version, kernel_version_path] = unpackPair(host::global("getKernelVersion")());
    host::bindGlobal("kernel_version", kernel_version);
    host::bindGlobal("kernel_version_path", kernel_version_path);
    Ref Screen = host::global("Screen");
    host::bindGlobal("DriverManager", py::createClass("DriverManager", Screen, mainScreenMethods(), moduleName));
    host::bindGlobal("DriverManagerFile", py::createClass("DriverManagerFile", Screen, fileScreenMethods(), moduleName));
    host::bindGlobal("DriverManagerDownload",
                     py::createClass("DriverManagerDownload", Screen, downloadScreenMethods(), moduleName));
}

// A failed start-up leaves nothing importable: the interpreter would keep
// the half-built module in sys.modules. The original error stays set.
void dropModule(const Ref& moduleName) noexcept {
    py::PendingError error;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    if (PyDict_GetItem(modules, moduleName.get()) != nullptr) PyDict_DelItem(modules, moduleName.get());
    PyErr_Clear();
    host::setModuleNamespace(Ref());
    error.restore();
}

void finishInstall(const Ref& driverdir) { finishInterruptedInstall(py::bytesOf(driverdir)); }

const py::Callable& finishInstallFunction() {
    static const auto* function = new py::Callable(py::def<&finishInstall>("finishInterruptedInstall", "driverdir"));
    return *function;
}

}  // namespace
}  // namespace dm

extern "C" __attribute__((visibility("default"))) void initDriverManager() {
    using py::Ref;
    PyObject* created = Py_InitModule4("DriverManager", nullptr, nullptr, nullptr, dm::apiVersion);  // borrowed
    if (created == nullptr) return;
    Ref module = Ref::borrow(created);
    Ref moduleName;
    try {
        moduleName = module.attr("__name__");
        host::setModuleNamespace(Ref::borrow(PyModule_GetDict(created)));
        dm::startUp(module);
    } catch (...) {
        py::setErrorForCurrentException();
        if (moduleName) dm::dropModule(moduleName);
    }
}

// The box's start-up script loads the library under this name too (imp's
// load_dynamic), before the kernel loads the driver modules: an install that
// a power cut interrupted is finished while no module of it is in use. It
// imports nothing of the host, which is not running yet.
extern "C" __attribute__((visibility("default"))) void initDriverManagerBoot() {
    PyObject* created = Py_InitModule4("DriverManagerBoot", nullptr, nullptr, nullptr, dm::apiVersion);  // borrowed
    if (created == nullptr) return;
    try {
        py::Ref module = py::Ref::borrow(created);
        module.setAttr("finishInterruptedInstall", py::function(dm::finishInstallFunction(), module.attr("__name__")));
    } catch (...) {
        py::setErrorForCurrentException();
    }
}
