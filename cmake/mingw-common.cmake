# What both Windows toolchains share. SS_WINE_ARCH names the Wine that runs
# this build's programs; every test that starts Wine passes it on, so the
# scripts never have to guess (scripts/wine-env.sh).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SS_WINE env SS_WINE_ARCH=${SS_WINE_ARCH})
set(CMAKE_CROSSCOMPILING_EMULATOR ${SS_WINE} ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
