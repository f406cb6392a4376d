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

} // namespace quiltora::platform
