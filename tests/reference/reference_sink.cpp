/*
 * The save's sink bound to the reference writer: linked instead of the
 * shipped writer (kovan_xlsx), it makes a program whose every save goes
 * through libxlsxwriter as before, the other side of the differential
 * tests (kovan-report-reference, writer-models-reference).
 *
 * Besides writeXlsx it supplies the other functions the old export defined
 * for the host. They are weak: where the shipped platform code defines one
 * of them itself, that definition wins and this one is left out.
 */
#include "platform/files/files.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "tests/reference/xlsx_reference.h"

int workbook_host::writeXlsx(int workbook, const char *path, bool freeSheets, std::string *reason)
{
    return writeXlsxReference(workbook, path, freeSheets, reason);
}

__attribute__((weak)) void ExcelHost_SetSaveProgress(SaveProgressHook hook)
{
    workbook_host::setReferenceSaveProgress(hook);
}

__attribute__((weak)) void workbook_host::tuneHeap(void)
{
    tuneReferenceHeap();
}

/* UTF-8 kept, anything else read as Latin-1: the rule of the host. */
__attribute__((weak)) std::string workbook_host::writtenText(const std::string &text)
{
    std::string out(2 * text.size() + 1, '\0');
    out.resize(TextAsUtf8(out.data(), (int)out.size(), text.c_str(), (int)text.size()));
    return out;
}
