// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Shared libraries loaded while the program runs: a large decoder that most
// runs never need is loaded on the first picture that needs it, so that
// starting the program does not pay for it.
namespace quiltora::platform {

// A shared library loaded by name (dlopen, LoadLibraryExW). Its code stays
// mapped until the process ends (RTLD_NODELETE where the system has it).
// The file name the system's loader knows a library by, from its base name
// and its interface version: "libheif.so.1" here for ("heif", 1), "libheif.dll"
// on Windows (mingw's names carry no version).
std::string sharedLibraryFileName(const std::string& base, int version);

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the library `name` ("libheif.so.1") from the system's search
    // path. Empty when it cannot be loaded; `error` then holds the system's
    // reason.
    static SharedLibrary load(const std::string& name, std::string& error);

    explicit operator bool() const { return m_handle != nullptr; }

    // The address of the exported symbol `name`; null when it has none.
    void* symbol(const char* name) const;

private:
    void* m_handle = nullptr;
};

} // namespace quiltora::platform
