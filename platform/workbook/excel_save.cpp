/*
 * Saving a workbook of the host as .xlsx. Opening the saved file is the user
 * interface's business.
 *
 * The file is saved through the files facility's atomic save: written
 * without a name beside the target and given its name only when complete.
 * The writer writes into the descriptor that the save hands over and
 * nowhere else; this file chooses what it is told (the saved path, for the
 * file-name formulas) and frees each sheet's cells once written when the
 * workbook is closed by the save.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace workbook_host;

namespace {
/* What the writer of the file needs: the workbook and how to write it. */
struct XlsxContent {
    Workbook *book;
    bool release; /* the save closes the workbook: its sheets are released as written */
    WriteOptions options;
    SaveProgressHook progress; /* null for none */
};
} // namespace

static int writeContent(int fd, void *context, char *err)
{
    const XlsxContent *content = (const XlsxContent *)context;
    return content->release ? writeXlsxReleasing(*content->book, fd, content->options, content->progress, err)
                            : writeXlsx(*content->book, fd, content->options, content->progress, err);
}

/* The workbook of handle and how its save writes it, into *content.
   Returns 0, or a negative code with its text in err. */
static int prepare(int workbook, int flags, XlsxContent *content, char *err)
{
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &content->book)) < 0) {
        CA_GetAutomationErrorString(rc, err, ERROR_TEXT_SIZE);
        return rc;
    }
    /* A workbook that the save closes is written once and never changed
       again: what only its changes needed goes first, and each sheet's
       cells as soon as the writer is done with them. */
    if (flags & SAVE_CLOSE) {
        dropLookups(*content->book);
        content->release = true;
    }
    return 0;
}

int ExcelHost_SaveWorkbook(int workbook, const char *path, int flags, SaveProgressHook progress, char *err)
{
    XlsxContent content{};
    content.progress = progress;
    int rc = prepare(workbook, flags, &content, err);
    if (rc < 0)
        return rc;
    content.options.savedPath =
        SystemPath(absoluteName(path)); /* as a spreadsheet that opens the file reports it */
    int saved = SaveFileAtomically(path, flags & SAVE_REPLACE ? SAVE_FILE_REPLACE : 0, "the workbook",
                                   writeContent, &content, err);
    if (flags & SAVE_CLOSE)
        closeWorkbook(*content.book);
    return saved < 0 ? EXCEL_E_SAVE : saved;
}

int ExcelHost_SaveWorkbookUnderFreeName(int workbook, const char *stem, int *number, int lastNumber, int flags,
                                        SaveProgressHook progress, char *err)
{
    XlsxContent content{};
    content.progress = progress;
    int rc = prepare(workbook, flags, &content, err);
    if (rc < 0)
        return rc;
    /* The content names the file it is saved as (the file-name formulas'
       cached results), so a name that another process takes while the
       content is written is left to it and the content written again for
       the next. The sheets are kept until one save succeeds: the workbook
       is at its largest when the writing starts, so keeping them costs no
       peak memory. */
    content.release = false;
    int saved = -1;
    /* The slot is written only when the save fails: it may hold the
       import's own failure, which a partial workbook's save follows. */
    char why[ERROR_TEXT_SIZE], shownStem[PATH_MAX];
    snprintf(why, sizeof why, "Cannot save the workbook as %s: %s", ShownName(stem, shownStem, sizeof shownStem),
             strerror(EEXIST));
    for (int n = *number; n <= lastNumber; n++) {
        char name[PATH_MAX];
        if (NumberedName(stem, ".xlsx", n, name, sizeof name) < 0) {
            snprintf(why, sizeof why, "Cannot save the workbook as %s: %s", shownStem, strerror(ENAMETOOLONG));
            break;
        }
        content.options.savedPath = SystemPath(absoluteName(name));
        saved = SaveFileAtomically(name, 0, "the workbook", writeContent, &content, why);
        if (saved >= 0) {
            *number = n;
            break;
        }
        if (EntryExists(name) != 1)
            break;
    }
    if (saved != 0)
        CopyText(err, ERROR_TEXT_SIZE, why, -1);
    if (flags & SAVE_CLOSE)
        closeWorkbook(*content.book);
    return saved < 0 ? EXCEL_E_SAVE : saved;
}
