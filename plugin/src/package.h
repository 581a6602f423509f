// Installing a driver package: a gzip tar archive of kernel modules.
#pragma once

#include <string>

namespace dm {

// Whether every member named in a `tar -t` listing lands inside the folder
// it is unpacked into: no ".." among the parts of any name.
bool membersStayInside(const std::string& listing);

// Unpacks `package` into `target` with tar; returns tar's exit status.
// The whole archive is read first: a damaged package, or one with a member
// that would land outside `target`, is not unpacked at all, so the box never
// keeps a mix of old and new modules.
int installPackage(const std::string& package, const std::string& target);

}  // namespace dm
