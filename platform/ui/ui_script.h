/*
 * The script that stands in for a person: answers queued for the dialogs
 * and events queued for the event loop (UiScript* in ui_testing.h), with
 * the count of the dialogs shown. Both user interfaces (ui_qt.cpp and
 * ui_headless.cpp) consult it before they would ask a person, so it is
 * kept once, here: filled in ui_script_testing.cpp, which tests link, and
 * always empty in ui_script.cpp, which the programs link. Private to the
 * platform layer.
 */
#ifndef KOVAN_PLATFORM_UI_SCRIPT_H
#define KOVAN_PLATFORM_UI_SCRIPT_H

#include <string>

/* Counts a file dialog about to start in directory. Returns 1 with the
   scripted result and path when one waits, 0 when a person must answer. */
int takeScriptedFileAnswer(const char *directory, int *result, std::string *path);

/* Counts a Yes/No dialog. Returns 1 with the scripted answer when one
   waits, 0 when a person must answer. */
int takeScriptedConfirmAnswer(int *answer);

/* The next scripted event for the event loop. Returns 1 with its control
   and event, 0 when none waits. */
int takeScriptedEvent(int *control, int *event);

/* Whether a scripted event waits. */
int scriptedEventWaiting(void);

/* Forgets the files waiting for a drop callback. Each user interface keeps
   its own queue and defines this; UiResetScript calls it. */
void forgetQueuedFiles(void);

/* Delivers event to the callback of control, as the event loop does with a
   scripted event. Returns 0, or -1 when there is no such control or it has
   no callback. Each user interface defines this; UiFireEvent calls it. */
int fireControlEvent(int panel, int control, int event);

#endif
