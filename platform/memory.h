// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// Large pixel buffers (tens of MiB) straight from the system.
namespace quiltora::platform {

// Maps at least `size` bytes of zeroed, readable and writable memory and
// gives the size mapped (rounded up) in `mapped`; nullptr when the system
// has none. Backed by huge pages where the system allows it.
void* mapLarge(std::size_t size, std::size_t& mapped);

// Tells the system that the bytes of [data, data + length) inside a mapping
// of mapLarge are no longer needed: the whole pages among them are given back
// and read as zeros if touched again.
void discardLarge(void* data, std::size_t length);

// Gives back what mapLarge returned.
void unmapLarge(void* data, std::size_t mapped);

// Has the C library map every heap block of 1 MiB or more on its own, so
// that it goes back to the system when freed. The libraries that decode a
// picture whole (libheif, libde265) allocate and free planes of tens of MiB
// on every worker; glibc would otherwise raise its mapping threshold after
// the first such free and keep later planes in its arenas, where the freed
// ones stay part of the process. Windows' heap gives blocks this large
// their own mapping already.
void returnLargeBlocksToTheSystem();

} // namespace quiltora::platform
