// Functions and methods written in C++ and called from Python.
//
// Each one is an ordinary C++ function over Refs; its table entry names its
// parameters and their defaults, and one binder matches (args, kwargs) to
// them the way a Python 2 `def` does, with the interpreter's TypeErrors.
#pragma once

#include "host/python.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace py {

enum class Default { required, none, zero, false_ };

struct Param {
    Param(const char* required) : name(required) {}  // NOLINT: a bare name is a required parameter
    Param(const char* optional, Default value) : name(optional), fallback(value) {}
    const char* name;
    Default fallback = Default::required;
};

struct Signature {
    const char* name;
    std::vector<Param> params;
};

// Matches a call's arguments to `signature`, filling in defaults.
std::vector<Ref> bindArguments(const Signature& signature, PyObject* args, PyObject* kwargs);

// Where the interpreter calls in: no C++ exception gets past it; each one
// becomes the Python error the interpreter expects with NULL.
template <class Body>
PyObject* entryPoint(Body body) noexcept {
    try {
        return body().release();
    } catch (...) {
        setErrorForCurrentException();
        return nullptr;
    }
}

template <class R, class... P>
constexpr size_t arity(R (*)(P...)) { return sizeof...(P); }

template <auto Fn, size_t... I>
Ref invokeWith(const std::vector<Ref>& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<decltype(Fn(args[I]...))>) {
        Fn(args[I]...);
        return none();
    } else {
        return Fn(args[I]...);
    }
}

struct Callable {
    PyMethodDef definition;
    Signature signature;
};

const Signature& signatureOf(PyObject* capsule);

template <auto Fn>
PyObject* trampoline(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    return entryPoint([&] {
        std::vector<Ref> bound = bindArguments(signatureOf(capsule), args, kwargs);
        return invokeWith<Fn>(bound, std::make_index_sequence<arity(Fn)>());
    });
}

// One table entry: def<&keyCancel>("keyCancel", "self", Param("res", Default::none)).
template <auto Fn, class... Params>
Callable def(const char* name, Params... params) {
    static_assert(sizeof...(Params) == arity(Fn), "one parameter entry per C++ parameter");
    PyCFunctionWithKeywords call = &trampoline<Fn>;
    return {{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call)), METH_VARARGS | METH_KEYWORDS,
             nullptr},
            {name, {Param(params)...}}};
}

// Tables live as long as the process: the interpreter keeps pointers into them.
using CallableTable = std::vector<Callable>;

// A builtin-function object for `callable`, whose __module__ is `moduleName`.
Ref function(const Callable& callable, const Ref& moduleName);
// Creates a class the way a class statement does: the metaclass of `base`
// called with the name, (base,) and a namespace holding the methods.
Ref createClass(const char* name, const Ref& base, const CallableTable& methods, const Ref& moduleName);

// A Python callable that runs body(state, args, kwargs) when called.
using ClosureBody = Ref (*)(const Ref& state, const Ref& args, const Ref& kwargs);
Ref closure(ClosureBody body, const Ref& state);

}  // namespace py
