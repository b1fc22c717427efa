/*
 * The status box's calls, handed to whichever sink the program was linked
 * with (see status.h).
 */
#include "status/status.h"

void statusMessage(int isError, int replace, const char *text)
{
    statusSink.message(isError, replace, text);
}

void statusProgress(int what, int done, int total)
{
    statusSink.progress(what, done, total);
}
