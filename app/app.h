/*
 * The application shell: the entry point, the main panel's callbacks and the
 * help text. The status box they write to is the status/ unit's.
 */
#ifndef KOVAN_APP_H
#define KOVAN_APP_H

#include "platform/ui/ui.h"
#include "status/status.h"

#define MAIN_PANEL_ID 1
#define APPLY_TOGGLE 7
#define SUMMARY_TOGGLE 8
#define BASELINE_BUTTON 9
#define PRINT_ALL_ROWS_TOGGLE 10
#define HTML_TOGGLE 11
#define RESOURCE_FILE "ExcelKovanReport.uir"
#define ORGANISATION_NAME "Kovan"              /* settings are kept under these names */
#define APPLICATION_NAME "kovan-result-viewer" /* also the launcher: kovan-result-viewer.desktop */

/* The answer to --version, ending in a newline: the program, its version,
   and any lines that belong with them. */
const char *appVersionText(void);

/* Writes the twelve-line help text into the status box, replacing it, black. */
void appDescription(void);

/* The help text as one string, lines joined by single newlines. */
const char *appHelpText(void);

/* Control callbacks bound by name from the resource file; each returns 0.
   Import serves the two buttons that take a result file from the dialog:
   Import Data, and Baseline, which without a baseline asks for the result
   file of an earlier build that the next imports are compared with, and
   with one asks whether to stop comparing, saying the outcome in the
   status box. */
int Import(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int Quit(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int Info(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

/* The panel's drop callback: imports the file whose path is callbackData as
   if it had been chosen in the file dialog. Files dropped on the panel and
   files named on the command line come here. Returns 0. */
int ImportFile(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

/* Forgets what the window keeps between imports (the baseline, the noise
   reference, the dialog's folder), as a window that has just started; for
   the tests, which start many windows in one process. */
void appForgetSession(void);

/* The callback table handed to the run-time, ending with a null name. */
extern const UiCallback appCallbacks[];

/* Answers --help and --version, or starts the run-time, loads the panel,
   shows the help, queues the result files named in argv for import (every
   argument but Qt's options and a first "--", by its bytes) and runs the
   event loop. Returns 0 after Quit or an answer, 1 after an unknown
   option, -1 when the run-time or the panel cannot be set up. */
int appMain(int argc, char **argv);

#endif
