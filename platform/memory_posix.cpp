// SPDX-License-Identifier: GPL-3.0-or-later
#include "memory.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quiltora::platform {

void* mapLarge(std::size_t size, std::size_t& mapped) {
    // Huge pages make first touches cost one fault per 2 MiB instead of one
    // per 4 KiB, which on virtual machines is a measurable part of a merge.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    mapped = (size + kHuge - 1) / kHuge * kHuge;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        mapped = 0;
        return nullptr;
    }
    ::madvise(p, mapped, MADV_HUGEPAGE);
    return p;
}

void discardLarge(void* data, std::size_t length) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + length) / page * page;
    if (end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
}

void unmapLarge(void* data, std::size_t mapped) {
    ::munmap(data, mapped);
}

void returnLargeBlocksToTheSystem() {
#if defined(__GLIBC__)
    // A threshold set by hand also stops glibc from moving it.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace quiltora::platform
