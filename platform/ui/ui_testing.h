/*
 * Test seams of the user interface: driving and inspecting panels without a
 * person, and scripted answers in place of dialogs. The run-time library had
 * no such calls; the program never makes them, only tests and benchmarks do.
 * Both run-times (ui_qt.cpp and ui_headless.cpp) implement them, except where
 * a group says otherwise, so a test that calls a seam of the other run-time
 * does not link.
 */
#ifndef KOVAN_PLATFORM_UI_TESTING_H
#define KOVAN_PLATFORM_UI_TESTING_H

#include <stdio.h>

/* Delivers event to the callback of control as if the user had acted. */
int UiFireEvent(int panel, int control, int event);

/* Sets a toggle's value without an event. */
int UiSetToggle(int panel, int control, int value);

/* Copies a text box's contents into text (size bytes); returns its colour. */
int UiReadTextBox(int panel, int control, char *text, int size);

/* Drops the count files named in paths on the panel, as a file manager does.
   Returns 1 when the panel took them, 0 when it refused, negative when there
   is no such panel. */
int UiDropFiles(int panel, const char *const *paths, int count);

/* The next FileSelectPopup returns result with path, without showing itself;
   the next ConfirmPopup or yesNoCancelPopup returns answer (for the latter
   an ANSWER_ value); events are queued for
   RunUserInterface, which delivers them after the dropped files waiting. */
void UiScriptFileAnswer(int result, const char *path);
void UiScriptConfirmAnswer(int answer);
void UiScriptEvent(int control, int event);

/* How many dialogs were shown (UiConfirmCount: ConfirmPopup and
   yesNoCancelPopup) since the last reset, and the directory the
   last file dialog started in; UiResetScript clears it all. */
int UiConfirmCount(void);
int UiFileDialogCount(void);
const char *UiLastFileDialogDirectory(void);
void UiResetScript(void);

/* Windowed run-time only: hook is called each time a long callback lets the
   window repaint (null: none); UiCursorIsBusy tells whether the busy cursor
   is shown. */
void UiSetRepaintHook(void (*hook)(void));
int UiCursorIsBusy(void);

#endif
