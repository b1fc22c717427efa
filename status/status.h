/*
 * The status box: the one place where every subsystem reports progress and
 * failures to the user. In the window it is the text box of the main panel;
 * on the command line the display-free panel echoes it to standard error.
 */
#ifndef KOVAN_STATUS_H
#define KOVAN_STATUS_H

#include "platform/ui/ui.h" /* PROGRESS_* */

#define STATUS_BOX 5 /* control id of the status box on the main panel */

/* Writes text into the status box: red for an error, black otherwise (the
   colour holds for the whole box); replaces the contents or appends a line. */
void statusMessage(int isError, int replace, const char *text);

/* Shows that item `done` of `total` is being worked on, the runs being
   imported or the sheets being saved (PROGRESS_*), beside the status box's
   lines rather than among them; done 0 takes the progress away. */
void statusProgress(int what, int done, int total);

#endif
