# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiling for 64-bit Windows with Debian's mingw-w64 and running the
# results under Wine. Pass it by absolute path:
#   cmake -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake ...
#
# Two uses:
# - Qt-free projects (tests/win32): everything linked -static, so an .exe
#   needs no DLL beside it.
# - The whole program against the Windows SDK of scripts/build-win-sdk.sh,
#   named by the cache variable QUILTORA_WIN_SDK or the environment variable
#   of the same name: Qt is found there (host tools from /usr), and the C++
#   runtime is linked dynamically, because Qt's DLLs already use
#   libstdc++-6.dll and one process must not hold two C++ runtimes. The
#   runtime DLLs are then shipped beside the program (QUILTORA_WIN_RUNTIME_DLLS).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers: the default -win32 thread model has no std::mutex or
# std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUILTORA_WIN_SDK AND DEFINED ENV{QUILTORA_WIN_SDK})
    set(QUILTORA_WIN_SDK "$ENV{QUILTORA_WIN_SDK}")
endif()
set(QUILTORA_WIN_SDK "${QUILTORA_WIN_SDK}" CACHE PATH "Windows SDK of scripts/build-win-sdk.sh (empty: no Qt, static)")
# try_compile projects read this file again and need the same answer.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILTORA_WIN_SDK)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test, gtest_discover_tests and try_run run every .exe through this.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")

if(QUILTORA_WIN_SDK)
    if(NOT EXISTS "${QUILTORA_WIN_SDK}/lib/cmake/Qt6/Qt6Config.cmake")
        message(FATAL_ERROR "QUILTORA_WIN_SDK=${QUILTORA_WIN_SDK} holds no Qt 6; build it with scripts/build-win-sdk.sh")
    endif()
    list(PREPEND CMAKE_FIND_ROOT_PATH "${QUILTORA_WIN_SDK}")
    list(PREPEND CMAKE_PREFIX_PATH "${QUILTORA_WIN_SDK}")
    # Qt's host tools (moc, uic, rcc, lrelease) are Debian's, of the same Qt
    # version as the SDK.
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

    # The mingw runtime the program and Qt's DLLs share, as the compiler
    # finds it (gcc's folder and the mingw-w64 library folder).
    set(QUILTORA_WIN_RUNTIME_DLLS "")
    set(_quiltora_dll_dirs "${QUILTORA_WIN_SDK}/bin")
    foreach(_quiltora_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_quiltora_dll}
                        OUTPUT_VARIABLE _quiltora_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(_quiltora_path "${_quiltora_path}" REALPATH)
        if(NOT IS_ABSOLUTE "${_quiltora_path}" OR NOT EXISTS "${_quiltora_path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_quiltora_dll} is")
        endif()
        list(APPEND QUILTORA_WIN_RUNTIME_DLLS "${_quiltora_path}")
        get_filename_component(_quiltora_dir "${_quiltora_path}" DIRECTORY)
        list(APPEND _quiltora_dll_dirs "${_quiltora_dir}")
    endforeach()
    list(REMOVE_DUPLICATES _quiltora_dll_dirs)
    # Executables of the build tree find Qt's and the runtime's DLLs through
    # WINEPATH (Qt's plugins then through Qt6Core.dll's own folder).
    string(REPLACE ";" ":" QUILTORA_WIN_DLL_DIRS "${_quiltora_dll_dirs}")
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "QUILTORA_WINE_DLL_DIRS=${QUILTORA_WIN_DLL_DIRS}"
                                      "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
else()
    # Static, so an .exe needs no libstdc++/libgcc DLLs beside it; without
    # them Wine would exit 53 without a word.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
