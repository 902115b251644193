# Cross-compiling the Windows program on Linux with mingw-w64 (64-bit, posix thread model:
# the win32 thread model of GCC 12 has no std::thread or std::mutex).
#
# scripts/build-windows passes the dependency prefixes it built (TABULOR_WINDOWS_PREFIXES,
# a ;-list) and the Wine runner (TABULOR_WINE_RUNNER) used to run test programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1) # Windows 7
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TABULOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TABULOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABULOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TABULOR_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TABULOR_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TABULOR_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Dependencies come only from the cross prefixes, programs only from the host.
set(TABULOR_WINDOWS_PREFIXES "" CACHE STRING "Prefixes of the cross-built dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${TABULOR_MINGW_TRIPLET} ${TABULOR_WINDOWS_PREFIXES})
set(CMAKE_PREFIX_PATH ${TABULOR_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross prefixes, and always answers for static linking, so that
# a library's private dependencies (ws2_32, crypt32, ...) reach the link line.
set(TABULOR_PKG_CONFIG_WRAPPER "" CACHE FILEPATH "pkg-config for the cross prefixes")
if(TABULOR_PKG_CONFIG_WRAPPER)
  set(PKG_CONFIG_EXECUTABLE ${TABULOR_PKG_CONFIG_WRAPPER} CACHE FILEPATH "" FORCE)
endif()

# Windows 7 is the oldest system the program runs on. The program's own code calls the
# wide ("W") Windows functions; the dependencies are built with their own defaults.
set(TABULOR_WINDOWS_DEFINES "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
if(NOT TABULOR_DEPENDENCY_BUILD)
  string(APPEND TABULOR_WINDOWS_DEFINES " -DUNICODE -D_UNICODE")
endif()
set(CMAKE_C_FLAGS_INIT "${TABULOR_WINDOWS_DEFINES}")
# mingw-w64's GCC 12 reports a false -Wrestrict inside std::string::replace (GCC bug
# 105329); with warnings as errors that would stop every file that replaces text.
set(CMAKE_CXX_FLAGS_INIT "${TABULOR_WINDOWS_DEFINES} -Wno-restrict")

# No runtime DLLs beside the program: libgcc, libstdc++ and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (private prefix, UTF-8 locale) through this runner.
set(TABULOR_WINE_RUNNER "" CACHE FILEPATH "Runs a Windows program under Wine")
if(TABULOR_WINE_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TABULOR_WINE_RUNNER})
endif()
