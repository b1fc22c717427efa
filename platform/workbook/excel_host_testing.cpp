/*
 * The workbook host's test seams (excel_testing.h): injected faults, counts,
 * cells and sheet names read back, and a reset. Only tests and benchmarks
 * link this object; the programs have none of it.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"

#include <cstdio>

using namespace workbook_host;

void ExcelHost_SetFaults(int mask)
{
    hostFaults.mask = mask;
}

void ExcelHost_FailAfterCalls(int calls)
{
    hostFaults.callsBeforeFailure = calls;
}

// Applications and workbooks stay in the model after they end, so the counts come from their flags
// and not from the list sizes: three applications of which one has quit give 3 started, 2 running
// and 1 quit request.
void ExcelHost_GetStats(ExcelHostStats *stats)
{
    *stats = ExcelHostStats{};
    for (const Application &app : host.applications) {
        stats->applicationsStarted++;
        stats->applicationsRunning += app.running;
        stats->quitRequests += !app.running;
    }
    for (const Workbook &book : host.workbooks)
        stats->workbooksOpen += book.open;
    stats->handlesHeld = handlesHeld();
}

int ExcelHost_ReadCell(int sheet, const char *cell, char *text, int size, double *number)
{
    Sheet *s;
    CellRange r;
    int rc;
    // The range is parsed only once the sheet is found; on either failure text and *number are
    // left untouched.
    if ((rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(cell, &r)) < 0)
        return rc;
    CopyText(text, size, "", -1);
    *number = 0;
    // Only the first cell of a range is read, so B2:C5 reads column 1, row 1. Columns differ in
    // length and a cell past the end is empty; the column is tested first because the row test
    // indexes it.
    if (r.firstColumn >= (int)s->columns.size() || r.firstRow >= (int)s->columns[r.firstColumn].kind.size())
        return CELL_EMPTY;
    const Column &c = s->columns[r.firstColumn];
    int kind = c.kind[r.firstRow];
    // For kinds other than a number this is an index: 5.0 in a text cell means texts[5], while a
    // link goes through links[5] to its text.
    double value = c.value[r.firstRow];
    if (kind == CELL_NUMBER)
        *number = value;
    else if (kind == CELL_TEXT)
        CopyText(text, size, host.workbooks[s->workbook].texts[(size_t)value].c_str(), -1);
    else if (kind == CELL_LINK)
        CopyText(text, size, host.workbooks[s->workbook].texts[s->links[(size_t)value].text].c_str(), -1);
    else if (kind == CELL_FORMULA)
        snprintf(text, size, "=%s", s->formulas[(size_t)value].c_str());
    return kind;
}

int ExcelHost_SheetName(int sheet, char *name, int size)
{
    Sheet *s;
    int rc = findSheet(sheet, &s);
    if (rc < 0)
        return rc;
    CopyText(name, size, s->name.c_str(), -1);
    return 0;
}

void ExcelHost_Reset(void)
{
    resetHost();
}
