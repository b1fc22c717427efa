/*
 * Lifetime of the spreadsheet instance. The program only ever reuses the
 * instance it started itself, held in excelApp; an instance that reports
 * itself hidden (the user closed its window) is quit and replaced at the next
 * import, and one whose visibility cannot be read is forgotten so that the
 * next import starts afresh.
 */
#include "automation/automation.h"
#include "automation/automation_testing.h"

#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "state/state.h"

int excelStarted; /* 1 while the program's own instance runs */
int excelVisible; /* last visibility read, 1 visible */

static void discard(int *handle)
{
    if (*handle > 0) {
        CA_DiscardObjHandle(*handle);
        *handle = 0;
    }
}

/* Quits and forgets the application in excelApp. */
static void abandonExcel(void)
{
    ExcelRpt_ApplicationQuit(excelApp);
    discard(&excelApp);
    excelStarted = 0;
}

int StartExcel(ImportState *is)
{
    int status = 0;
    if (excelApp > 0) {
        status = ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_VISIBLE, &excelVisible);
        if (status < 0) {
            /* The instance has gone away: forget it, so the next import
               starts a new one instead of failing the same way. */
            discard(&excelApp);
            excelStarted = 0;
            CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
            return status;
        }
        if (excelVisible == 0)
            abandonExcel();
    }
    if (excelStarted == 0) {
        status = ExcelRpt_ApplicationNew(-1, &excelApp);
        if (status < 0) {
            excelApp = 0;
            CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
            return status;
        }
        excelStarted = 1;
    }
    status = ExcelRpt_WorkbookNew(excelApp, &is->workbook);
    if (status < 0) {
        is->workbook = 0;
        CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
    }
    return status;
}

void releaseHandles(ImportState *is)
{
    discard(&is->chart);
    discard(&is->sheet);
    discard(&is->probeSheet);
    discard(&is->workbook);
}

void shutdownExcel(void)
{
    if (excelStarted != 1)
        return;
    ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_VISIBLE, &excelVisible);
    /* The question is asked only when its answer changes something: when
       the instance holds open workbooks, which quitting would close. A
       saved workbook is closed already, and the desktop's spreadsheet
       program that shows it is not the program's to close, so with none
       open the instance is quit without a word. When it cannot be told,
       the question is asked. */
    int open = 1;
    if (excelVisible == 1 && ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_OPEN_WORKBOOKS, &open) < 0)
        open = 1;
    if (excelVisible == 1 && open > 0) {
        if (ConfirmPopup("Excel is still running", "Do you want to terminate Excel?") == 1 && excelApp > 0) {
            ExcelRpt_ApplicationQuit(excelApp);
            excelStarted = 0;
        }
    } else if (excelApp > 0) {
        ExcelRpt_ApplicationQuit(excelApp);
        excelStarted = 0;
    }
    discard(&excelApp);
}
