/*
 * What the tests reach of the spreadsheet instance beyond its public
 * functions: the flags kept across imports in the program's state, by the
 * names the tests read them under. Only tests include this header.
 */
#ifndef KOVAN_AUTOMATION_TESTING_H
#define KOVAN_AUTOMATION_TESTING_H

#include "state/state.h"

inline int &excelStarted = program.excelStarted; /* 1 while the program's own instance runs */
inline int &excelVisible = program.excelVisible; /* last visibility read, 1 visible */

#endif
