/*
 * The status box's calls, handed to whichever sink the program was linked
 * with (see status.h). Every text is escaped here, on its way to either
 * sink: names, test names and fields come from outside, and no byte of
 * theirs may reach a terminal or the box as a control.
 */
#include "status/status.h"

#include "platform/files/texts.h"

#include <string>

void statusMessage(int isError, int replace, const char *text)
{
    statusSink.message(isError, replace, shownText(text, 1).c_str());
}

void statusProgress(int what, int done, int total)
{
    statusSink.progress(what, done, total);
}
