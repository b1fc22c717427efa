/*
 * What the tests reach of the spreadsheet instance beyond its public
 * functions. Only tests include this header.
 */
#ifndef AUTOMATION_TESTING_H
#define AUTOMATION_TESTING_H

/* Owned by excel_instance.cpp, kept across imports. */
extern int excelStarted; /* 1 while the program's own instance runs */
extern int excelVisible; /* last visibility read, 1 visible */

#endif
