/*
 * The one way a failing step reports, from the file layer up to the import:
 * the step that detects a failure writes its message into the caller's
 * slot of ERROR_TEXT_SIZE bytes and returns -1; the callers pass -1 up
 * unchanged. Where a caller must tell failures apart (run again with less
 * memory, say), the step also sets an ErrorKind the caller gives it; no
 * caller tells them apart by their texts.
 */
#ifndef KOVAN_PLATFORM_ERROR_H
#define KOVAN_PLATFORM_ERROR_H

#define ERROR_TEXT_SIZE 500 /* an error slot, bytes with terminator */

/* Writes the printf-style message into err, the caller's slot of
   ERROR_TEXT_SIZE bytes (cut to fit), and returns -1 for the step to
   return. */
int setError(char *err, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The kinds of failure a caller may have to tell apart. */
typedef enum ErrorKind {
    ERROR_OTHER = 0,     /* none of the others, or not told */
    ERROR_OUT_OF_MEMORY, /* memory, descriptors or processes ran out: what a step that ends gives back */
    ERROR_NO_SPACE,      /* the file system or a quota is full */
    ERROR_REFUSED,       /* not allowed: permissions, a read-only file system, a name taken */
    ERROR_IO,            /* reading or writing failed otherwise */
    ERROR_BAD_INPUT,     /* what was read is not what it should be */
} ErrorKind;

/* The kind of a failure that the system reported as errnum. */
ErrorKind errorKindOf(int errnum);

/* Fails with the system's text of errnum in err and its kind in *kind;
   either may be null. Returns -1. */
int systemError(char *err, ErrorKind *kind, int errnum);

#endif
