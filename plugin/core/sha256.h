// SHA-256 (FIPS 180-4) of bytes that arrive in pieces: the digest of what
// the stream check let through, and of what tar made of it. All its
// arithmetic is on 32-bit words, which the boxes' 32-bit CPUs do natively.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dm {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256() noexcept;
    void update(const void* data, size_t size) noexcept;
    // The digest of everything given; the hash starts afresh.
    Digest finish() noexcept;

private:
    void compress(const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_;
    size_t filled_;
    std::uint64_t length_;
};

}  // namespace dm
