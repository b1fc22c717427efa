/*
 * The helper every failing step reports through (error.h).
 */
#include "platform/files/error.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>

int setError(char *err, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(err, ERROR_TEXT_SIZE, format, args);
    va_end(args);
    return -1;
}

ErrorKind errorKindOf(int errnum)
{
    switch (errnum) {
    case ENOMEM:
        return ERROR_OUT_OF_MEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_NO_SPACE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
        return ERROR_REFUSED;
    default:
        return ERROR_IO;
    }
}
