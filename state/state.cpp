/*
 * Storage of the program-wide working state declared in state.h, with the
 * values every variable has when the program starts.
 */
#include "state/state.h"

#include <stdarg.h>
#include <stdio.h>

ImportState importState;

int panelHandle;

int excelApp;

int setError(char *err, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(err, ERROR_TEXT_SIZE, format, args);
    va_end(args);
    return -1;
}
