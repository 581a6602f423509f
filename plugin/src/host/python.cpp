#include "host/python.h"

#include <cstring>
#include <exception>
#include <new>

namespace py {
namespace {

template <class Items>
Ref tupleOf(const Items& items) {
    Ref result = Ref::adopt(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t index = 0;
    for (Ref item : items) PyTuple_SET_ITEM(result.get(), index++, item.release());  // steals
    return result;
}

}  // namespace

// Must be called from inside a catch handler: the bare throw raises the active exception again to
// sort it by type, and without one the program would terminate.
void setErrorForCurrentException() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        // A NULL return with no error set would confuse the interpreter, so a PythonError thrown
        // without one gets a SystemError.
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

// Takes over a new reference. NULL is a failure here; where NULL has a meaning of its own,
// adoptNullable is the one to use.
Ref Ref::adopt(PyObject* object) {
    if (object == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "C API call failed without an error");
        throw PythonError();
    }
    return Ref(object);
}

Ref Ref::adoptNullable(PyObject* object) { return Ref(object); }

// Adds a reference of its own and accepts NULL, so a failed dictionary lookup becomes an empty Ref
// without an exception.
Ref Ref::borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
}

Ref Ref::attr(const char* name) const {
    return adopt(PyObject_GetAttrString(object_, name));
}

void Ref::setAttr(const char* name, const Ref& value) const {
    if (PyObject_SetAttrString(object_, name, value.get()) < 0) throw PythonError();
}

Ref Ref::operator[](const Ref& key) const {
    return adopt(PyObject_GetItem(object_, key.get()));
}

Ref Ref::operator[](Py_ssize_t index) const {
    // The sequence protocol counts a negative index from the end, so -1 is the last item.
    return adopt(PySequence_GetItem(object_, index));
}

Ref Ref::operator[](std::string_view key) const { return (*this)[str(key)]; }

void Ref::setItem(const char* name, const Ref& value) const {
    if (PyObject_SetItem(object_, str(name).get(), value.get()) < 0) throw PythonError();
}

// Fetching clears the interpreter's error and hands over its three references, so Python code can
// run in between without tripping over it. Any of the three may be NULL.
PendingError::PendingError() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    type_ = Ref::adoptNullable(type);
    value_ = Ref::adoptNullable(value);
    traceback_ = Ref::adoptNullable(traceback);
}

void PendingError::restore() {
    // PyErr_Restore takes the references over, hence release, and replaces any error set in the
    // meantime.
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

Ref none() { return Ref::borrow(Py_None); }
Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
Ref integer(long value) { return Ref::adopt(PyInt_FromLong(value)); }

Ref str(std::string_view text) {
    return Ref::adopt(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref newList() { return Ref::adopt(PyList_New(0)); }

Ref newList(std::initializer_list<Ref> items) {
    Ref result = Ref::adopt(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t index = 0;
    for (Ref item : items) PyList_SET_ITEM(result.get(), index++, item.release());  // steals
    return result;
}

Ref newDict() { return Ref::adopt(PyDict_New()); }

Ref tuple(std::initializer_list<Ref> items) { return tupleOf(items); }
Ref tuple(const std::vector<Ref>& items) { return tupleOf(items); }

// Measures first, so the string is allocated once at its final size and then filled in place.
// Writing to it is allowed only because nothing else has seen the new object yet.
Ref joined(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    Ref result = Ref::adopt(PyString_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    char* out = PyString_AS_STRING(result.get());
    for (std::string_view part : parts) {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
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
            if (PyDict_SetItemString(kwargs.get(), keyword.name, keyword.value.get()) < 0) throw PythonError();
        }
    }
    return Ref::adopt(PyObject_Call(callable.get(), args.get(), kwargs.get()));
}

Ref operator+(const Ref& a, const Ref& b) { return Ref::adopt(PyNumber_Add(a.get(), b.get())); }

// The arguments always go in as a tuple, so a single argument that is itself a tuple still fills
// one placeholder.
Ref format(const Ref& format, const std::vector<Ref>& args) {
    return Ref::adopt(PyNumber_Remainder(format.get(), tuple(args).get()));
}

Ref format(const Ref& pattern, std::string_view text) {
    // Shortcut for a plain string whose only '%' begins "%s": for "Get %s now", `at` is 4, and the
    // text goes between "Get " and " now". A pattern such as "100%% %s" has more signs and takes
    // the general way, as do unicode objects and string subclasses, whose % may give another
    // result.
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

bool isTrue(const Ref& value) {
    int result = PyObject_IsTrue(value.get());
    if (result < 0) throw PythonError();
    return result != 0;
}

bool contains(const Ref& container, const Ref& item) {
    int result = PySequence_Contains(container.get(), item.get());
    if (result < 0) throw PythonError();
    return result != 0;
}

bool equals(const Ref& a, const Ref& b) {
    int result = PyObject_RichCompareBool(a.get(), b.get(), Py_EQ);
    if (result < 0) throw PythonError();
    return result != 0;
}

bool isNone(const Ref& value) { return value.get() == Py_None; }

Py_ssize_t length(const Ref& value) {
    Py_ssize_t result = PyObject_Size(value.get());
    if (result < 0) throw PythonError();
    return result;
}

void append(const Ref& list, const Ref& item) {
    if (PyList_Append(list.get(), item.get()) < 0) throw PythonError();
}

// Copies the bytes, so the result may outlive the Python object, unlike that of view.
std::string text(const Ref& value) { return std::string(view(value)); }

std::string_view view(const Ref& value) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyString_AsStringAndSize(value.get(), &data, &size) < 0) throw PythonError();
    return std::string_view(data, static_cast<size_t>(size));
}

Ref builtin(const char* name) {
    Ref found = Ref::borrow(PyDict_GetItemString(PyEval_GetBuiltins(), name));
    if (!found) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return found;
}

// PyIter_Next gives NULL both at the end and on an error. The error is thrown, so an empty Ref
// means that the iterator is exhausted.
Ref next(const Ref& iterator) {
    Ref item = Ref::adoptNullable(PyIter_Next(iterator.get()));
    if (!item) throwIfError();
    return item;
}

}  // namespace py
