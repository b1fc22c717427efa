/*
 * The parameter file g168spec.ini: one section per test, "PARAMS:" naming
 * how many of the items T0, L0, T1, L1 ... T7, L7 to read, in that order.
 * It is read afresh for every run, from the folder it is asked for (the
 * result file's), so edits take effect at the next run. When it gives no limit, the run keeps why: the
 * file missing or unreadable (with the system's reason), no section for the
 * test, or a section without its count or one of the items it counts.
 */
#include "g168/g168.h"

#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "state/state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

static int readSpec(const char *path, const char *shown, int index, double *points, LimitLookup *lookup);

int getSpec(const char *folder, int index, double *points, LimitLookup *lookup)
{
    char path[PATH_SIZE];
    size_t end = strlen(folder);
    const char *slash = end > 0 && folder[end - 1] != '/' ? "/" : "";
    int length = snprintf(path, sizeof path, "%s%s%s", folder, slash, SPEC_FILE_NAME);
    if (length < 0 || length >= (int)sizeof path) {
        setNoLimit(lookup, NO_LIMIT_FILE_UNREADABLE, "%s file error %i (%s)", SPEC_FILE_NAME, ENAMETOOLONG,
                   GetFmtIOErrorString(ENAMETOOLONG));
        return -1;
    }
    return readSpec(path, SPEC_FILE_NAME, index, points, lookup);
}

int getSpecFromFile(const char *path, int index, double *points, LimitLookup *lookup)
{
    return readSpec(path, path, index, points, lookup);
}

/* getSpec from the file at path, its reasons naming it as shown. */
static int readSpec(const char *path, const char *shown, int index, double *points, LimitLookup *lookup)
{
    IniText ini = Ini_New(0);
    int rc = Ini_ReadFromFile(ini, path);
    if (rc < 0) {
        if (rc == INI_FILE_NOT_FOUND) {
            setNoLimit(lookup, NO_LIMIT_FILE_MISSING, "%s file not found", shown);
        } else {
            /* The system's code and words say more than the reader's own. */
            int code = rc == INI_READ_ERROR ? GetFmtIOError() : ENOMEM;
            setNoLimit(lookup, NO_LIMIT_FILE_UNREADABLE, "%s file error %i (%s)", shown, code,
                       GetFmtIOErrorString(code));
        }
        Ini_Dispose(ini);
        return -1;
    }
    const char *section = iniHeaders[index];
    int count = 0;
    /* The file names no more than 16 items; a larger count is as good as none. */
    if (!Ini_SectionExists(ini, section) || Ini_GetInt(ini, section, "PARAMS:", &count) != 1 ||
        count > TAG_COUNT) {
        setNoLimit(lookup, Ini_SectionExists(ini, section) ? NO_LIMIT_INCOMPLETE_SECTION : NO_LIMIT_NO_SECTION,
                   "Error! %s spec not found\n", section);
        Ini_Dispose(ini);
        return -1;
    }
    for (int j = 0; j < count; j++)
        if (Ini_GetDouble(ini, section, tagLabel[j], &points[j]) != 1) {
            setNoLimit(lookup, NO_LIMIT_INCOMPLETE_SECTION, "Error! %s, %s not found\n", section, tagLabel[j]);
            Ini_Dispose(ini);
            return -1;
        }
    Ini_Dispose(ini);
    return 0;
}
