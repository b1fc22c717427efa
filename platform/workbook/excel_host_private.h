/*
 * What the workbook host shares with its test seams (excel_host_testing.cpp)
 * and nobody else: the stand-in for the spreadsheet application, handle
 * lookup, A1 parsing and the faults a test may inject. Private to
 * platform/workbook/.
 */
#ifndef KOVAN_PLATFORM_EXCEL_HOST_PRIVATE_H
#define KOVAN_PLATFORM_EXCEL_HOST_PRIVATE_H

#include "platform/workbook/excel_model.h"

#include <pthread.h>

#include <memory>
#include <vector>

namespace workbook_host {

/* One application started by ExcelRpt_ApplicationNew. */
struct Application {
    bool running = true; /* false once quit */
    bool visible = true; /* what its visibility reads as */
    bool held = true;    /* its handle is not yet discarded */
    int workbooks = 0;   /* workbooks made in it and not yet closed */
};

/* The stand-in for the spreadsheet application, the one object of the host
   that lives as long as the program: the applications started (a few bytes
   each) and the workbooks made in them, which it owns, as a spreadsheet
   application holds its open workbooks while the program holds handles to
   them. A workbook leaves once it is closed (saved with SAVE_CLOSE, or its
   application quit) and its last handle discarded; a handle finds its
   workbook by the serial it carries. */
struct Server {
    std::vector<Application> applications;            /* by handle number; numbers are never reused */
    std::vector<std::unique_ptr<Workbook>> workbooks; /* open, or closed with handles still held */
    int workbooksMade = 0;                            /* for each new workbook's serial */
    int localePaper = 0;                              /* localePaperSize, once asked; 0 before */
    bool threadRecorded = false;                      /* the driving thread is known */
    pthread_t driverThread{};
};
extern Server server;

/* A typed operation's result from the code of the step that did its work:
   0 for 0 or more, else -1 with the code's text in err. */
int typedResult(int code, char *err);

/* The limits of the format and of the host. */
#define MAX_COLUMNS 16384
#define MAX_ROWS 1048576
#define MAX_RANGE_CELLS (1 << 20) /* cells one attribute call may touch */
#define SHEET_NAME_MAX 31
#define HANDLE_SERIAL_SHIFT 20
#define HANDLE_NUMBERS (1 << HANDLE_SERIAL_SHIFT) /* handles a workbook gives out at once */

/* The operations a test can make fail in a way of their own. */
enum HostCall { CALL_ANY, CALL_APPLICATION_NEW, CALL_VISIBILITY_READ };

/* The fault a test injects into the operation `call` that is about to run:
   0 for none, else the negative code it fails with. Chosen at link time:
   the programs link excel_faults.cpp's, which injects none; tests link
   excel_host_testing.cpp's. */
int injectedFault(HostCall call);

/* The checks every operation makes before it does anything: the calling
   thread, and what a test injects. Returns 0 or a negative code. */
int enter(void);

/* The open workbook of a running application that a workbook handle
   refers to, into *book. Returns 0 or a negative code. */
int findWorkbook(int handle, Workbook **book);

/* The sheet of a sheet handle, and the workbook it is in, into *sheet and
   *book. Returns 0 or a negative code. */
int findSheet(int handle, Sheet **sheet, Workbook **book);

/* The chart of a chart handle into *chart, and the workbook it is in into
   *book. Returns 0 or a negative code. */
int findChart(int handle, Chart **chart, Workbook **book);

/* A new handle into book to the object ref names, into *handle. Returns 0,
   or EXCEL_E_FAIL when the workbook has given out all it can. */
int newHandle(Workbook &book, HandleRef ref, int *handle);

/* An A1 cell or range into *range. Returns 0 or a negative code. */
int parseRange(const char *text, CellRange *range);

/* The prologue of an operation on a range of a sheet: the checks of enter(),
   the sheet of handle and its workbook, and the range text names. Returns 0
   or the first negative code. */
int findSheetRange(int handle, const char *text, Sheet **sheet, Workbook **book, CellRange *range);

/* The cells of a range. */
long long rangeCells(const CellRange &r);

/* The key under which sheet names are the same (see excel_host.cpp). */
std::string nameKey(const std::string &name);

/* Names sheet `name`, keeping book's index of names up to date. */
void setSheetName(Workbook &book, Sheet &sheet, const std::string &name);

/* Whether a sheet of book other than `except` (null for none) bears the
   name of key. */
bool nameTaken(const Workbook &book, const std::string &key, const Sheet *except);

/* Column `column` of sheet, grown so that row exists. */
Column &columnFor(Sheet &sheet, int column, int row);

/* Stores text in the cell at row, column of sheet (0-based). */
void storeText(Workbook &book, Sheet &sheet, int row, int column, const char *text);

} // namespace workbook_host

#endif
