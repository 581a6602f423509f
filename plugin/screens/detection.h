// What box this is and which kernel runs on it.
#pragma once

#include "host/python.h"

namespace dm {

// The vendor's device name for this box model, as package names carry it.
py::Ref getDeviceName();
// The file name of the main driver module of the box with the device name
// `vudevice`; nullptr for a device name of no known box.
const char* mainModuleFileOf(const py::Ref& vudevice);
// (kernel_version, kernel_version_path): the running kernel's version and
// its folder under /lib/modules that has an "extra" folder; each may be None.
py::Ref getKernelVersion();

}  // namespace dm
