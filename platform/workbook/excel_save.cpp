/*
 * Saving a workbook of the host as .xlsx. Opening the saved file is the user
 * interface's business.
 *
 * The file is saved through the files facility's atomic save: written
 * without a name beside the target and given its name only when complete.
 * The writer opens it through the path that the save hands over (a
 * /proc/self/fd path) and writes nothing anywhere else.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace workbook_host;

static SaveProgressHook saveProgress; /* ExcelHost_SetSaveProgress */

void ExcelHost_SetSaveProgress(SaveProgressHook hook)
{
    saveProgress = hook;
}

namespace {
/* What the writer of the file needs: the workbook and whether its sheets
   are freed as they are written. */
struct XlsxContent {
    int id;
    bool freeSheets;
};
} // namespace

static int writeContent(int, const char *path, void *context, char *reason, int size)
{
    const XlsxContent *content = (const XlsxContent *)context;
    std::string why;
    if (writeXlsx(content->id, path, content->freeSheets, saveProgress, &why) == 0)
        return 0;
    CopyText(reason, size, why.c_str(), -1);
    return -1;
}

/* The absolute form of path, as a spreadsheet that opens the file reports
   it: the working directory before a relative path, nothing resolved. */
static std::string absolutePath(const char *path)
{
    char absolute[PATH_MAX];
    return AbsolutePath(path, absolute, sizeof absolute) < 0 ? std::string(path) : std::string(absolute);
}

int ExcelHost_SaveWorkbook(int workbook, const char *path, int flags, char *message, int size)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0) {
        CA_GetAutomationErrorString(rc, message, size);
        return rc;
    }
    XlsxContent content = {id, (flags & SAVE_CLOSE) != 0};
    host.workbooks[id].savedPath = absolutePath(path);
    int saved = SaveFileAtomically(path, flags & SAVE_REPLACE ? SAVE_FILE_REPLACE : 0, "the workbook",
                                   writeContent, &content, message, size);
    if (flags & SAVE_CLOSE)
        closeWorkbook(host.workbooks[id]);
    return saved < 0 ? EXCEL_E_SAVE : 0;
}

int ExcelHost_SaveWorkbookUnderFreeName(int workbook, const char *stem, int *number, int lastNumber, int flags,
                                        char *message, int size)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0) {
        CA_GetAutomationErrorString(rc, message, size);
        return rc;
    }
    /* The content names the file it is saved as (the file-name formulas'
       cached results), so a name that another process takes while the
       content is written is left to it and the content written again for
       the next. The sheets are kept until one save succeeds: the workbook
       is at its largest when the writing starts, so keeping them costs no
       peak memory. */
    XlsxContent content = {id, false};
    int saved = -1;
    /* The slot is written only when the save fails: it may hold the
       import's own failure, which a partial workbook's save follows. */
    char why[PATH_MAX + 256], shownStem[PATH_MAX];
    snprintf(why, sizeof why, "Cannot save the workbook as %s: %s", ShownName(stem, shownStem, sizeof shownStem),
             strerror(EEXIST));
    for (int n = *number; n <= lastNumber; n++) {
        char name[PATH_MAX];
        if (NumberedName(stem, ".xlsx", n, name, sizeof name) < 0) {
            snprintf(why, sizeof why, "Cannot save the workbook as %s: %s", shownStem, strerror(ENAMETOOLONG));
            break;
        }
        host.workbooks[id].savedPath = absolutePath(name);
        saved = SaveFileAtomically(name, 0, "the workbook", writeContent, &content, why, (int)sizeof why);
        if (saved == 0) {
            *number = n;
            break;
        }
        if (EntryExists(name) != 1)
            break;
    }
    if (saved < 0)
        CopyText(message, size, why, -1);
    if (flags & SAVE_CLOSE)
        closeWorkbook(host.workbooks[id]);
    return saved < 0 ? EXCEL_E_SAVE : 0;
}
