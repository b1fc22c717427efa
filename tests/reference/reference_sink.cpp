/*
 * The save's sink bound to the reference writer: linked instead of the
 * shipped writer (kovan_xlsx), it makes a program whose every save goes
 * through libxlsxwriter as before, the other side of the differential
 * tests (kovan-report-reference, writer-models-reference).
 */
#include "platform/workbook/excel_model.h"
#include "tests/reference/xlsx_reference.h"

#include <string>

/* libxlsxwriter opens its file by name: the descriptor's own. */
int workbook_host::writeXlsx(int workbook, int fd, bool freeSheets, SaveProgressHook progress, std::string *reason)
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return writeXlsxReference(workbook, path.c_str(), freeSheets, progress, reason);
}
