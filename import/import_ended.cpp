/*
 * What the programs do with an import's state once the import has ended:
 * nothing. An import's state lives only as long as importResultFile runs;
 * what outlasts it (the facts for the reports, the noise reference, the
 * spreadsheet instance) is kept by its owners. And the rows of a sheet
 * the Summary may fill: all of the format's. Tests link import_testing.cpp
 * in place of this file.
 */
#include "import/import.h"

#define SHEET_ROWS 1048576 /* the rows of a worksheet in the .xlsx format */

void importEnded(const ImportState *) {}

long long summarySheetRows(void)
{
    return SHEET_ROWS;
}
