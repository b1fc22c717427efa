/*
 * Sheet presentation: the fixed frame of every result sheet, the unique
 * name of each sheet, and the cell writes the import's steps share.
 */
#ifndef KOVAN_SHEET_H
#define KOVAN_SHEET_H

#include "platform/workbook/excel_model.h"
#include "state/state.h"

#include <string>

/* Lays out the frame of the empty sheet is->sheet for is->layout and
   is->settings.apply: widths, labels, fills, boxes, headings, the file-name formula,
   the printing (one page, unless is->settings.printAllRows asks for every row). Returns 0 or more, or the negative automation code with its
   text in is->error. */
int formatResultSheet(ImportState *is);

/* Sets how sheet prints: landscape on the locale's paper, one page wide,
   rows titleFirstRow to titleLastRow (0-based) atop every page, a footer
   naming resultFile (a path; its last component is shown), the sheet and
   "Page N of M", and, when firstPageRows is above 0, a page break after
   that many rows. Returns 0, or -1 with the reason in err (ERROR_TEXT_SIZE
   bytes); what was set before a failure stays. */
int setSheetPrinting(workbook_host::Sheet &sheet, int titleFirstRow, int titleLastRow, int firstPageRows,
                     const char *resultFile, char *err);

/* The page header of a run's sheet, its verdict in one line: the verdict
   word (VERDICT_*; "No limit" for VERDICT_NO_LIMIT) bold, then ": " and
   words when there are any, a FAIL's line in dark red, as header codes,
   cut to the header's 255 bytes. */
std::string verdictHeader(int verdict, const char *words);

/* Names is->sheet after the record's test name, unique in is->workbook by a
   two-digit suffix, and writes the name into G1. Returns 0, or -1 with
   is->error set. */
int nameSheetTab(ImportState *is);

/* The base sheet name of a test name (from its 13th character, at most 30
   bytes and no partial UTF-8 character, ':' and '/' as blanks; the whole
   name, or "Test", when that is empty). */
void sheetBaseName(const char *testName, char *base, int size);

/* The A1 name of the cell of column (a letter) and row (1-based) into
   cell, as in "E12"; cell holds at least 12 bytes. Returns cell. */
char *cellName(char *cell, char column, int row);

/* Writes data[0 .. lastRow-2] into rows 2..lastRow of column in is->sheet
   in one call, lastRow being is->lastRow: it hands the host lastRow values,
   and the last, outside the range, is dropped. Returns the automation
   status. */
int writeNumberColumn(ImportState *is, const char *column, const double *data);

/* The text of the failing spreadsheet call's negative status into err
   (ERROR_TEXT_SIZE bytes). Returns -1: setError for a spreadsheet call, so
   that its failure is put into words where it happens. A status of -1 is
   a typed operation's failure, whose reason is in err already: it is kept. */
int automationError(char *err, int status);

/* The font colour a verdict is shown in on the sheets: green for PASS, red
   for FAIL, black for NoRq and "no limit". */
int verdictColour(int verdict);

#endif
