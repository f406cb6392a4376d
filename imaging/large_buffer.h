#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace quiltora::imaging {

// Uninitialised bytes for large pixel buffers (tens of MiB), mapped straight
// from the system and backed by huge pages where the kernel allows it:
// first touches then cost one fault per 2 MiB instead of one per 4 KiB,
// which on virtual machines is a measurable part of a merge.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size) {
        if (size == 0) {
            return;
        }
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        m_mapped = (size + kHuge - 1) / kHuge * kHuge;
        void* p = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            m_mapped = 0;
            throw std::bad_alloc();
        }
        ::madvise(p, m_mapped, MADV_HUGEPAGE);
        m_data = static_cast<std::uint8_t*>(p);
    }
    ~LargeBuffer() {
        if (m_data != nullptr) {
            ::munmap(m_data, m_mapped);
        }
    }
    LargeBuffer(LargeBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_mapped(std::exchange(other.m_mapped, 0)) {}
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_mapped, other.m_mapped);
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    std::uint8_t* get() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_mapped = 0;
};

} // namespace quiltora::imaging
