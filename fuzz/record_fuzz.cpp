/*
 * Fuzzes the record parse: any line of up to 4999 characters, any layout.
 * Whatever the line holds, the rows stay within the working record and every
 * text field stays terminated within its size.
 */
#include "import/import.h"
#include "state/state.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    int layout = data[0] % 4;
    size_t length = size - 1 < LINE_SIZE - 1 ? size - 1 : LINE_SIZE - 1;
    static char lineBuffer[LINE_SIZE];
    memcpy(lineBuffer, data + 1, length);
    lineBuffer[length] = '\0';
    parseTestRunRecord(&importState, lineBuffer, layout);
    if (importState.lastRow < 1 || importState.lastRow > SAMPLE_CAPACITY)
        abort();
    const char *fields[] = {importState.record.date, importState.record.testName, importState.record.duration,
                            importState.record.hybridDelay, importState.record.packetSize};
    for (const char *f : fields)
        if (memchr(f, '\0', FIELD_SIZE) == nullptr)
            abort();
    return 0;
}
