/*
 * The status box: the one place where every subsystem reports progress and
 * failures to the user. In the window it is the text box of the main panel;
 * on the command line the display-free panel echoes it to standard error.
 */
#ifndef KOVAN_STATUS_H
#define KOVAN_STATUS_H

#define STATUS_BOX 5 /* control id of the status box on the main panel */

/* Writes text into the status box: red for an error, black otherwise (the
   colour holds for the whole box); replaces the contents or appends a line. */
void statusMessage(int isError, int replace, const char *text);

/* Shows that run `run` of `total` is being imported, beside the status box's
   lines rather than among them; run 0 takes the progress away. */
void statusProgress(int run, int total);

#endif
