/*
 * What the tests reach of an import run through importResultFile (by the
 * window's callbacks or the command line): the state it ended in. Only
 * tests include this header, and only tests link import_testing.cpp.
 */
#ifndef KOVAN_IMPORT_TESTING_H
#define KOVAN_IMPORT_TESTING_H

#include "state/state.h"

/* A copy of the state the last importResultFile ended in: its settings,
   its file handle (0 once closed), its handles, runs and error text.
   ImportState{} before the first import and after forgetLastImport. */
const ImportState &lastImport(void);

/* Forgets the last import's state, for a test's reset. */
void forgetLastImport(void);

/* Sets the rows of a sheet that the Summary may fill (summarySheetRows);
   0 sets them back to the format's. */
void setSummarySheetRows(long long rows);

#endif
