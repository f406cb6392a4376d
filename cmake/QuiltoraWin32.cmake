# The Windows-only layers as one Qt-free static library, quiltora_win32: the
# registry store of the settings, the version text read from the program's
# version resource and the shell's "print" verb, built together with the
# portable settings code they plug into (not the .reg file store, which is
# POSIX-only). include() it from a project whose target system is Windows.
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
    ${_quiltora_root}/settings/win32_registry.h
    ${_quiltora_root}/settings/win32_version.cpp
    ${_quiltora_root}/settings/win32_version.h
    ${_quiltora_root}/ui/print_service.h
    ${_quiltora_root}/ui/print_service_shell.cpp
    ${_quiltora_root}/ui/print_service_shell.h)
target_include_directories(quiltora_win32 PUBLIC ${_quiltora_root})
target_compile_features(quiltora_win32 PUBLIC cxx_std_20)
target_compile_options(quiltora_win32 PRIVATE -Wall -Wextra -Wpedantic)
# Windows 10 and later, the ANSI/wide functions named explicitly (no UNICODE).
target_compile_definitions(quiltora_win32 PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(quiltora_win32 PUBLIC advapi32 version shell32)

# Gives `target` the program's resources (icon, manifest, version resource) configured
# from the calling project's four-part version (project(... VERSION a.b.c.d)).
function(quiltora_add_version_resource target)
    if(PROJECT_VERSION_TWEAK STREQUAL "")
        message(FATAL_ERROR "quiltora_add_version_resource needs a four-part project version")
    endif()
    set(QUILTORA_ICON_FILE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/data/icons/org.kestrova.Quiltora.ico)
    set(QUILTORA_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/quiltora.manifest.in ${QUILTORA_MANIFEST_FILE} @ONLY)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/quiltora.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
