# SPDX-License-Identifier: GPL-3.0-or-later
# quiltora_options: the settings every target of the project links (the
# warnings, Qt without keywords, the version text, the sanitizers when asked
# for, and on Windows the one preamble of the system's headers). Included by
# the main project and by the Windows layers' test project (tests/win32).
add_library(quiltora_options INTERFACE)
target_compile_options(quiltora_options INTERFACE -Wall -Wextra -Wpedantic)
if(QUILTORA_WERROR)
    target_compile_options(quiltora_options INTERFACE -Werror)
endif()
target_compile_definitions(quiltora_options INTERFACE
    QT_NO_KEYWORDS
    QUILTORA_VERSION_TEXT="${PROJECT_VERSION}")
if(WIN32)
    # Windows 10 and later; the lean headers without min/max macros; the wide
    # functions by default, as Qt has them (the code names the ANSI or wide
    # function it means explicitly).
    target_compile_definitions(quiltora_options INTERFACE
        "$<$<COMPILE_LANGUAGE:C,CXX>:WIN32_LEAN_AND_MEAN;NOMINMAX;_WIN32_WINNT=0x0A00;UNICODE;_UNICODE>")
endif()
if(QUILTORA_SANITIZE)
    target_compile_options(quiltora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(quiltora_options INTERFACE -fsanitize=address,undefined)
endif()

# The project's four-part version as a fixed file version's two halves, for
# the systems whose programs carry no version resource (platform/).
math(EXPR _quiltora_version_ms "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR _quiltora_version_ls "(${PROJECT_VERSION_PATCH} << 16) | ${PROJECT_VERSION_TWEAK}" OUTPUT_FORMAT HEXADECIMAL)
set(QUILTORA_FILE_VERSION_DEFINITIONS
    QUILTORA_FILE_VERSION_MS=${_quiltora_version_ms}u QUILTORA_FILE_VERSION_LS=${_quiltora_version_ls}u)
