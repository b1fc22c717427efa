/*
 * The helper every failing step reports through (error.h). errorKindOf
 * is each system's, in files_posix.cpp and files_win.cpp: their errno
 * values differ (Windows has no EDQUOT).
 */
#include "platform/files/error.h"

#include "platform/files/files_private.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

int setError(char *err, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(err, ERROR_TEXT_SIZE, format, args);
    va_end(args);
    return -1;
}

int systemError(char *err, ErrorKind *kind, int errnum)
{
    if (kind)
        *kind = errorKindOf(errnum);
    return err ? setError(err, "%s", strerror(errnum)) : -1;
}

int failSystem(char *err)
{
    return err ? setError(err, "%s", strerror(errno)) : -1;
}
