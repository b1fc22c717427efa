/*
 * The tests' version of importEnded: keeps a copy of the state each import
 * ended in, so that a test driving the window or the command line can see
 * what the import worked with after its own state has gone.
 */
#include "import/import_testing.h"

#include "import/import.h"

static ImportState ended;

void importEnded(const ImportState *is)
{
    ended = *is;
}

const ImportState &lastImport(void)
{
    return ended;
}

void forgetLastImport(void)
{
    ended = {};
}
