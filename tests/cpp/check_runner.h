// Runs the stream check over a whole archive, in pieces of any size.
#pragma once

#include "core/tar_stream.h"
#include "harness.h"

#include <algorithm>

#include <string>

namespace archives {

struct Verdict {
    // Why it was refused; "" when it passed whole.
    std::string refusal;
    std::vector<dm::TarMember> members;
};

inline Verdict check(const std::string& archive, unsigned long long byteBudget = dm::noByteBudget,
                     size_t piece = 4096) {
    dm::TarStreamCheck check(byteBudget);
    // As the pump does: on to the stream's end, also after the archive's.
    for (size_t at = 0; at < archive.size() && !check.refusal(); at += piece) {
        size_t passed = 0;
        check.look(archive.data() + at, std::min(piece, archive.size() - at), passed);
    }
    if (check.refusal()) return Verdict{check.refusal(), {}};
    if (!check.complete()) return Verdict{"incomplete", {}};
    return Verdict{"", check.members()};
}

inline dm::Digest sha256Of(const std::string& bytes) {
    dm::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.finish();
}

inline std::string hex(const dm::Digest& digest) {
    std::string text;
    for (unsigned char byte : digest) text += std::string(1, "0123456789abcdef"[byte >> 4]) + "0123456789abcdef"[byte & 15];
    return text;
}

}  // namespace archives

namespace dm {
inline bool operator==(const TarMember& a, const TarMember& b) {
    return a.path == b.path && a.kind == b.kind && a.size == b.size && a.digest == b.digest;
}
// Found by the harness's messages through the argument's namespace.
inline std::string describe(const TarMember& member) {
    return "{" + harness::describe(member.path) + (member.kind == TarMember::Kind::file ? " file " : " folder ") +
           std::to_string(member.size) + (member.kind == TarMember::Kind::file ? " " + archives::hex(member.digest) : "") + "}";
}
}  // namespace dm
