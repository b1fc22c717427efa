/*
 * The window's spreadsheet instance (state.h's ProgramState), as long as the
 * program. Linked into the window program and the tests; the command line
 * keeps none of its own between files.
 */
#include "state/state.h"

ProgramState program;
