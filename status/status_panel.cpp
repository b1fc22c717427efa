/*
 * The status box as the window shows it: the text box of the main panel,
 * written through the user interface, red while it reports an error and
 * black otherwise (the colour holds for the whole box). The window program
 * and the tests that drive its panel link this sink.
 */
#include "status/status.h"

#include "platform/ui/ui.h"
#include "state/state.h"

/* The main panel, which the window gives once it is loaded: a sink is
   reached through statusMessage from every room, which know no panel. */
static int shownPanel;

void statusShowOn(int panel)
{
    shownPanel = panel;
}

int statusPanel(void)
{
    return shownPanel;
}

static void panelMessage(int isError, int replace, const char *text)
{
    SetCtrlAttribute(shownPanel, STATUS_BOX, ATTR_TEXT_COLOR, isError ? COLOUR_RED : COLOUR_BLACK);
    if (replace)
        ResetTextBox(shownPanel, STATUS_BOX, text);
    else
        InsertTextBoxLine(shownPanel, STATUS_BOX, -1, text);
}

static void panelProgress(int what, int done, int total)
{
    ShowProgress(shownPanel, STATUS_BOX, what, done, total);
}

extern const StatusSink statusSink = {panelMessage, panelProgress};
