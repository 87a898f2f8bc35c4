# What both Windows toolchains share; each sets CMAKE_SYSTEM_PROCESSOR (i686
# or x86_64) and SS_WINE_ARCH first. The posix thread model: scrpack.exe
# compresses on threads. SS_WINE_ARCH names the Wine that runs this build's
# programs; every test that starts Wine passes it on, so the scripts never
# have to guess (scripts/wine-env.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(ss_mingw ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${ss_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ss_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ss_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ss_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SS_WINE env SS_WINE_ARCH=${SS_WINE_ARCH})
set(CMAKE_CROSSCOMPILING_EMULATOR ${SS_WINE} ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
