/*
 * The helper every failing step reports through (error.h), and the kind
 * of a failure by its errno value, one table for every system: Windows'
 * C library has no EDQUOT (a full quota comes as ENOSPC there, errnoOf in
 * files_win.cpp), so that one case stands only where the system has it.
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

ErrorKind errorKindOf(int errnum)
{
    switch (errnum) {
    case ENOMEM:
    case EMFILE: /* the process's descriptors */
    case ENFILE: /* the system's */
    case EAGAIN: /* fork: the processes a user may have */
        return ERROR_OUT_OF_MEMORY;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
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
