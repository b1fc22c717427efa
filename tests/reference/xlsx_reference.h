/*
 * The reference .xlsx writer: the export through libxlsxwriter that the
 * shipped writer replaced, linked only into tests and the benchmark to
 * compare the two on the same models.
 */
#ifndef KOVAN_TESTS_XLSX_REFERENCE_H
#define KOVAN_TESTS_XLSX_REFERENCE_H

#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"

#include <string>

namespace workbook_host {

/* Writes book to an .xlsx file at path through libxlsxwriter, as the old
   export did, releasing each sheet of releasing (book itself, or null for
   none) once written where libxlsxwriter streams it. Returns 0, or -1 with
   the reason in err (ERROR_TEXT_SIZE bytes); libxlsxwriter may leave a
   partial file at path on failure. */
int writeXlsxReference(const Workbook &book, const char *path, const WriteOptions &options,
                       SaveProgressHook progress, char *err, Workbook *releasing = nullptr);

/* The heap settings the old export made once a process (see the .cpp):
   mmap threshold, trim threshold and top pad. Process-wide and lasting. */
void tuneReferenceHeap(void);

} // namespace workbook_host

#endif
