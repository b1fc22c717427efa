/*
 * The reference .xlsx writer: the export through libxlsxwriter that the
 * shipped writer replaced, linked only into tests and the benchmark to
 * compare the two on the same models.
 */
#ifndef KOVAN_TESTS_XLSX_REFERENCE_H
#define KOVAN_TESTS_XLSX_REFERENCE_H

#include "platform/workbook/excel.h"

#include <string>

namespace workbook_host {

/* Writes the workbook with id `workbook` to an .xlsx file at path through
   libxlsxwriter, as the old export did, freeing each sheet's cells once
   written when freeSheets is set. Returns 0, or -1 with the reason in
   *reason; libxlsxwriter may leave a partial file at path on failure. */
int writeXlsxReference(int workbook, const char *path, bool freeSheets, SaveProgressHook progress,
                       std::string *reason);

/* The heap settings the old export made once a process (see the .cpp):
   mmap threshold, trim threshold and top pad. Process-wide and lasting. */
void tuneReferenceHeap(void);

} // namespace workbook_host

#endif
