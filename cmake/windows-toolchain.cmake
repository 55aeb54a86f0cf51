# Cross-builds Tidewatch for Windows x86-64 with mingw-w64's GCC. The -posix
# compilers are named explicitly: the -win32 thread model has no std::thread
# or std::mutex, and the unsuffixed names follow whichever was installed last.
# Everything links statically, so the programs need no DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TW_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW_HOST}-windres)
set(CMAKE_AR ${TW_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TW_MINGW_HOST}-ranlib CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries built by scripts/windows-deps.sh, and mingw-w64's own root.
get_filename_component(TW_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT DEFINED TW_WINDOWS_DEPS)
  set(TW_WINDOWS_DEPS ${TW_SOURCE_ROOT}/build/windows-deps)
endif()
set(CMAKE_FIND_ROOT_PATH ${TW_WINDOWS_DEPS}/prefix /usr/${TW_MINGW_HOST})
set(CMAKE_PREFIX_PATH ${TW_WINDOWS_DEPS}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine, in a private prefix under build/.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TW_SOURCE_ROOT}/scripts/wine-run.sh)
