#include "host/python.h"

#include <cstring>
#include <exception>
#include <new>

namespace py {
namespace {

// A new tuple or list (`make`) holding `items`; `store` steals a reference
// to each.
template <class Items>
Ref sequenceOf(PyObject* (*make)(Py_ssize_t), int (*store)(PyObject*, Py_ssize_t, PyObject*), const Items& items) {
    Ref result = Ref::adopt(make(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t index = 0;
    for (Ref item : items) checked(store(result.get(), index++, item.release()));
    return result;
}

}  // namespace

void setErrorForCurrentException() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_SystemError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PythonError();
}

void throwIfError() {
    if (PyErr_Occurred()) throw PythonError();
}

Ref Ref::adopt(PyObject* object) {
    if (object == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "C API call failed without an error");
        throw PythonError();
    }
    return Ref(object);
}

Ref Ref::adoptNullable(PyObject* object) { return Ref(object); }

Ref Ref::borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
}

Ref Ref::attr(const char* name) const {
    return adopt(PyObject_GetAttrString(object_, name));
}

void Ref::setAttr(const char* name, const Ref& value) const {
    checked(PyObject_SetAttrString(object_, name, value.get()));
}

Ref Ref::operator[](const Ref& key) const {
    return adopt(PyObject_GetItem(object_, key.get()));
}

Ref Ref::operator[](Py_ssize_t index) const {
    return adopt(PySequence_GetItem(object_, index));
}

Ref Ref::operator[](std::string_view key) const { return (*this)[str(key)]; }

void Ref::setItem(const char* name, const Ref& value) const {
    checked(PyObject_SetItem(object_, str(name).get(), value.get()));
}

PendingError::PendingError() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    type_ = Ref::adoptNullable(type);
    value_ = Ref::adoptNullable(value);
    traceback_ = Ref::adoptNullable(traceback);
}

void PendingError::restore() {
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

Ref none() { return Ref::borrow(Py_None); }
Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref integer(long value) { return Ref::adopt(PyInt_FromLong(value)); }

Ref str(std::string_view text) {
    return Ref::adopt(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref newList() { return Ref::adopt(PyList_New(0)); }

Ref newList(std::initializer_list<Ref> items) { return sequenceOf(PyList_New, PyList_SetItem, items); }

Ref newDict() { return Ref::adopt(PyDict_New()); }

Ref tuple(std::initializer_list<Ref> items) { return sequenceOf(PyTuple_New, PyTuple_SetItem, items); }
Ref tuple(const std::vector<Ref>& items) { return sequenceOf(PyTuple_New, PyTuple_SetItem, items); }

Ref joined(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    Ref result = Ref::adopt(PyString_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    char* out = PyString_AS_STRING(result.get());
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    return result;
}

Ref CallArguments::callOn(const Ref& callable) const {
    Ref args = tuple(positional_);
    Ref kwargs;
    if (!keywords_.empty()) {
        kwargs = newDict();
        for (const Keyword& keyword : keywords_) {
            checked(PyDict_SetItemString(kwargs.get(), keyword.name, keyword.value.get()));
        }
    }
    return Ref::adopt(PyObject_Call(callable.get(), args.get(), kwargs.get()));
}

Ref operator+(const Ref& a, const Ref& b) { return Ref::adopt(PyNumber_Add(a.get(), b.get())); }

Ref format(const Ref& format, const std::vector<Ref>& args) {
    return Ref::adopt(PyNumber_Remainder(format.get(), tuple(args).get()));
}

Ref format(const Ref& pattern, std::string_view text) {
    if (PyString_CheckExact(pattern.get())) {
        const std::string_view plain = view(pattern);
        const size_t at = plain.find('%');
        if (at != std::string_view::npos && plain.substr(at, 2) == "%s" &&
            plain.find('%', at + 1) == std::string_view::npos) {
            return joined({plain.substr(0, at), text, plain.substr(at + 2)});
        }
    }
    return format(pattern, {str(text)});
}

Ref apply(const Ref& callable, const Ref& args, const Ref& kwargs) {
    return Ref::adopt(PyObject_Call(callable.get(), args.get(), kwargs.get()));
}

Ref listOf(const Ref& iterable) { return Ref::adopt(PySequence_List(iterable.get())); }

bool isTrue(const Ref& value) { return checked(PyObject_IsTrue(value.get())) != 0; }

bool contains(const Ref& container, const Ref& item) {
    return checked(PySequence_Contains(container.get(), item.get())) != 0;
}

bool equals(const Ref& a, const Ref& b) { return checked(PyObject_RichCompareBool(a.get(), b.get(), Py_EQ)) != 0; }

bool isNone(const Ref& value) { return value.get() == Py_None; }

Py_ssize_t length(const Ref& value) { return checked(PyObject_Size(value.get())); }

void append(const Ref& list, const Ref& item) { checked(PyList_Append(list.get(), item.get())); }

std::string bytesOf(const Ref& value) { return std::string(view(value)); }

std::string_view view(const Ref& value) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    checked(PyString_AsStringAndSize(value.get(), &data, &size));
    return std::string_view(data, static_cast<size_t>(size));
}

Ref builtin(const char* name) {
    Ref found = Ref::borrow(PyDict_GetItemString(PyEval_GetBuiltins(), name));
    if (!found) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return found;
}

Ref next(const Ref& iterator) {
    Ref item = Ref::adoptNullable(PyIter_Next(iterator.get()));
    if (!item) throwIfError();
    return item;
}

}  // namespace py
