/*
 * The workbook host's test seams (excel_testing.h): injected faults, counts,
 * cells and sheet names read back, and a reset. Only tests and benchmarks
 * link this object, in place of excel_faults.cpp; the programs have none of
 * it. Faults come in at link time (injectedFault) or through the model (an
 * application's visibility); the counts are read off the model.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"

#include <cstdio>

using namespace workbook_host;

namespace {
/* Faults a test asked for. */
struct Faults {
    int mask = 0;                /* EXCEL_FAULT_NO_SERVER, EXCEL_FAULT_VISIBILITY_READ */
    int callsBeforeFailure = -1; /* countdown to an injected EXCEL_E_FAIL, -1 off */
};
} // namespace

static Faults faults;

int workbook_host::injectedFault(HostCall call)
{
    switch (call) {
    case CALL_ANY:
        if (faults.callsBeforeFailure == 0) {
            faults.callsBeforeFailure = -1;
            return EXCEL_E_FAIL;
        }
        if (faults.callsBeforeFailure > 0)
            faults.callsBeforeFailure--;
        return 0;
    case CALL_APPLICATION_NEW:
        return faults.mask & EXCEL_FAULT_NO_SERVER ? EXCEL_E_NO_SERVER : 0;
    case CALL_VISIBILITY_READ:
        return faults.mask & EXCEL_FAULT_VISIBILITY_READ ? EXCEL_E_SERVER_GONE : 0;
    }
    return 0;
}

/* A hidden application is one whose window the user closed: the model's
   own state, so it is set there, on every application running now. */
void ExcelHost_SetFaults(int mask)
{
    faults.mask = mask;
    if (mask & EXCEL_FAULT_HIDDEN)
        for (Application &app : server.applications)
            app.visible = false;
}

void ExcelHost_FailAfterCalls(int calls)
{
    faults.callsBeforeFailure = calls;
}

void ExcelHost_GetStats(ExcelHostStats *stats)
{
    *stats = ExcelHostStats{};
    for (const Application &app : server.applications) {
        stats->applicationsStarted++;
        stats->applicationsRunning += app.running;
        stats->quitRequests += !app.running;
        stats->workbooksOpen += app.running ? app.workbooks : 0;
        stats->handlesHeld += app.held;
    }
    for (const auto &book : server.workbooks)
        for (const HandleRef &ref : book->handles)
            stats->handlesHeld += ref.held;
}

int ExcelHost_ReadCell(int sheet, const char *cell, char *text, int size, double *number)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc;
    if ((rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(cell, &r)) < 0)
        return rc;
    CopyText(text, size, "", -1);
    *number = 0;
    if (r.firstColumn >= (int)s->columns.size() || r.firstRow >= (int)s->columns[r.firstColumn].kind.size())
        return CELL_EMPTY;
    const Column &c = s->columns[r.firstColumn];
    int kind = c.kind[r.firstRow];
    double value = c.value[r.firstRow];
    if (kind == CELL_NUMBER)
        *number = value;
    else if (kind == CELL_TEXT)
        CopyText(text, size, book->texts[(size_t)value].c_str(), -1);
    else if (kind == CELL_LINK)
        CopyText(text, size, book->texts[s->links[(size_t)value].text].c_str(), -1);
    else if (kind == CELL_FORMULA)
        snprintf(text, size, "=%s", s->formulas[(size_t)value].c_str());
    return kind;
}

int ExcelHost_SheetName(int sheet, char *name, int size)
{
    Sheet *s;
    Workbook *book;
    int rc = findSheet(sheet, &s, &book);
    if (rc < 0)
        return rc;
    CopyText(name, size, s->name.c_str(), -1);
    return 0;
}

/* The workbooks go with their applications. */
void ExcelHost_Reset(void)
{
    Server fresh;
    fresh.localePaper = server.localePaper;
    server = std::move(fresh);
    faults = Faults{};
}
