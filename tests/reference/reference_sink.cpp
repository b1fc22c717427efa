/*
 * The save's sink bound to the reference writer: linked instead of the
 * shipped writer (kovan_xlsx), it makes a program whose every save goes
 * through libxlsxwriter as before, the other side of the differential
 * tests (kovan-report-reference, writer-models-reference).
 */
#include "platform/workbook/excel_model.h"
#include "tests/reference/xlsx_reference.h"

int workbook_host::writeXlsx(int workbook, const char *path, bool freeSheets, SaveProgressHook progress,
                             std::string *reason)
{
    return writeXlsxReference(workbook, path, freeSheets, progress, reason);
}
