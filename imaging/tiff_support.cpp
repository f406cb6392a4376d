// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiff_support.h"

#include "tiff_reader.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace quiltora::imaging::detail {
namespace {

int keepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = module != nullptr && module[0] != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1; // handled: no process-wide handler runs
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TiffOptions::TiffOptions(TiffMessages& messages) : m_options(TIFFOpenOptionsAlloc()) {
    // Messages about no handle at all would go to the process-wide
    // handlers, which print to the standard error stream by default.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    if (m_options == nullptr) {
        throw std::bad_alloc();
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(m_options, static_cast<tmsize_t>(kMaxTiffAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(m_options, keepError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(m_options, dropWarning, nullptr);
}

TiffOptions::~TiffOptions() {
    TIFFOpenOptionsFree(m_options);
}

} // namespace quiltora::imaging::detail
