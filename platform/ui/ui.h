/*
 * User interface: stands in for the instrument run-time's user-interface
 * library. The windowed implementation (ui_qt.cpp) maps panels to Qt 6
 * Widgets loaded from a Qt Designer file with QUiLoader; the display-free
 * twin (ui_headless.cpp) keeps the same state in memory, writes status text
 * to streams and answers dialogs from a script, for tests and the command
 * line. Panel and control ids, and callback names, come from dynamic
 * properties in the resource file: panelId, controlId and callback, and on
 * the panel closeCallback (its close box) and dropCallback (files dropped on
 * it). This header declares what the program calls; the seams through which
 * tests drive panels and script dialogs are in ui_testing.h.
 *
 * Legacy names: the functions in the run-time's style (LoadPanel, SetCtrlAttribute, FileSelectPopup ...) keep
 * the names and arguments of what they stand in for, which the callers were
 * written against; they are not a style to follow. New functions here take
 * camelCase (as the backends' helpers do).
 */
#ifndef KOVAN_PLATFORM_UI_H
#define KOVAN_PLATFORM_UI_H

/* Events delivered to control callbacks. */
#define EVENT_COMMIT 1
#define EVENT_RIGHT_CLICK 5
#define EVENT_FILE_DROPPED 100 /* to a panel's dropCallback; callbackData is the file's path */

/* SetCtrlAttribute attributes. */
#define ATTR_TEXT_COLOR 1

/* FileSelectPopup results and button labels. */
#define VAL_NO_FILE_SELECTED 0
#define VAL_EXISTING_FILE_SELECTED 1
#define VAL_NEW_FILE_SELECTED 2
#define VAL_LOAD_BUTTON 1

typedef int (*CtrlCallbackPtr)(int panel, int control, int event, void *callbackData, int eventData1,
                               int eventData2);

typedef struct UiCallback {
    const char *name; /* the name the resource file binds */
    CtrlCallbackPtr function;
} UiCallback;

/* Reads the program's options as Qt programs do (QCommandLineParser), before
   the run-time starts: --help (-h) prints the usage with description, and
   --version (-v) prints version, on standard output; Qt's own options are
   accepted, and "--" ends the options. Returns -1 when the program goes on
   with its file arguments, else its exit status: 0 after --help or
   --version, 1 after an unknown option (named on standard error). */
int ParseCommandLine(int argc, char **argv, const char *description, const char *version);

/* Starts the run-time. Returns 1, or 0 when it cannot start (no display);
   the reason is then on standard error. */
int InitUserInterface(int argc, char **argv);

/* Names the program to the desktop: settings are kept under organisation
   and application, and windows are matched to the launcher
   <application>.desktop. Call after InitUserInterface, before LoadPanel. */
void SetApplicationNames(const char *organisation, const char *application);

/* Makes callbacks known by name before LoadPanel binds them; the table must
   outlive the panels and ends with a null name. */
void RegisterCallbacks(const UiCallback *table);

/* Loads panel panelId of the resource file. A name without a directory is
   looked for beside the program, then in the installed data folder
   (share/kovan-result-viewer beside bin/). Toggles get back the state they
   had when the program last ran. Returns a panel handle above 0, or a
   negative code when the file, the panel or a named callback is missing. */
int LoadPanel(int parentPanel, const char *fileName, int panelId);

/* Shows the panel. Returns 0 or a negative code. */
int DisplayPanel(int panel);

/* Runs the event loop until QuitUserInterface. Returns the value given there. */
int RunUserInterface(void);

/* Makes RunUserInterface return value. Returns 0. */
int QuitUserInterface(int value);

/* Discards the panel. Returns 0 or a negative code. */
int DiscardPanel(int panel);

/* Reads a toggle's value (1 on, 0 off) into *value. Returns 0 or negative. */
int GetCtrlVal(int panel, int control, int *value);

/* Sets an attribute; ATTR_TEXT_COLOR takes 0xRRGGBB for the whole box. */
int SetCtrlAttribute(int panel, int control, int attribute, int value);

/* Replaces a text box's contents with text. Returns 0 or negative. */
int ResetTextBox(int panel, int control, const char *text);

/* Inserts text as a line at index (-1: after the last). Returns 0 or negative. */
int InsertTextBoxLine(int panel, int control, int index, const char *text);

/* A modal file dialog. Returns VAL_EXISTING_FILE_SELECTED with the full path
   in path (PATH_MAX bytes), or another VAL_ value when cancelled. It opens
   in defaultDirectory; when that is "", in the folder a file was last taken
   from, in this or an earlier session, else the working directory. */
int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *path);

/* A modal Yes/No dialog. Returns 1 for Yes, 0 for No; No is the default
   button, and Escape (and, where the system offers one, the close box)
   answer No. */
int ConfirmPopup(const char *title, const char *message);

/* YesNoCancelPopup's answers. */
#define ANSWER_CANCEL 0
#define ANSWER_YES 1
#define ANSWER_NO 2

/* A modal Yes/No/Cancel dialog. Returns ANSWER_YES, ANSWER_NO or
   ANSWER_CANCEL; Escape and the close box answer ANSWER_CANCEL (neither),
   Enter the default button, defaultAnswer (one of the three). */
int yesNoCancelPopup(const char *title, const char *message, int defaultAnswer);

/* Whether this run-time shows windows (1) or is the display-free twin (0). */
int UiHasDisplay(void);

/* What ShowProgress counts. */
#define PROGRESS_RUNS 1   /* the runs of the result file being imported */
#define PROGRESS_SHEETS 2 /* the sheets of the workbook being saved */

/* Shows that item `done` of `total` of what `what` counts is being worked
   on, on the text box `control` (a transient line that the box's contents
   do not keep); done 0 takes it away. The window repaints and shows it is
   busy meanwhile, but takes no input. Returns 0 or a negative code. */
int ShowProgress(int panel, int control, int what, int done, int total);

/* Hands path to the panel's drop callback once the event loop runs, after
   the files already waiting, as if the file had been dropped on the panel.
   Returns 0, or a negative code when the panel has no drop callback. */
int QueueDroppedFile(int panel, const char *path);

/* The files waiting for a drop callback, dropped or queued, not yet handed
   on: 0 while the last of them is being handled. */
int PendingDroppedFiles(void);

/* Opens the file in the desktop's program for its type. Returns 0 when that
   program was started, 1 when this run-time shows nothing, or -1 with a
   sentence for the status box in message (size bytes). */
int OpenDocument(const char *path, char *message, int size);

#endif
