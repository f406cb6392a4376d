// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace quiltora::imaging {

// Bytes for large pixel buffers (tens of MiB), mapped straight from the
// system (huge pages where it allows them), not from the heap.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size) {
        if (size == 0) {
            return;
        }
        void* p = platform::mapLarge(size, m_mapped);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        m_data = static_cast<std::uint8_t*>(p);
    }
    ~LargeBuffer() {
        if (m_data != nullptr) {
            platform::unmapLarge(m_data, m_mapped);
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
    // Gives the pages of the first `length` bytes back to the system (see
    // platform::discardLarge): for bytes already read out and never needed again.
    void discardFront(std::size_t length) const {
        if (m_data != nullptr) {
            platform::discardLarge(m_data, length);
        }
    }
    explicit operator bool() const { return m_data != nullptr; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_mapped = 0;
};

} // namespace quiltora::imaging
