/*
 * The status box: the one place where every subsystem reports progress and
 * failures to the user. It is a sink with two implementations, chosen when
 * the program is linked: the window's main panel (status_panel.cpp), where
 * an error turns the box red, and the command line's console
 * (cli/cli_console.cpp), where it goes to standard error. Callers say
 * whether a line is an error; how that shows is the sink's business.
 */
#ifndef KOVAN_STATUS_H
#define KOVAN_STATUS_H

#include "platform/ui/ui.h" /* PROGRESS_* */

#define STATUS_BOX 5 /* control id of the status box on the main panel */

/* One implementation of the status box; exactly one object linked into a
   program defines statusSink. */
typedef struct StatusSink {
    void (*message)(int isError, int replace, const char *text);
    void (*progress)(int what, int done, int total);
} StatusSink;

extern const StatusSink statusSink;

/* The window's sink writes into the status box of panel, the main panel,
   from now on (the command line's console has no panel). */
void statusShowOn(int panel);

/* The panel statusShowOn gave, 0 before. */
int statusPanel(void);

/* Reports text as an error (isError 1) or as progress; replace 1 starts
   the box afresh, 0 appends a line. Never fails. */
void statusMessage(int isError, int replace, const char *text);

/* Shows that item `done` of `total` is being worked on, the runs being
   imported or the sheets being saved (PROGRESS_*), beside the status box's
   lines rather than among them; done 0 takes the progress away. */
void statusProgress(int what, int done, int total);

#endif
