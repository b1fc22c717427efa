/*
 * The program's main module: start-up, the three panel callbacks and the
 * help text. An import runs to its end inside the Import callback; the panel
 * does not react meanwhile.
 */
#include "app/app.h"

#include "automation/automation.h"
#include "import/import.h"
#include "intake/intake.h"
#include "platform/excel.h"
#include "platform/files.h"
#include "state/state.h"

#include <stdio.h>

static const char *const helpLines[] = {
    "The Kovan G.168 Result Viewer UI is a Windows application that opens a",
    "Kovan *.csv result file and imports the data into MS Excel.",
    "         Tested with Zelkor version 9.3.6.0.",
    "To open a file click on Import Data and select the file.",
    "  To apply the 2007 g.168 Standard to the results toggle Apply g.168 Spec. On.",
    "  An Excel workbook will be opened with one test per sheet.",
    "  Each sheet contains the test parameters, results, and a graph of the results.",
    "  The MS Excel features are available to customize your workbook.",
    "To quit this application click on Quit.",
    "  You can chose whether to close Excel upon exit or leave Excel open.",
    "",
    "To see this message again press the right mouse button.",
};

#define HELP_TEXT_SIZE 1024

const UiCallback appCallbacks[] = {
    {"Import", Import},
    {"Quit", Quit},
    {"Info", Info},
    {nullptr, nullptr},
};

const char *appHelpText(void)
{
    static char text[HELP_TEXT_SIZE];
    int used = 0;
    int count = (int)(sizeof helpLines / sizeof helpLines[0]);
    for (int i = 0; i < count; i++) {
        if (i > 0)
            used += CopyText(text + used, HELP_TEXT_SIZE - used, "\n", -1);
        used += CopyText(text + used, HELP_TEXT_SIZE - used, helpLines[i], -1);
    }
    return text;
}

void appDescription(void)
{
    statusMessage(0, 1, appHelpText());
}

int Import(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK) {
        appDescription();
        return 0;
    }
    if (event != EVENT_COMMIT)
        return 0;
    if (select_resultFile() != 0) {
        statusMessage(1, 1, errorText);
        return 0;
    }
    statusMessage(0, 1, "File valid, processing data.");
    GetCtrlVal(panel, APPLY_TOGGLE, &applySpec);
    GetCtrlVal(panel, SUMMARY_TOGGLE, &summarySheet);
    importSelectedFile();
    return 0;
}

int Quit(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK) {
        appDescription();
        return 0;
    }
    if (event != EVENT_COMMIT)
        return 0;
    shutdownExcel();
    QuitUserInterface(0);
    return 0;
}

int Info(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK)
        appDescription();
    return 0;
}

int appMain(int argc, char **argv)
{
    if (!InitUserInterface(argc, argv))
        return -1;
    CA_InitActiveXThreadStyleForCurrentThread(0, COINIT_APARTMENTTHREADED);
    RegisterCallbacks(appCallbacks);
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    if (panelHandle < 0) {
        fprintf(stderr, "ExcelKovanReport: cannot load panel %d of %s beside the program.\n", MAIN_PANEL_ID,
                RESOURCE_FILE);
        return -1;
    }
    ExcelHost_SetShowOnScreen(UiHasDisplay());
    appDescription();
    DisplayPanel(panelHandle);
    RunUserInterface();
    DiscardPanel(panelHandle);
    return 0;
}
