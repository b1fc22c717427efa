/*
 * Storage of what lives as long as the program (state.h's ProgramState).
 */
#include "state/state.h"

ProgramState program;
