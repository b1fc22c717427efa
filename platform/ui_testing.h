/*
 * Test seams of the user interface: driving and inspecting panels without a
 * person, and the script of the display-free twin. The run-time library had
 * no such calls; the program never makes them, only tests and benchmarks do.
 * The first three are implemented by both run-times (ui_qt.cpp and
 * ui_headless.cpp), the script hooks by the display-free twin only, so a
 * windowed test that calls one does not link.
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

/* Display-free twin only: status text goes to statusStream while the box is
   not red and to errorStream while it is; null streams print nothing. */
void UiSetStreams(FILE *statusStream, FILE *errorStream);

/* Display-free twin only: the next FileSelectPopup returns result with path;
   the next ConfirmPopup returns answer; events queued for RunUserInterface. */
void UiScriptFileAnswer(int result, const char *path);
void UiScriptConfirmAnswer(int answer);
void UiScriptEvent(int control, int event);

/* Display-free twin only: how many dialogs were shown since the last reset,
   and the directory the last file dialog started in; UiResetScript clears it
   all. */
int UiConfirmCount(void);
int UiFileDialogCount(void);
const char *UiLastFileDialogDirectory(void);
void UiResetScript(void);

#endif
