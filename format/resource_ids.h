// The installer's resource ids, shared by resources/installer.rc and the
// program. The resource compiler reads only #define lines, so these stay
// macros.
#pragma once

#define RESOURCE_ICON 200              // the program's icon group
#define RESOURCE_PROGRESS_DIALOG 1010  // the progress dialog's template
#define CONTROL_PROGRESS_BAR 1000      // msctls_progress32 in the dialog
#define CONTROL_PROGRESS_TEXT 1001     // the static text above the bar
// The dialog's icon control, numbered as the icon it shows.
#define CONTROL_PROGRESS_ICON RESOURCE_ICON
