/*
 * Storage of the two handles declared in state.h that live as long as the
 * program (0 until set), and the one helper every failing step reports
 * through.
 */
#include "state/state.h"

#include <stdarg.h>
#include <stdio.h>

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
