# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
# Qt for Windows is found under $PEXILO_QT_WINDOWS (see build-qt.sh); Qt's host tools (moc, rcc)
# come from Debian's own Qt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PEXILO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PEXILO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PEXILO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PEXILO_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PEXILO_MINGW})
if(DEFINED ENV{PEXILO_QT_WINDOWS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{PEXILO_QT_WINDOWS})
endif()
# Programs run here; libraries, headers and packages are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr CACHE PATH "Qt's host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt's host CMake packages")
