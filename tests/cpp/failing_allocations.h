// The test runners' operator new, which a test can make fail: the check of
// the tar stream must refuse, never pass on, what it had no memory to check.
#pragma once

#include <cstddef>

namespace allocations {

// The allocation after `succeeding` more succeed throws std::bad_alloc;
// none after it fails.
void failAfter(size_t succeeding);
// Whether that allocation has failed.
bool failed();
// No allocation fails.
void allowAll();
// How many allocations were made so far.
size_t made();

}  // namespace allocations
