// SPDX-License-Identifier: GPL-3.0-or-later
#include "library.h"

#include <dlfcn.h>

namespace quiltora::platform {

SharedLibrary::~SharedLibrary() {
    if (m_handle != nullptr) {
        dlclose(m_handle);
    }
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
        m_handle = other.m_handle;
        other.m_handle = nullptr;
    }
    return *this;
}

std::string sharedLibraryFileName(const std::string& base, int version) {
    return "lib" + base + ".so." + std::to_string(version);
}

SharedLibrary SharedLibrary::load(const std::string& name, std::string& error) {
    SharedLibrary library;
    dlerror();
    // Never unmapped, even after the last dlclose: a decoder's threads and
    // its libraries' exit handlers may still refer to its code at exit.
    library.m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library.m_handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : name;
    }
    return library;
}

void* SharedLibrary::symbol(const char* name) const {
    return m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
}

} // namespace quiltora::platform
