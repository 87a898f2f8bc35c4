# Cross-compiling the same sources for 64-bit Windows with mingw-w64. It tests
# the code where 32-bit programs cannot run (under 64-bit Wine) and keeps it
# 64-bit clean; the installer users get stays the 32-bit one.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SS_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
