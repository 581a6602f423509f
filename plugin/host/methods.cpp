#include "host/methods.h"

#include <string>

namespace py {
namespace {

const char* const capsuleName = "DriverManager.callable";

const char* const closureName = "DriverManager.closure";

PyObject* callClosure(PyObject* self, PyObject* args, PyObject* kwargs) {
    return entryPoint([&] {
        Ref parts = Ref::borrow(self);
        Ref body = parts[0];
        auto* function = reinterpret_cast<ClosureBody>(PyCapsule_GetPointer(body.get(), closureName));
        if (function == nullptr) throw PythonError();
        return function(parts[1], Ref::borrow(args), kwargs ? Ref::borrow(kwargs) : newDict());
    });
}

PyMethodDef closureDefinition = {"closure", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&callClosure)),
                                 METH_VARARGS | METH_KEYWORDS, nullptr};

std::string plural(Py_ssize_t count) { return count == 1 ? "" : "s"; }

[[noreturn]] void wrongCount(const Signature& signature, const char* quantity, Py_ssize_t expected,
                             Py_ssize_t given) {
    raise(PyExc_TypeError, std::string(signature.name) + "() takes " + quantity + " " + std::to_string(expected) +
                               " argument" + plural(expected) + " (" + std::to_string(given) + " given)");
}

Ref defaultValue(Default value) {
    switch (value) {
        case Default::zero: return integer(0);
        case Default::false_: return boolean(false);
        case Default::none:
        case Default::required: break;
    }
    return none();
}

Py_ssize_t countDefaults(const Signature& signature) {
    Py_ssize_t count = 0;
    for (const Param& param : signature.params) count += param.fallback != Default::required;
    return count;
}

void bindKeywords(const Signature& signature, PyObject* kwargs, std::vector<Ref>& slots) {
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        if (!PyString_Check(key)) raise(PyExc_TypeError, std::string(signature.name) + "() keywords must be strings");
        const std::string name = PyString_AS_STRING(key);
        size_t index = 0;
        while (index < signature.params.size() && name != signature.params[index].name) ++index;
        if (index == signature.params.size()) {
            raise(PyExc_TypeError,
                  std::string(signature.name) + "() got an unexpected keyword argument '" + name + "'");
        }
        if (slots[index]) {
            raise(PyExc_TypeError,
                  std::string(signature.name) + "() got multiple values for keyword argument '" + name + "'");
        }
        slots[index] = Ref::borrow(value);
    }
}

}  // namespace

std::vector<Ref> bindArguments(const Signature& signature, PyObject* args, PyObject* kwargs) {
    const auto count = static_cast<Py_ssize_t>(signature.params.size());
    const Py_ssize_t defaults = countDefaults(signature);
    const Py_ssize_t argcount = PyTuple_GET_SIZE(args);
    const Py_ssize_t kwcount = kwargs ? PyDict_Size(kwargs) : 0;

    if (count == 0 && argcount + kwcount > 0) {
        raise(PyExc_TypeError, std::string(signature.name) + "() takes no arguments (" +
                                   std::to_string(argcount + kwcount) + " given)");
    }
    if (argcount > count) wrongCount(signature, defaults ? "at most" : "exactly", count, argcount + kwcount);

    std::vector<Ref> slots(signature.params.size());
    for (Py_ssize_t i = 0; i < argcount; ++i) slots[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    if (kwargs) bindKeywords(signature, kwargs, slots);

    const Py_ssize_t required = count - defaults;
    for (Py_ssize_t i = argcount; i < required; ++i) {
        if (slots[i]) continue;
        Py_ssize_t given = 0;
        for (const Ref& slot : slots) given += static_cast<bool>(slot);
        wrongCount(signature, defaults ? "at least" : "exactly", required, given);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) slots[i] = defaultValue(signature.params[i].fallback);
    }
    return slots;
}

const Signature& signatureOf(PyObject* capsule) {
    void* callable = PyCapsule_GetPointer(capsule, capsuleName);
    if (callable == nullptr) throw PythonError();
    return static_cast<const Callable*>(callable)->signature;
}

Ref function(const Callable& callable, const Ref& moduleName) {
    Callable& target = const_cast<Callable&>(callable);  // the interpreter's API is not const-correct
    Ref capsule = Ref::adopt(PyCapsule_New(&target, capsuleName, nullptr));
    return Ref::adopt(PyCFunction_NewEx(&target.definition, capsule.get(), moduleName.get()));
}

Ref createClass(const char* name, const Ref& base, const CallableTable& methods, const Ref& moduleName) {
    Ref ns = newDict();
    ns.setItem("__module__", moduleName);
    for (const Callable& method : methods) {
        // A builtin function does not bind `self` when found on a class; an
        // unbound method around it does, like a Python function would.
        Ref unbound = Ref::adopt(PyMethod_New(function(method, moduleName).get(), nullptr, base.get()));
        ns.setItem(method.signature.name, unbound);
    }
    Ref metaclass = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(base.get())));
    return metaclass(str(name), tuple({base}), ns);
}

Ref closure(ClosureBody body, const Ref& state) {
    Ref function = Ref::adopt(PyCapsule_New(reinterpret_cast<void*>(body), closureName, nullptr));
    return Ref::adopt(PyCFunction_NewEx(&closureDefinition, tuple({function, state}).get(), nullptr));
}

}  // namespace py
