/*
 * The save's sink bound to the reference writer: linked instead of the
 * shipped writer (kovan_xlsx), it makes a program whose every save goes
 * through libxlsxwriter as before, the other side of the differential
 * tests (kovan-report-reference, writer-models-reference). libxlsxwriter
 * writes only to a path of its own choosing, so it is given the
 * descriptor's /proc/self/fd path.
 */
#include "platform/workbook/excel_model.h"
#include "tests/reference/xlsx_reference.h"

#include <cstdio>

int workbook_host::writeXlsx(const Workbook &book, int fd, const WriteOptions &options, SaveProgressHook progress,
                             char *err)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return writeXlsxReference(book, path, options, progress, err);
}

int workbook_host::writeXlsxReleasing(Workbook &book, int fd, const WriteOptions &options,
                                      SaveProgressHook progress, char *err)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return writeXlsxReference(book, path, options, progress, err, &book);
}
