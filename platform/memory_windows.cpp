#include "memory.h"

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

void unmapLarge(void* data, std::size_t) {
    ::VirtualFree(data, 0, MEM_RELEASE);
}

} // namespace quiltora::platform
