// Installing a driver package: a gzip tar archive of kernel modules.
#pragma once

#include <string>

namespace dm {

// What an install that did not get as far as tar's verdict ends with.
const int refused = 1;
// What an install ends with whose new set is in place, but not yet on disk
// or in the kernel's index of modules: the next start completes it.
const int notCompleted = -2;

// Only a regular file can be a package: a FIFO or a device would make tar
// wait for ever.
bool isRegularFile(const std::string& path);

// Installs `package` into the folder `target` (the kernel folder's extra/).
// The package is read once, from one open file, and unpacked with tar into
// a staging folder beside `target`; only when tar succeeded and what it
// unpacked is plain files and folders with at least one kernel module do
// the files move into `target`, each by rename. Until then `target` stays
// exactly as it was. Returns 0 when every step succeeded, tar's exit status
// when tar failed, `notCompleted` or `refused` for every other failure (whose
// reason goes to standard error, beside tar's own messages).
int installPackage(const std::string& package, const std::string& target);

}  // namespace dm
