// SPDX-License-Identifier: GPL-3.0-or-later
#include "memory.h"

#include <cstdint>

#include <windows.h>

namespace quiltora::platform {

// Large pages need a privilege users do not have: plain pages.
void* mapLarge(std::size_t size, std::size_t& mapped) {
    constexpr std::size_t kGranule = std::size_t{64} << 10;
    mapped = (size + kGranule - 1) / kGranule * kGranule;
    void* p = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) {
        mapped = 0;
    }
    return p;
}

void discardLarge(void* data, std::size_t length) {
    constexpr std::uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + length) / kPage * kPage;
    if (end > start) {
        // The pages stay committed (a later write still lands) but their
        // contents need not be kept, and they leave the working set.
        ::VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESET, PAGE_READWRITE);
        ::VirtualUnlock(reinterpret_cast<void*>(start), end - start);
    }
}

void unmapLarge(void* data, std::size_t) {
    ::VirtualFree(data, 0, MEM_RELEASE);
}

void returnLargeBlocksToTheSystem() {}

} // namespace quiltora::platform
