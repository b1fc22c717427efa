/*
 * The tests' version of importEnded: keeps a copy of the state each import
 * ended in, so that a test driving the window or the command line can see
 * what the import worked with after its own state has gone. And the
 * Summary's rows of a sheet, which a test may lower.
 */
#include "import/import_testing.h"

#include "import/import.h"

static ImportState ended;

void importEnded(const ImportState *is)
{
    ended = *is;
}

const ImportState &lastImport(void)
{
    return ended;
}

void forgetLastImport(void)
{
    ended = {};
}

#define SHEET_ROWS 1048576 /* as the programs have it */

static long long sheetRows = SHEET_ROWS;

long long summarySheetRows(void)
{
    return sheetRows;
}

void setSummarySheetRows(long long rows)
{
    sheetRows = rows > 0 ? rows : SHEET_ROWS;
}
