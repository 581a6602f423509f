// A thin owning layer over the CPython 2.7 C API.
//
// Ref owns one reference; PythonError carries a Python exception that is
// set in the interpreter. Call sites read like the Python they stand for:
//   self.attr("status").attr("setText")(text);
//   session.attr("openWithCallback")(callback, MessageBox, text, kw("type", error));
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace py {

// The Python exception is set in the interpreter; an entry point hands it back.
struct PythonError {};

// Sets the Python error that stands for the C++ exception being handled:
// the one already set for a PythonError, MemoryError for bad_alloc,
// SystemError for anything else. Only inside a catch block.
void setErrorForCurrentException() noexcept;

// Raises `type` with `message` as a Python exception.
[[noreturn]] void raise(PyObject* type, const std::string& message);
// Throws PythonError when the interpreter has an exception set.
void throwIfError();
// The result of a C API call that is negative, with the exception set, when
// the call fails: passed on, or thrown as PythonError.
template <class Result>
Result checked(Result result) {
    if (result < 0) throw PythonError();
    return result;
}

class Ref {
public:
    Ref() = default;
    // Adopts a new reference returned by a C API call; NULL means it failed.
    static Ref adopt(PyObject* object);
    // Adopts a new reference that may be NULL without an error.
    static Ref adoptNullable(PyObject* object);
    // Shares a borrowed reference; NULL stays empty without an error.
    static Ref borrow(PyObject* object);

    Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    // Gives the reference away, for the interpreter or a call that steals it.
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

    Ref attr(const char* name) const;
    void setAttr(const char* name, const Ref& value) const;
    Ref operator[](const Ref& key) const;
    Ref operator[](Py_ssize_t index) const;
    Ref operator[](std::string_view key) const;
    // self[name] = value, as a screen registers its elements.
    void setItem(const char* name, const Ref& value) const;

    template <class... Args>
    Ref operator()(Args&&... args) const;

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// The error set in the interpreter, kept aside while cleanup runs.
class PendingError {
public:
    PendingError();
    void restore();

private:
    Ref type_, value_, traceback_;
};

Ref none();
Ref boolean(bool value);
Ref integer(long value);
Ref str(std::string_view text);
Ref newList();
// Python's `[a, b, ...]`.
Ref newList(std::initializer_list<Ref> items);
Ref newDict();
// Python's `(a, b, ...)`.
Ref tuple(std::initializer_list<Ref> items);
Ref tuple(const std::vector<Ref>& items);
// Python's `a + b + ...` of str parts, made in one piece.
Ref joined(std::initializer_list<std::string_view> parts);

inline Ref toObject(Ref value) { return value; }
inline Ref toObject(const char* text) { return str(text); }
inline Ref toObject(const std::string& text) { return str(text); }
inline Ref toObject(bool value) { return boolean(value); }
inline Ref toObject(int value) { return integer(value); }
inline Ref toObject(long value) { return integer(value); }

// Lets other threads use the interpreter while this one waits outside it.
// Between construction and destruction no Python object may be touched; a
// C++ exception may leave, as the lock is taken back on the way out.
class ReleasedGil {
public:
    ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
    ~ReleasedGil() { PyEval_RestoreThread(state_); }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* state_;
};

// A keyword argument of a call: kw("cached", true).
struct Keyword {
    const char* name;
    Ref value;
};
template <class T>
Keyword kw(const char* name, T&& value) {
    return {name, toObject(std::forward<T>(value))};
}

// Collects the arguments of one call.
class CallArguments {
public:
    template <class T>
    void add(T&& value) { positional_.push_back(toObject(std::forward<T>(value))); }
    void add(Keyword keyword) { keywords_.push_back(std::move(keyword)); }
    Ref callOn(const Ref& callable) const;

private:
    std::vector<Ref> positional_;
    std::vector<Keyword> keywords_;
};

template <class... Args>
Ref Ref::operator()(Args&&... args) const {
    CallArguments arguments;
    (arguments.add(std::forward<Args>(args)), ...);
    return arguments.callOn(*this);
}

// Python's `a + b`.
Ref operator+(const Ref& a, const Ref& b);
// Python's `format % (args...)`.
Ref format(const Ref& format, const std::vector<Ref>& args);
// Python's `pattern % text` for one str: filled in here when the pattern is a
// plain str whose one "%" is a "%s", by the interpreter otherwise.
Ref format(const Ref& pattern, std::string_view text);

// Python's `callable(*args, **kwargs)`, with args a tuple and kwargs a dict.
Ref apply(const Ref& callable, const Ref& args, const Ref& kwargs);
// Python's `list(iterable)`.
Ref listOf(const Ref& iterable);

// Python's truth test, `if value:`.
bool isTrue(const Ref& value);
// Python's `item in container`.
bool contains(const Ref& container, const Ref& item);
// Python's `a == b`.
bool equals(const Ref& a, const Ref& b);
bool isNone(const Ref& value);
Py_ssize_t length(const Ref& value);
void append(const Ref& list, const Ref& item);
// The bytes of a Python 2 str (or of what converts to one).
std::string bytesOf(const Ref& value);
// The same bytes in place, valid while `value` lives.
std::string_view view(const Ref& value);
// A builtin, as Python code finds `open` or `__import__`.
Ref builtin(const char* name);
// The next item of an iterator; empty at its end.
Ref next(const Ref& iterator);
// Runs `each` on every item of `iterable`, as a for loop does; `each`
// returns false to break out.
template <class F>
void forEach(const Ref& iterable, F each) {
    Ref iterator = Ref::adopt(PyObject_GetIter(iterable.get()));
    for (Ref item = next(iterator); item; item = next(iterator)) {
        if (!each(item)) return;
    }
}

// try: body() finally: cleanup() -- with Python's rules: the cleanup runs
// once, whatever the body throws, and an error raised by the cleanup
// replaces the one raised by the body.
template <class Body, class Cleanup>
auto tryFinally(Body body, Cleanup cleanup) {
    auto guarded = [&] {
        try {
            return body();
        } catch (const PythonError&) {
            PendingError error;
            cleanup();
            error.restore();
            throw;
        } catch (...) {
            cleanup();
            throw;
        }
    };
    if constexpr (std::is_void_v<decltype(body())>) {
        guarded();
        cleanup();
    } else {
        auto result = guarded();
        cleanup();
        return result;
    }
}

// try: body() except: pass -- any error at all; true when none occurred.
template <class Body>
bool tryCatchAll(Body body) {
    try {
        body();
        return true;
    } catch (...) {
        // A bare except takes a MemoryError too: so a bad_alloc here.
        PyErr_Clear();
        return false;
    }
}

}  // namespace py
