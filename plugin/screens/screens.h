// The three screen classes, as method tables in the order each class
// defines its methods.
#pragma once

#include "host/methods.h"

namespace dm {

const py::CallableTable& mainScreenMethods();      // DriverManager
const py::CallableTable& fileScreenMethods();      // DriverManagerFile
const py::CallableTable& downloadScreenMethods();  // DriverManagerDownload

}  // namespace dm
