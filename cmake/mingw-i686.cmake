# Cross-compiling for 32-bit Windows with mingw-w64: the installer users get.
# Programs run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SS_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
