/*
 * The spreadsheet instance and the handles of the current import: starting
 * the program's own instance (or reusing it), releasing the per-import
 * handles, and the shut-down when the user quits.
 */
#ifndef KOVAN_AUTOMATION_H
#define KOVAN_AUTOMATION_H

#include "state/state.h"

/* Makes sure the front end's instance, *is->program, runs visibly (starting
   or replacing it) and opens a new workbook in it, its handle into
   is->workbook. Returns 0
   or more, or the negative automation code with its description in
   is->error. */
int StartExcel(ImportState *is);

/* Releases the chart, sheet, probe sheet and workbook handles of is, those
   above 0, setting each to 0. The objects stay as they are. */
void releaseHandles(ImportState *is);

/* The shut-down run by Quit on the window's instance: quits a hidden
   instance, asks before quitting a visible one, and releases the
   application handle, the one handle held between imports (each import
   releases its own). Reports nothing. */
void shutdownExcel(ProgramState &program);

#endif
