/*
 * Fuzzes the INI reader and the parameter-file read on top of it: any file
 * text as g168spec.ini, read for one test chosen by the input's length.
 */
#include "platform/ini.h"
#include "spec/spec.h"
#include "state/state.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/kovan-fuzz-ini-XXXXXX";
        if (!mkdtemp(pattern) || chdir(pattern) != 0)
            abort();
        dir = pattern;
    }
    FILE *f = fopen(SPEC_FILE_NAME, "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    IniText ini = Ini_New(0);
    if (Ini_ReadFromFile(ini, SPEC_FILE_NAME) != 0)
        abort();
    int count;
    double value;
    Ini_GetInt(ini, "Aa2", "PARAMS:", &count);
    Ini_GetDouble(ini, "Aa2", "T0", &value);
    Ini_Dispose(ini);
    double points[SPEC_POINT_COUNT] = {0};
    errorText[0] = '\0';
    if (getSpec(size % TEST_COUNT, points) != 0 && errorText[0] == '\0')
        abort();
    return 0;
}
