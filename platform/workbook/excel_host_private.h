/*
 * What the workbook host shares with its test seams (excel_host_testing.cpp)
 * and nobody else: the injected faults every operation checks, handle
 * lookup, A1 parsing and a reset. Private to platform/workbook/.
 */
#ifndef KOVAN_PLATFORM_EXCEL_HOST_PRIVATE_H
#define KOVAN_PLATFORM_EXCEL_HOST_PRIVATE_H

#include "platform/workbook/excel_model.h"

namespace workbook_host {

/* Faults a test asked for; in the programs they stay as initialised. */
struct HostFaults {
    int mask = 0;                /* EXCEL_FAULT_* */
    int callsBeforeFailure = -1; /* countdown to an injected EXCEL_E_FAIL, -1 off */
};
extern HostFaults hostFaults;

/* The sheet of a sheet handle into *sheet. Returns 0 or a negative code. */
int findSheet(int handle, Sheet **sheet);

/* An A1 cell or range into *range. Returns 0 or a negative code. */
int parseRange(const char *text, CellRange *range);

/* How many handles are not yet discarded. */
int handlesHeld(void);

/* Forgets every application, workbook and handle and clears the faults. */
void resetHost(void);

} // namespace workbook_host

#endif
