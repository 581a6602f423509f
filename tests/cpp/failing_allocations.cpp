/*
 * Replaces the program's operator new and delete with versions over malloc and free that count
 * allocations and can make one chosen allocation throw. Every form of new goes through one
 * function, so the count and the planned failure cover them all.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace allocations {
namespace {

size_t count = 0;
bool armed = false;
size_t left = 0;
bool hasFailed = false;

void* allocate(size_t size) {
    ++count;
    // After failAfter(2), left goes 2, 1, 0 over two successes and the third call throws.
    // Disarming first lets the allocations made while the failure is handled succeed.
    if (armed && left-- == 0) {
        armed = false;
        hasFailed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void failAfter(size_t succeeding) {
    armed = true;
    left = succeeding;
    hasFailed = false;
}

bool failed() { return hasFailed; }

// Leaves hasFailed as it is, so failed() still answers for the last plan.
void allowAll() { armed = false; }

size_t made() { return count; }

}  // namespace allocations

void* operator new(size_t size) { return allocations::allocate(size); }
void* operator new[](size_t size) { return allocations::allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocations::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
