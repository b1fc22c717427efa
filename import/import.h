/*
 * Result import: the record format and its parser, the import driver that
 * turns every test-run record into a worksheet, and the chart on each sheet.
 */
#ifndef KOVAN_IMPORT_H
#define KOVAN_IMPORT_H

/* Parses one test-run record of the given layout into the working record:
   text fields, deltaT, levelData, lastRow, duration and timeData. Never fails;
   what the line does not hold is left empty. */
void parseTestRunRecord(const char *line, int layout);

/* Imports the open result file into a new workbook, one sheet per record,
   and saves the workbook. Returns 0, or -1 after showing the failure in red. */
int processKovanResult(void);

/* Runs the import of a selected, accepted file with applySpec already set,
   and appends the completion line on success. Returns 0, or -1 on failure
   (the driver has shown the error). Shared by the panel and the command line. */
int importSelectedFile(void);

/* Writes data[0 .. lastRow-2] into rows 2..lastRow of column in sheetHandle
   in one call: it hands the host lastRow values, and the last, outside the
   range, is dropped. Returns the automation status. */
int writeNumberColumn(const char *column, const double *data);

/* The font colour a verdict is shown in on the sheets: green for PASS, red
   for FAIL, black for NoRq and "no limit". */
int verdictColour(int verdict);

/* Adds the Summary sheet of runFacts before the workbook's first sheet and
   makes it the sheet shown on opening. Returns the automation status. */
int writeSummarySheet(void);

/* The totals of runFacts into text (size bytes), as in
   "27 runs: 1 PASS, 26 FAIL, 0 NoRq, 0 no limit". */
void runTotals(char *text, int size);

/* Adds the chart of the current sheet, writing the band columns of the noise
   tests first. Returns the automation status of its last examined step. */
int addResultChart(void);

#endif
