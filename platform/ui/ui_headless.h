/*
 * The display-free twin (ui_headless.cpp) as the command line's console. On
 * the command line its status box is standard error: black lines and red
 * lines alike go there, and the progress of an import is one line that is
 * rewritten in place while standard error is a terminal. The windowed
 * run-time has no console, so only programs built on the twin call this.
 */
#ifndef KOVAN_PLATFORM_UI_HEADLESS_H
#define KOVAN_PLATFORM_UI_HEADLESS_H

/* Sets how the status box prints: quiet 1 keeps only the red (error) lines;
   prefix (copied, "" for none) begins every printed line; progressName names
   the file on the progress line, null for no progress. */
void UiSetConsole(int quiet, const char *prefix, const char *progressName);

#endif
