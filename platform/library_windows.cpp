// SPDX-License-Identifier: GPL-3.0-or-later
#include "library.h"

#include "error.h"
#include "paths.h"

#include <windows.h>

namespace quiltora::platform {

// Loads DLLs by UTF-8 name and looks up their functions, with a SharedLibrary owning the module
// handle that its destructor or a move assignment gives back. A null handle means nothing is
// loaded: load then leaves the system's text in `error`, and symbol answers null. Addresses from
// symbol hold only while the library stays loaded, so the object must outlive their use.
SharedLibrary::~SharedLibrary() {
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
    }
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (m_handle != nullptr) {
            FreeLibrary(static_cast<HMODULE>(m_handle));
        }
        m_handle = other.m_handle;
        // Emptied so that the handle is not freed a second time by `other`'s destructor.
        other.m_handle = nullptr;
    }
    return *this;
}

std::string sharedLibraryFileName(const std::string& base, int /*version*/) {
    return "lib" + base + ".dll";
}

SharedLibrary SharedLibrary::load(const std::string& name, std::string& error) {
    SharedLibrary library;
    // Only from the program's folder and the system's: never the current one.
    library.m_handle = LoadLibraryExW(pathFromUtf8(name).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library.m_handle == nullptr) {
        error = errorText(lastError());
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    return m_handle != nullptr ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name))
                               : nullptr;
}

} // namespace quiltora::platform
