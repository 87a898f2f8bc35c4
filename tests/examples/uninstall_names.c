/* Runs the SDK's uninstall routine, quiet, with the names given on the
 * command line ("-" for none) and prints what it reports; the exit code is
 * the routine's. Compiled as C89 with -pedantic: the header must stay so.
 *   uninstall_names SCR PLAYER EXTRA RUNTIME */
#include <stdio.h>
#include <string.h>

#define SCRSAVER_UNINSTALL_DEFINE
#include "scrsaver_uninstall.h"

static const char* name_or_none(const char* arg) { return strcmp(arg, "-") == 0 ? NULL : arg; }

int main(int argc, char** argv) {
    struct scrsaver_files files;
    struct scrsaver_uninstall_result r;
    if (argc != 5) {
        fprintf(stderr, "usage: uninstall_names SCR PLAYER EXTRA RUNTIME\n");
        return 64;
    }
    files.scr_file_name = name_or_none(argv[1]);
    files.player_file_name = name_or_none(argv[2]);
    files.extra_file_name = name_or_none(argv[3]);
    files.runtime_file_name = name_or_none(argv[4]);
    r = scrsaver_uninstall(&files, 1);
    printf("removed=%03x at_restart=%03x failed=%03x kept=%03x\n", r.removed, r.at_restart,
           r.failed, r.kept);
    return r.exit_code;
}
