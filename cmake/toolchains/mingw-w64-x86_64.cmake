# Cross build for Windows x86-64 with Debian's MinGW-w64 (posix thread model,
# needed for std::thread and std::mutex), linked statically so that the
# program needs no MinGW runtime DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# The libraries built by scripts/build-mingw-deps.sh. The prefix is exported
# for cmake/VarnelDependencies.cmake, which reads it from the environment.
if(NOT DEFINED ENV{VARNEL_MINGW_PREFIX})
  set(ENV{VARNEL_MINGW_PREFIX} /var/cache/varnel/mingw-x86_64)
endif()
set(CMAKE_FIND_ROOT_PATH "$ENV{VARNEL_MINGW_PREFIX}" /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, through a wrapper that keeps a Wine prefix of ours.
find_program(_wine NAMES wine)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh")
endif()
