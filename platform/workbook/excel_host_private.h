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

#include <vector>

namespace workbook_host {

/* One application started by ExcelRpt_ApplicationNew. */
struct Application {
    bool running = true;   /* false once quit */
    bool visible = true;   /* what its visibility reads as */
    bool reachable = true; /* false when it can no longer be asked anything (it has gone away) */
    bool held = true;      /* its handle is not yet discarded */
    int workbooks = 0;     /* workbooks made in it and not yet closed */
};

/* The stand-in for the spreadsheet application, the one object of the host
   that outlives an import: the applications started (a few bytes each), and
   which workbook the handles resolve into. */
struct Server {
    std::vector<Application> applications; /* by handle number; numbers are never reused */
    /* The workbook of the import now running: the one pointer into an
       import's state held outside it, set by ExcelHost_UseWorkbook when the
       import starts and cleared when it ends. Workbook, sheet and chart
       handles resolve into it and nowhere else. */
    Workbook *current = nullptr;
    int workbooksMade = 0;                   /* for each new workbook's serial */
    SaveProgressHook saveProgress = nullptr; /* ExcelHost_SetSaveProgress */
    int localePaper = 0;                     /* ExcelHost_LocalePaperSize, once asked; 0 before */
    bool threadRecorded = false;             /* the driving thread is known */
    pthread_t driverThread{};
};
extern Server server;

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

/* The open workbook of the running application that a workbook handle
   refers to, into *book. Returns 0 or a negative code. */
int findWorkbook(int handle, Workbook **book);

/* The sheet of a sheet handle, and the workbook it is in, into *sheet and
   *book. Returns 0 or a negative code. */
int findSheet(int handle, Sheet **sheet, Workbook **book);

/* An A1 cell or range into *range. Returns 0 or a negative code. */
int parseRange(const char *text, CellRange *range);

} // namespace workbook_host

#endif
