// The vendor's driver package file names:
//   vuplus-dvb-modules-<device>-<kernel version>-<stamp>.tar.gz
#pragma once

#include <string_view>

namespace dm {

// The local browser's test of a file: `fullpath` ends with ".tar.gz",
// `filename` starts with the prefix and the device name, and the kernel
// version stands somewhere in `filename`.
bool isPackageFor(std::string_view fullpath, std::string_view filename, std::string_view vudevice,
                  std::string_view kernelVersion);

}  // namespace dm
