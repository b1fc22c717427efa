/*
 * Fuzzes the record parse: any line of up to 4999 characters, any layout.
 * Whatever the line holds, the rows stay within the working record and every
 * text field stays terminated within its size.
 */
#include "import/import.h"
#include "state/state.h"

#include <cstdlib>
#include <cstring>

static ImportState is; /* the working record the parse fills, kept from input to input */

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size == 0)
        return 0;
    int layout = data[0] % 4;
    size_t length = size - 1 < LINE_SIZE - 1 ? size - 1 : LINE_SIZE - 1;
    static char lineBuffer[LINE_SIZE];
    memcpy(lineBuffer, data + 1, length);
    lineBuffer[length] = '\0';
    parseTestRunRecord(&is, lineBuffer, layout);
    if (is.lastRow < 1 || is.lastRow > SAMPLE_CAPACITY)
        abort();
    const char *fields[] = {is.record.date, is.record.testName, is.record.duration, is.record.hybridDelay,
                            is.record.packetSize};
    for (const char *f : fields)
        if (memchr(f, '\0', FIELD_SIZE) == nullptr)
            abort();
    return 0;
}
