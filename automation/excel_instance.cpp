/*
 * Lifetime of the spreadsheet instance. The program only ever reuses the
 * instance it started itself, held in its front end's ProgramState (excelApp),
 * which each step is given; an instance that reports
 * itself hidden (the user closed its window) is quit and replaced at the next
 * import, and one whose visibility cannot be read is forgotten so that the
 * next import starts afresh.
 */
#include "automation/automation.h"

#include "platform/ui/ui.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "state/state.h"

static void discard(int *handle)
{
    if (*handle > 0) {
        CA_DiscardObjHandle(*handle);
        *handle = 0;
    }
}

/* Quits and forgets the application in program.excelApp. */
static void abandonExcel(ProgramState &program)
{
    ExcelRpt_ApplicationQuit(program.excelApp);
    discard(&program.excelApp);
    program.excelStarted = 0;
}

int StartExcel(ImportState *is)
{
    ProgramState &program = *is->program;
    int status = 0;
    if (program.excelApp > 0) {
        status = ExcelRpt_GetApplicationAttribute(program.excelApp, ER_AP_ATTR_VISIBLE, &program.excelVisible);
        if (status < 0) {
            /* The instance has gone away: forget it, so the next import
               starts a new one instead of failing the same way. */
            discard(&program.excelApp);
            program.excelStarted = 0;
            CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
            return status;
        }
        if (program.excelVisible == 0)
            abandonExcel(program);
    }
    if (program.excelStarted == 0) {
        status = ExcelRpt_ApplicationNew(-1, &program.excelApp);
        if (status < 0) {
            program.excelApp = 0;
            CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
            return status;
        }
        program.excelStarted = 1;
    }
    status = ExcelRpt_WorkbookNew(program.excelApp, &is->workbook);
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

void shutdownExcel(ProgramState &program)
{
    if (program.excelStarted != 1)
        return;
    ExcelRpt_GetApplicationAttribute(program.excelApp, ER_AP_ATTR_VISIBLE, &program.excelVisible);
    /* The question is asked only when its answer changes something: when
       the instance holds open workbooks, which quitting would close. A
       saved workbook is closed already, and the desktop's spreadsheet
       program that shows it is not the program's to close, so with none
       open the instance is quit without a word. When it cannot be told,
       the question is asked. */
    int open = 1;
    char err[ERROR_TEXT_SIZE];
    if (program.excelVisible == 1 && workbook_host::openWorkbookCount(program.excelApp, &open, err) < 0)
        open = 1;
    if (program.excelVisible == 1 && open > 0) {
        if (ConfirmPopup("Excel is still running", "Do you want to terminate Excel?") == 1 &&
            program.excelApp > 0) {
            ExcelRpt_ApplicationQuit(program.excelApp);
            program.excelStarted = 0;
        }
    } else if (program.excelApp > 0) {
        ExcelRpt_ApplicationQuit(program.excelApp);
        program.excelStarted = 0;
    }
    discard(&program.excelApp);
}
