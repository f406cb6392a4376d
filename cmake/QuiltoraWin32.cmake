# The Windows-only layers as one Qt-free static library, quiltora_win32: the
# registry store of the settings, built together with the portable settings
# code it plugs into (not the .reg file store, which is POSIX-only).
# include() it from a project whose target system is Windows.
if(NOT WIN32)
    message(FATAL_ERROR "QuiltoraWin32.cmake builds Windows code; use a Windows target or the mingw-w64 toolchain file")
endif()

get_filename_component(_quiltora_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

add_library(quiltora_win32 STATIC
    ${_quiltora_root}/settings/registry.cpp
    ${_quiltora_root}/settings/registry.h
    ${_quiltora_root}/settings/merge_settings_store.cpp
    ${_quiltora_root}/settings/merge_settings_store.h
    ${_quiltora_root}/settings/win32_registry.cpp
    ${_quiltora_root}/settings/win32_registry.h)

target_include_directories(quiltora_win32 PUBLIC ${_quiltora_root})
target_compile_features(quiltora_win32 PUBLIC cxx_std_20)
target_compile_options(quiltora_win32 PRIVATE -Wall -Wextra -Wpedantic)
# Windows 10 and later, the ANSI/wide functions named explicitly (no UNICODE).
target_compile_definitions(quiltora_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(quiltora_win32 PUBLIC advapi32)

