/*
 * The status box of the main panel, written through the user interface.
 * panelHandle is 0 on the command line, where the display-free panel keeps
 * the box without a loaded panel.
 */
#include "status/status.h"

#include "platform/ui/ui.h"
#include "state/state.h"

void statusMessage(int isError, int replace, const char *text)
{
    SetCtrlAttribute(panelHandle, STATUS_BOX, ATTR_TEXT_COLOR, isError ? COLOUR_RED : COLOUR_BLACK);
    if (replace)
        ResetTextBox(panelHandle, STATUS_BOX, text);
    else
        InsertTextBoxLine(panelHandle, STATUS_BOX, -1, text);
}

void statusProgress(int what, int done, int total)
{
    ShowProgress(panelHandle, STATUS_BOX, what, done, total);
}
