// The archives of the stream check's tests, shared by the rule tests, the
// differential table and the fuzzer's seeds.
#pragma once

#include "core/tar_stream.h"

#include <string>
#include <vector>

namespace cases {

// An archive that one rule alone refuses, and why.
struct Refused {
    const char* rule;
    std::string archive;
    const char* why;
};

// An archive of a shape that passes, and the members every tar unpacks.
struct Accepted {
    const char* shape;
    std::string archive;
    std::vector<dm::TarMember> members;
};

const std::vector<Refused>& refusedRows();
const std::vector<Accepted>& acceptedRows();

// `count` empty modules, no end marker.
std::string members(unsigned count);

}  // namespace cases
