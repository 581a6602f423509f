// How the module reaches the host: the names bound in the module namespace
// at start-up (the host's classes and functions, the kernel globals), the
// log, and the translation function.
#pragma once

#include "host/python.h"

#include <string_view>

namespace host {

using py::Ref;

// The namespace screens read host names from, set while the module starts.
void setModuleNamespace(const Ref& dict);
const Ref& moduleNamespace();

// A module global, looked up when needed, as Python code does.
Ref global(const char* name);
void bindGlobal(const char* name, const Ref& value);

// One log line, written as the print statement writes it: to sys.stdout.
void print(std::string_view line);

// The plug-in package's translation of `text`.
Ref _(std::string_view text);

// Marks a text that a helper passes to `_` later (the catalogue's extraction
// looks for this name); it is the text itself.
constexpr const char* N_(const char* text) { return text; }

}  // namespace host
