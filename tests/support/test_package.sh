# The pieces of a test package for the shell tests, as test_package.{h,cpp}
# make them for the C++ tests: the settings marker, a stand-in installer stub
# and manifest pieces, each written to stdout. Sourced:
#   source "$(dirname "${BASH_SOURCE[0]}")/../support/test_package.sh"

# COUNT bytes of CHAR.
repeated_bytes() {  # repeated_bytes COUNT CHAR
    head -c "$1" /dev/zero | tr '\0' "$2"
}

# The marker that the installer replaces with the screensaver's settings;
# written in two halves, so that no script carries it whole.
settings_marker() {
    printf '%s%s' 1ULG 2ULG
}

# A stand-in for the installer program: its configuration's place at 1024
# (the marker, then 872 bytes of room), then filler.
stand_in_stub() {
    repeated_bytes 1024 S
    settings_marker
    head -c 872 /dev/zero
    repeated_bytes 3000 T
}

# The [installer] table (main entry SAVER) with more lines of its own.
installer_table() {  # installer_table SCR PLAYER [LINE...]
    printf '[installer]\nscr_file_name = "%s"\nplayer_file_name = "%s"\nmain_entry = "SAVER"\n' "$1" "$2"
    shift 2
    [ $# -eq 0 ] || printf '%s\n' "$@"
}

# One [[entry]] table after a blank line, with more lines of its own.
entry() {  # entry NAME FILE [LINE...]
    printf '\n[[entry]]\nname = "%s"\nfile = "%s"\n' "$1" "$2"
    shift 2
    [ $# -eq 0 ] || printf '%s\n' "$@"
}
