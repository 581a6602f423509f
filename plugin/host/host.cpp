#include "host/host.h"

#include <string>

namespace host {
namespace {

// Held for the life of the process on purpose: no destructor may touch the
// interpreter after it has finalised.
Ref& namespaceSlot() {
    static Ref* slot = new Ref();
    return *slot;
}

}  // namespace

void setModuleNamespace(const Ref& dict) { namespaceSlot() = dict; }

const Ref& moduleNamespace() { return namespaceSlot(); }

Ref global(const char* name) {
    if (const Ref& ns = moduleNamespace()) {
        if (Ref found = Ref::borrow(PyDict_GetItemString(ns.get(), name))) return found;
    }
    if (Ref found = Ref::borrow(PyDict_GetItemString(PyEval_GetBuiltins(), name))) return found;
    py::raise(PyExc_NameError, std::string("global name '") + name + "' is not defined");
}

void bindGlobal(const char* name, const Ref& value) {
    py::checked(PyDict_SetItemString(moduleNamespace().get(), name, value.get()));
}

void print(std::string_view line) {
    PyObject* out = PySys_GetObject(const_cast<char*>("stdout"));  // borrowed
    if (out == nullptr || out == Py_None) py::raise(PyExc_RuntimeError, "lost sys.stdout");
    Ref stdout_ = Ref::borrow(out);
    const std::string text(line);
    py::checked(PyFile_WriteString(text.c_str(), stdout_.get()));
    py::checked(PyFile_WriteString("\n", stdout_.get()));
    PyFile_SoftSpace(stdout_.get(), 0);
}

Ref _(std::string_view text) { return global("_")(py::str(text)); }

}  // namespace host
