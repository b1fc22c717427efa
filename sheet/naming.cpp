/*
 * Sheet names. A sheet is named after its test: the test name from its 13th
 * character on (the first twelve hold the standard's prefix), made unique
 * within the workbook by "-01" to "-99", and repeated in G1.
 */
#include "sheet/sheet.h"

#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "state/state.h"

#include <stdio.h>
#include <string.h>

#define NAME_PREFIX_LENGTH 12 /* characters of the test name the sheet name skips */
#define SHEET_NAME_LENGTH 30  /* characters of a sheet name */
#define SUFFIX_ROOM_FROM 28   /* base names this long lose 3 characters to the suffix */
#define SUFFIX_LIMIT 100      /* suffixes run 01 to 99 */

void sheetBaseName(const char *testName, char *base, int size)
{
    int limit = size - 1 < SHEET_NAME_LENGTH ? size - 1 : SHEET_NAME_LENGTH;
    const char *from = (int)strlen(testName) > NAME_PREFIX_LENGTH ? testName + NAME_PREFIX_LENGTH : testName;
    CopyCharacters(base, limit + 1, from, -1);
    for (char *p = base; *p; p++)
        if (*p == ':' || *p == '/')
            *p = ' ';
    if (base[0] == '\0')
        CopyText(base, size, "Test", -1);
}

static void releaseProbe(ImportState *is)
{
    if (is->probeSheet > 0) {
        CA_DiscardObjHandle(is->probeSheet);
        is->probeSheet = 0;
    }
}

static int failed(ImportState *is, int status)
{
    releaseProbe(is);
    return automationError(is->error, status);
}

/* The first free name of base-01 to base-99 into name. Returns 0, 1 when all
   are taken, or a negative automation status. */
static int findFreeSuffix(ImportState *is, const char *base, char *name)
{
    char stem[SHEET_NAME_SIZE];
    int length = (int)strlen(base);
    if (length >= SUFFIX_ROOM_FROM)
        length -= 3;
    CopyCharacters(stem, length + 1, base, -1);
    for (int n = 1;; n++) {
        releaseProbe(is);
        if (n == SUFFIX_LIMIT)
            return 1;
        snprintf(name, SHEET_NAME_SIZE, "%s-%02d", stem, n);
        int status = ExcelRpt_GetWorksheetFromName(is->workbook, name, &is->probeSheet);
        if (status < 0)
            return status;
        if (is->probeSheet == 0)
            return 0;
    }
}

int nameSheetTab(ImportState *is)
{
    char base[SHEET_NAME_SIZE], name[SHEET_NAME_SIZE];
    sheetBaseName(is->record.testName, base, SHEET_NAME_SIZE);
    int status = ExcelRpt_GetWorksheetFromName(is->workbook, base, &is->probeSheet);
    if (status < 0)
        return failed(is, status);
    CopyText(name, SHEET_NAME_SIZE, base, -1);
    if (is->probeSheet > 0) {
        status = findFreeSuffix(is, base, name);
        if (status < 0)
            return failed(is, status);
        if (status == 1)
            return setError(is->error, "ERROR! Maximum(100) sheets for test %s in use.", is->record.testName);
    }
    if ((status = ExcelRpt_SetWorksheetAttribute(is->sheet, ER_WS_ATTR_NAME, name)) < 0 ||
        (status = ExcelRpt_SetCellValue(is->sheet, "G1", ExRConst_dataString, name)) < 0)
        return failed(is, status);
    releaseProbe(is);
    return 0;
}
