/*
 * The files facility's handles, the same on every system: a handle is the
 * descriptor plus one, so no table of open files is kept (only
 * OpenRegularFile's read limits, by descriptor), nothing is buffered
 * between calls, and a failure's reason is errno as the failing call left
 * it (GetFmtIOError reads it). The systems give the descriptor calls
 * (files_private.h); opening and everything about names is theirs.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/files_private.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#define LINE_CHUNK 8192 /* bytes ReadLine reads at a time */

int failWith(int code)
{
    errno = code;
    return -1;
}

/* A handle is the descriptor plus one, so that it is never 0. */
static int descriptorOf(int handle)
{
    return handle > 0 ? handle - 1 : -1;
}

/* Per descriptor opened by OpenRegularFile, the bytes from the file's start
   that may be read, so that a file that grows after its check is read no
   further (-1 or beyond the end: no limit). The one thing the layer keeps
   of an open file; the descriptor is the key, so a handle needs no table. */
static std::vector<long long> readLimits;

void setReadLimit(int fd, long long limit)
{
    if (fd >= (int)readLimits.size()) {
        if (limit < 0)
            return;
        readLimits.resize((size_t)fd + 1, -1);
    }
    readLimits[(size_t)fd] = limit;
}

/* count cut to what fd may still read. */
static size_t allowed(int fd, size_t count)
{
    if (fd >= (int)readLimits.size() || readLimits[(size_t)fd] < 0)
        return count;
    long long at = systemSeek(fd, 0, SEEK_CUR);
    long long left = at < 0 || at >= readLimits[(size_t)fd] ? 0 : readLimits[(size_t)fd] - at;
    return (unsigned long long)left < count ? (size_t)left : count;
}

int readAll(int fd, void *data, size_t size, char *err)
{
    char *p = (char *)data;
    while (size > 0) {
        long long n = systemRead(fd, p, size);
        if (n == 0) /* the end came first */
            errno = ENODATA;
        if (n <= 0)
            return err ? setError(err, "%s", strerror(errno)) : -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

int CVI_ReadFile(int handle, char *buffer, int count)
{
    int fd = descriptorOf(handle);
    if (fd < 0 || count < 0)
        return failWith(EBADF);
    int done = 0;
    while (done < count) {
        long long n = systemRead(fd, buffer + done, allowed(fd, (size_t)(count - done)));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (int)n;
    }
    return done;
}

int writeAll(int fd, const void *data, size_t size, char *err)
{
    const char *p = (const char *)data;
    while (size > 0) {
        long long n = systemWrite(fd, p, size);
        if (n == 0) /* a file that takes nothing without an error is full */
            errno = ENOSPC;
        if (n <= 0)
            return err ? setError(err, "%s", strerror(errno)) : -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

int CVI_WriteFile(int handle, const char *buffer, int count)
{
    int fd = descriptorOf(handle);
    if (fd < 0 || count < 0)
        return failWith(EBADF);
    return writeAll(fd, buffer, (size_t)count, nullptr) < 0 ? -1 : count;
}

long SetFilePtr(int handle, long offset, int origin)
{
    int fd = descriptorOf(handle);
    if (fd < 0 || (origin != FILE_FROM_START && origin != FILE_FROM_CURRENT))
        return failWith(EBADF);
    long long position = systemSeek(fd, offset, origin == FILE_FROM_START ? SEEK_SET : SEEK_CUR);
    /* Where long is 32 bits (Win64), a position beyond it is no position. */
    if (position > LONG_MAX)
        return failWith(EOVERFLOW);
    return position < 0 ? -1 : (long)position;
}

int CVI_CloseFile(int handle)
{
    int fd = descriptorOf(handle);
    if (fd < 0)
        return failWith(EBADF);
    if (fd < (int)readLimits.size())
        readLimits[(size_t)fd] = -1;
    return systemClose(fd) == 0 ? 0 : -1;
}

/* Nothing is buffered between calls, so that a handle is its descriptor
   and the file layer keeps no table: a line is read a chunk at a time and
   the descriptor put back just after its end, two system calls a line of
   a result file. */
int ReadLine(int handle, char *buffer, int maxChars)
{
    int fd = descriptorOf(handle);
    if (fd < 0 || maxChars < 0) {
        errno = EBADF;
        return READLINE_ERROR;
    }
    char chunk[LINE_CHUNK];
    int kept = 0;
    int sawAny = 0;
    int lastWasCR = 0; /* the last character of the line, kept or not, was CR */
    int cutCR = 0;     /* that CR was kept in the buffer */
    for (;;) {
        long long available = systemRead(fd, chunk, allowed(fd, sizeof chunk));
        if (available < 0)
            return READLINE_ERROR;
        if (available == 0)
            break;
        sawAny = 1;
        char *newline = (char *)memchr(chunk, '\n', (size_t)available);
        int span = newline ? (int)(newline - chunk) : (int)available;
        if (span > 0) {
            int take = maxChars - kept < span ? maxChars - kept : span;
            memcpy(buffer + kept, chunk, take);
            kept += take;
            lastWasCR = chunk[span - 1] == '\r';
            cutCR = lastWasCR && take == span;
        }
        if (newline) {
            long long after = available - span - 1;
            if (after > 0 && systemSeek(fd, -after, SEEK_CUR) < 0)
                return READLINE_ERROR;
            break;
        }
    }
    if (!sawAny)
        return READLINE_EOF;
    if (lastWasCR && cutCR)
        kept--;
    buffer[kept] = '\0';
    return kept;
}
