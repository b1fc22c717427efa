/*
 * Cell writes shared by the steps of an import: a cell's name, a column of
 * numbers in one call, the colour a verdict is shown in, and the words of a failing
 * spreadsheet call. They sit below the driver,
 * the chart and the Summary so that none of those calls another for them.
 */
#include "sheet/sheet.h"

#include "platform/workbook/excel.h"
#include "state/state.h"

#include <stdio.h>

#include <charconv>

#define CELL_SIZE 16 /* "A2:A752" and the like */

int writeNumberColumn(ImportState *is, const char *column, const double *data)
{
    char range[CELL_SIZE];
    snprintf(range, sizeof range, "%s2:%s%d", column, column, is->lastRow);
    return ExcelRpt_WriteData(is->sheet, range, ExRConst_dataDouble, is->lastRow, 1, data);
}

/* Named for every sample of every run, so without snprintf's parsing. */
char *cellName(char *cell, char column, int row)
{
    cell[0] = column;
    *std::to_chars(cell + 1, cell + 11, row).ptr = '\0';
    return cell;
}

int verdictColour(int verdict)
{
    return verdict == VERDICT_PASS ? COLOUR_GREEN : verdict == VERDICT_FAIL ? COLOUR_RED : COLOUR_BLACK;
}

int automationError(char *err, int status)
{
    if (status != -1) /* no automation code is -1 */
        CA_GetAutomationErrorString(status, err, ERROR_TEXT_SIZE);
    return -1;
}
