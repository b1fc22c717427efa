/*
 * The one way a failing step reports, from the file layer up to the import:
 * the step that detects a failure writes its message into the caller's
 * slot of ERROR_TEXT_SIZE bytes and returns -1; the callers pass -1 up
 * unchanged.
 */
#ifndef KOVAN_PLATFORM_ERROR_H
#define KOVAN_PLATFORM_ERROR_H

#define ERROR_TEXT_SIZE 500 /* an error slot, bytes with terminator */

/* Writes the printf-style message into err, the caller's slot of
   ERROR_TEXT_SIZE bytes (cut to fit), and returns -1 for the step to
   return. */
int setError(char *err, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
