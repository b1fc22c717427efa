/*
 * What the Win32 run-time shares with its test seams (ui_win_testing.cpp)
 * and nobody else. Private to platform/ui/.
 */
#ifndef KOVAN_PLATFORM_UI_WIN_PRIVATE_H
#define KOVAN_PLATFORM_UI_WIN_PRIVATE_H

#include <string>

#include <windows.h>

/* The window of a panel, or null. */
HWND panelWindow(int panel);

/* The window of a control, or null. */
HWND controlWindow(int panel, int control);

/* Sets a toggle as a click would, and keeps its state, without an event.
   Returns 0, or -1 when control is no toggle. */
int setToggle(int panel, int control, int value);

/* A text box's contents as its window shows them, lines joined by "\n",
   into *text. Returns its colour, 0xRRGGBB, or -1 when there is no box. */
int readTextBox(int panel, int control, std::string *text);

/* Calls hook each time a long callback lets the window repaint (null: none). */
void setRepaintHook(void (*hook)(void));

/* Whether the run-time has put up the busy cursor. */
bool busyCursorShown(void);

#endif
