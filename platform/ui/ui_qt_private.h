/*
 * What the windowed run-time shares with its test seams (ui_qt_testing.cpp)
 * and nobody else. Private to platform/ui/.
 */
#ifndef KOVAN_PLATFORM_UI_QT_PRIVATE_H
#define KOVAN_PLATFORM_UI_QT_PRIVATE_H

#include <QUrl>
#include <QWidget>

/* The top widget of a panel, or null. */
QWidget *panelWidget(int panel);

/* The widget of a control, or null. */
QWidget *controlWidget(int panel, int control);

/* A local file's URL, as a file manager drops it. */
QUrl localFileUrl(const char *path);

/* Calls hook each time a long callback lets the window repaint (null: none). */
void setRepaintHook(void (*hook)(void));

/* Whether the run-time has put up the busy cursor. */
bool busyCursorShown(void);

#endif
