// Resource ids of the installer, shared by installer.rc and the program.
#pragma once

#define IDI_APP 200            // icon group: 32x32 in 16 and 256 colours
#define IDD_PROGRESS 1010      // the progress dialog
#define IDC_PROGRESS_BAR 1000  // msctls_progress32 in the dialog
#define IDC_PROGRESS_TEXT 1001 // static text above the bar
#define IDC_PROGRESS_ICON 200  // the dialog's icon control shows IDI_APP
