/*
 * Fuzzes the INI reader and the parameter-file read on top of it: any file
 * text as g168spec.ini, read for one test chosen by the input's length. The
 * same text after a UTF-8 byte-order mark must read the same.
 */
#include "g168/g168.h"
#include "platform/ini/ini.h"
#include "state/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#define UTF8_MARK "\xEF\xBB\xBF"
#define MARKED_FILE_NAME "marked.ini"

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
    int count = 0;
    double value = 0;
    int countRead = Ini_GetInt(ini, "Aa2", "PARAMS:", &count);
    int valueRead = Ini_GetDouble(ini, "Aa2", "T0", &value);
    Ini_Dispose(ini);

    if (size < 3 || memcmp(data, UTF8_MARK, 3) != 0) {
        f = fopen(MARKED_FILE_NAME, "wb");
        fwrite(UTF8_MARK, 1, 3, f);
        fwrite(data, 1, size, f);
        fclose(f);
        IniText marked = Ini_New(0);
        int markedCount = 0;
        double markedValue = 0;
        if (Ini_ReadFromFile(marked, MARKED_FILE_NAME) != 0 ||
            Ini_GetInt(marked, "Aa2", "PARAMS:", &markedCount) != countRead || markedCount != count ||
            Ini_GetDouble(marked, "Aa2", "T0", &markedValue) != valueRead ||
            (valueRead == 1 && markedValue != value))
            abort();
        Ini_Dispose(marked);
    }

    double points[SPEC_POINT_COUNT] = {0};
    LimitLookup lookup = {};
    if (getSpec(dir.c_str(), size % TEST_COUNT, points, &lookup) != 0 &&
        (lookup.reason[0] == '\0' || !isMissingLimit(lookup.outcome)))
        abort();
    return 0;
}
