# Cross build for Windows with Debian's mingw-w64 in its win32 thread model. The preset names
# the processor: i686 (the product) or x86_64. Wine's loader for that processor runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_PROCESSOR}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(MINGW_PROCESSOR STREQUAL "i686")
  set(wine_loader wine)
else()
  set(wine_loader wine64)
endif()
find_program(WINE_LOADER NAMES ${wine_loader} PATHS /usr/lib/wine NO_DEFAULT_PATH
             DOC "Wine's loader for this processor; without one the build is checked, not run")
if(WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_LOADER})
endif()
