/*
 * The parameter file g168spec.ini: one section per test, "PARAMS:" naming
 * how many of the items T0, L0, T1, L1 ... T7, L7 to read, in that order.
 * It is read afresh for every run, from the working directory, so edits take
 * effect at the next run.
 */
#include "g168/g168.h"

#include "platform/ini/ini.h"
#include "state/state.h"

#include <stdio.h>

int getSpec(int index, double *points)
{
    IniText ini = Ini_New(0);
    int rc = Ini_ReadFromFile(ini, SPEC_FILE_NAME);
    if (rc < 0) {
        if (rc == INI_FILE_NOT_FOUND)
            snprintf(errorText, ERROR_TEXT_SIZE, "%s file not found", SPEC_FILE_NAME);
        else
            snprintf(errorText, ERROR_TEXT_SIZE, "%s file error %i", SPEC_FILE_NAME, rc);
        Ini_Dispose(ini);
        return -1;
    }
    const char *section = iniHeaders[index];
    int count = 0;
    /* The file names no more than 16 items; a larger count is as good as none. */
    if (Ini_GetInt(ini, section, "PARAMS:", &count) != 1 || count > TAG_COUNT) {
        snprintf(errorText, ERROR_TEXT_SIZE, "Error! %s spec not found\n", section);
        Ini_Dispose(ini);
        return -1;
    }
    for (int j = 0; j < count; j++)
        if (Ini_GetDouble(ini, section, tagLabel[j], &points[j]) != 1) {
            snprintf(errorText, ERROR_TEXT_SIZE, "Error! %s, %s not found\n", section, tagLabel[j]);
            Ini_Dispose(ini);
            return -1;
        }
    Ini_Dispose(ini);
    return 0;
}
