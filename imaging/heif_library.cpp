// SPDX-License-Identifier: GPL-3.0-or-later
#include "heif_library.h"

#include "messages.h"

#ifdef QUILTORA_HEIF_LOADED
#include "platform/library.h"
#endif

namespace quiltora::imaging::heif {

#ifdef QUILTORA_HEIF_LOADED

namespace {

// Supplies the table of libheif functions, either resolved from a shared library at run time or
// filled with the addresses of linked ones. In the loaded build, api() reaches load() through
// loaded(), which keeps the one result, library handle included, in a static. `ready` is set only
// after every function has resolved, so a partly filled table is never handed out.
struct Loaded {
    platform::SharedLibrary library;
    Api api;
    std::string error;
    bool ready = false;
};

Loaded load() {
    Loaded l;
    std::string reason;
    // libheif's interface version 1, as its Debian package libheif1 names it.
    const std::string fileName = platform::sharedLibraryFileName("heif", 1);
    l.library = platform::SharedLibrary::load(fileName, reason);
    if (!l.library) {
        l.error = message(QT_TRANSLATE_NOOP("quiltora", "无法加载 HEIF 解码库 %1：%2"), {fileName, reason});
        return l;
    }
// The return leaves load() itself, so the first missing function ends the loading with its name in
// the error. The pointer types come from libheif's own declarations.
#define QUILTORA_HEIF_RESOLVE(name)                                                                          \
    l.api.name = reinterpret_cast<decltype(&::name)>(l.library.symbol(#name));                               \
    if (l.api.name == nullptr) {                                                                             \
        l.error = message(QT_TRANSLATE_NOOP("quiltora", "HEIF 解码库 %1 缺少函数 %2"), {fileName, #name});   \
        return l;                                                                                            \
    }
    QUILTORA_HEIF_FUNCTIONS(QUILTORA_HEIF_RESOLVE)
#undef QUILTORA_HEIF_RESOLVE
    l.ready = true;
    return l;
}

// Loaded on first use, once (thread-safe), and kept for the whole run.
const Loaded& loaded() {
    // A failed load is kept as well: later calls report the same error without trying again.
    static const Loaded instance = load();
    return instance;
}

} // namespace

// `error` is left untouched on success.
const Api* api(std::string& error) {
    const Loaded& l = loaded();
    if (!l.ready) {
        error = l.error;
        return nullptr;
    }
    return &l.api;
}

#else

// Cannot fail, so the error argument stays unused; the static is filled on the first call.
const Api* api(std::string&) {
    static const Api linked = [] {
        Api a;
#define QUILTORA_HEIF_LINK(name) a.name = &::name;
        QUILTORA_HEIF_FUNCTIONS(QUILTORA_HEIF_LINK)
#undef QUILTORA_HEIF_LINK
        return a;
    }();
    return &linked;
}

#endif

} // namespace quiltora::imaging::heif
