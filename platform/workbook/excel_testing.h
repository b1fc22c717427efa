/*
 * Test seams of the workbook host: injected faults, counts of what the host
 * holds, reading cells and sheet names back, and a reset between tests. The
 * automation library had no such calls; the program never makes them, only
 * tests and benchmarks do. They are implemented in excel_host_testing.cpp,
 * which only they link.
 */
#ifndef KOVAN_PLATFORM_EXCEL_TESTING_H
#define KOVAN_PLATFORM_EXCEL_TESTING_H

/* Faults a test can make the host show (ExcelHost_SetFaults). */
#define EXCEL_FAULT_NO_SERVER 1       /* ApplicationNew fails */
#define EXCEL_FAULT_HIDDEN 2          /* the applications running now report themselves hidden */
#define EXCEL_FAULT_VISIBILITY_READ 4 /* the visibility read fails */

/* Makes the host show the EXCEL_FAULT_* faults in mask from now on. */
void ExcelHost_SetFaults(int mask);

/* Makes the call after the next `calls` operations fail with EXCEL_E_FAIL;
   -1 switches this off. */
void ExcelHost_FailAfterCalls(int calls);

typedef struct ExcelHostStats {
    int applicationsStarted; /* ApplicationNew successes */
    int applicationsRunning; /* started and not quit */
    int quitRequests;        /* ApplicationQuit calls on running ones */
    int workbooksOpen;       /* workbooks of running applications */
    int handlesHeld;         /* handles not yet discarded */
} ExcelHostStats;

/* Counts of what the host holds. */
void ExcelHost_GetStats(ExcelHostStats *stats);

/* Reads a cell: returns 0 empty, 1 number, 2 text, 3 formula, 4 link, or
   negative; text (size bytes) gets the text, formula or link text, *number
   the number. */
int ExcelHost_ReadCell(int sheet, const char *cell, char *text, int size, double *number);

/* The name of a worksheet into name (size bytes). Returns 0 or negative. */
int ExcelHost_SheetName(int sheet, char *name, int size);

/* Forgets every application and every workbook, and clears the faults. */
void ExcelHost_Reset(void);

#endif
