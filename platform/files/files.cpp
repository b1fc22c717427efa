/*
 * POSIX implementation of the files facility. Handles are small
 * integers into a table of open files; each keeps a read buffer so that
 * ReadLine costs one system call per 64 KiB rather than per byte.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#define MAX_OPEN_FILES 64
#define READ_BUFFER_SIZE 65536

namespace {
typedef struct OpenFile {
    int fd;       /* -1 when the slot is free */
    char *buffer; /* read-ahead, READ_BUFFER_SIZE bytes */
    int start;    /* first unread byte in buffer */
    int end;      /* one past the last buffered byte */
    long limit;   /* bytes that may be read from the start of fd, -1 for no limit */
    long left;    /* of those, bytes not yet read */
} OpenFile;
} // namespace

static OpenFile openFiles[MAX_OPEN_FILES];
static int tableReady;
static int lastIOError;

static void prepareTable(void)
{
    if (tableReady)
        return;
    for (int i = 0; i < MAX_OPEN_FILES; i++)
        openFiles[i].fd = -1;
    tableReady = 1;
}

static OpenFile *fileOf(int handle)
{
    prepareTable();
    if (handle < 1 || handle > MAX_OPEN_FILES || openFiles[handle - 1].fd < 0)
        return nullptr;
    return &openFiles[handle - 1];
}

static int adoptDescriptor(int fd, long limit = -1);

int CVI_OpenFile(const char *path, int mode, int action, int fileType)
{
    (void)fileType;
    int flags = mode == VAL_READ_ONLY ? O_RDONLY : mode == VAL_WRITE_ONLY ? O_WRONLY : O_RDWR;
    if (mode != VAL_READ_ONLY) {
        flags |= O_CREAT;
        if (action == VAL_TRUNCATE)
            flags |= O_TRUNC;
        else if (action == VAL_APPEND)
            flags |= O_APPEND;
    }
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        lastIOError = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        lastIOError = EISDIR;
        return -1;
    }
    return adoptDescriptor(fd);
}

/* Refills the read-ahead of f. Returns the bytes now buffered, 0 at end of
   file, -1 on a read error. */
static int fillBuffer(OpenFile *f)
{
    if (f->start < f->end)
        return f->end - f->start;
    size_t want = f->left >= 0 && f->left < READ_BUFFER_SIZE ? (size_t)f->left : READ_BUFFER_SIZE;
    ssize_t n = 0;
    if (want > 0)
        do
            n = read(f->fd, f->buffer, want);
        while (n < 0 && errno == EINTR);
    if (n < 0) {
        lastIOError = errno;
        return -1;
    }
    if (f->left >= 0)
        f->left -= n;
    f->start = 0;
    f->end = (int)n;
    return (int)n;
}

int OpenRegularFile(const char *path, long maxSize)
{
    /* The kind is looked at before the open, so that no device is ever
       opened, and again on what was opened, with O_NONBLOCK in between so
       that a FIFO put there meanwhile cannot make the open wait. */
    struct stat st;
    if (stat(path, &st) != 0) {
        lastIOError = errno;
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > maxSize)
        return 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        lastIOError = errno;
        return errno == ENOENT ? 0 : -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize) {
        close(fd);
        return 0;
    }
    return adoptDescriptor(fd, maxSize);
}

int CVI_ReadFile(int handle, char *buffer, int count)
{
    OpenFile *f = fileOf(handle);
    if (!f || count < 0) {
        lastIOError = EBADF;
        return -1;
    }
    int done = 0;
    while (done < count) {
        int available = fillBuffer(f);
        if (available < 0)
            return -1;
        if (available == 0)
            break;
        int take = available < count - done ? available : count - done;
        memcpy(buffer + done, f->buffer + f->start, take);
        f->start += take;
        done += take;
    }
    return done;
}

int CVI_WriteFile(int handle, const char *buffer, int count)
{
    OpenFile *f = fileOf(handle);
    if (!f || count < 0) {
        lastIOError = EBADF;
        return -1;
    }
    int done = 0;
    while (done < count) {
        ssize_t n = write(f->fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lastIOError = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += (int)n;
    }
    return done;
}

long SetFilePtr(int handle, long offset, int origin)
{
    OpenFile *f = fileOf(handle);
    if (!f || (origin != FILE_FROM_START && origin != FILE_FROM_CURRENT)) {
        lastIOError = EBADF;
        return -1;
    }
    /* The descriptor is ahead of the reader by what is buffered. */
    if (origin == FILE_FROM_CURRENT)
        offset -= f->end - f->start;
    off_t position = lseek(f->fd, offset, origin == FILE_FROM_START ? SEEK_SET : SEEK_CUR);
    if (position < 0) {
        lastIOError = errno;
        return -1;
    }
    f->start = f->end = 0;
    if (f->limit >= 0)
        f->left = position < f->limit ? f->limit - (long)position : 0;
    return (long)position;
}

int CVI_CloseFile(int handle)
{
    OpenFile *f = fileOf(handle);
    if (!f) {
        lastIOError = EBADF;
        return -1;
    }
    int rc = close(f->fd);
    delete[] f->buffer;
    f->fd = -1;
    f->buffer = nullptr;
    if (rc != 0) {
        lastIOError = errno;
        return -1;
    }
    return 0;
}

int ReadLine(int handle, char *buffer, int maxChars)
{
    OpenFile *f = fileOf(handle);
    if (!f || maxChars < 0) {
        lastIOError = EBADF;
        return READLINE_ERROR;
    }
    int kept = 0;
    int sawAny = 0;
    int lastWasCR = 0; /* the last character of the line, kept or not, was CR */
    int cutCR = 0;     /* that CR was kept in the buffer */
    for (;;) {
        int available = fillBuffer(f);
        if (available < 0)
            return READLINE_ERROR;
        if (available == 0)
            break;
        sawAny = 1;
        char *from = f->buffer + f->start;
        char *newline = (char *)memchr(from, '\n', available);
        int span = newline ? (int)(newline - from) : available;
        if (span > 0) {
            int take = maxChars - kept < span ? maxChars - kept : span;
            memcpy(buffer + kept, from, take);
            kept += take;
            lastWasCR = from[span - 1] == '\r';
            cutCR = lastWasCR && take == span;
        }
        f->start += span;
        if (newline) {
            f->start++;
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

int GetFileInfo(const char *path, int *size)
{
    struct stat st;
    *size = 0;
    if (stat(path, &st) != 0) {
        lastIOError = errno;
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    }
    if (!S_ISREG(st.st_mode))
        return 0;
    *size = st.st_size > INT_MAX ? INT_MAX : (int)st.st_size;
    return 1;
}

int EntryExists(const char *path)
{
    struct stat st;
    if (lstat(path, &st) == 0)
        return 1;
    lastIOError = errno;
    return errno == ENOENT ? 0 : -1;
}

int RenameFile(const char *oldPath, const char *newPath)
{
    /* POSIX rename() replaces the target; the no-replace flag of renameat2
       refuses instead. Where the file system lacks the flag, a hard link
       followed by unlink gives the same guarantee. */
    if (syscall(SYS_renameat2, AT_FDCWD, oldPath, AT_FDCWD, newPath, 1 /* RENAME_NOREPLACE */) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) {
        lastIOError = errno;
        return -1;
    }
    if (link(oldPath, newPath) != 0) {
        lastIOError = errno;
        return -1;
    }
    if (unlink(oldPath) != 0) {
        lastIOError = errno;
        unlink(newPath);
        return -1;
    }
    return 0;
}

/* Takes the table slot for an already open descriptor. */
static int adoptDescriptor(int fd, long limit)
{
    prepareTable();
    for (int slot = 0; slot < MAX_OPEN_FILES; slot++)
        if (openFiles[slot].fd < 0) {
            char *buffer = new (std::nothrow) char[READ_BUFFER_SIZE];
            if (!buffer) {
                close(fd);
                lastIOError = ENOMEM;
                return -1;
            }
            openFiles[slot] = OpenFile{fd, buffer, 0, 0, limit, limit};
            return slot + 1;
        }
    close(fd);
    lastIOError = EMFILE;
    return -1;
}

int CreateUniqueFile(const char *directory, const char *prefix, char *path, int size)
{
    int used = CopyText(path, size, directory, -1);
    if (used > 0 && path[used - 1] != '/')
        used += CopyText(path + used, size - used, "/", -1);
    used += CopyText(path + used, size - used, prefix, -1);
    if (CopyText(path + used, size - used, "XXXXXX", -1) != 6) {
        lastIOError = ENAMETOOLONG;
        return -1;
    }
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) {
        lastIOError = errno;
        return -1;
    }
    return adoptDescriptor(fd);
}

int CopyModeAndOwner(int handle, const char *path)
{
    OpenFile *f = fileOf(handle);
    struct stat st;
    if (!f || stat(path, &st) != 0) {
        lastIOError = f ? errno : EBADF;
        return -1;
    }
    /* Owner first: a change of owner clears the set-id bits of the mode. */
    if (fchown(f->fd, st.st_uid, st.st_gid) != 0)
        (void)!fchown(f->fd, (uid_t)-1, st.st_gid);
    if (fchmod(f->fd, st.st_mode & 07777) != 0) {
        lastIOError = errno;
        return -1;
    }
    return 0;
}

int DeleteFile(const char *path)
{
    if (unlink(path) != 0) {
        lastIOError = errno;
        return -1;
    }
    return 0;
}

int GetDir(char *dir, int size)
{
    if (getcwd(dir, size) == nullptr) {
        lastIOError = errno;
        if (size > 0)
            dir[0] = '\0';
        return -1;
    }
    return 0;
}

int AbsolutePath(const char *path, char *out, int size)
{
    std::string joined;
    if (path[0] != '/') {
        std::vector<char> cwd(size);
        if (GetDir(cwd.data(), size) < 0)
            return -1;
        joined = cwd.data();
        joined += '/';
    }
    joined += path;
    /* Only what names the same entry whatever the links: "x/./y" and
       "x//y" are "x/y"; "x/../y" is not when x is a link. */
    std::string tidy;
    size_t start = 0;
    while (start < joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (!part.empty() && part != ".")
            tidy += "/" + part;
        start = end + 1;
    }
    if (tidy.empty())
        tidy = "/";
    return CopyText(out, size, tidy.c_str(), -1) == (int)tidy.size() ? 0 : -1;
}

const char *ShownName(const char *name, char *out, int size)
{
    if (size <= 0)
        return out;
    CopyText(out, size, shownText(name, 0, (size_t)size - 1).c_str(), -1);
    return out;
}

int SetDir(const char *dir)
{
    if (chdir(dir) != 0) {
        lastIOError = errno;
        return -1;
    }
    return 0;
}

int SplitPath(const char *path, char *drive, int driveSize, char *dir, int dirSize, char *file, int fileSize)
{
    const char *slash = strrchr(path, '/');
    int dirLength = slash ? (int)(slash - path) + 1 : 0;
    CopyText(drive, driveSize, "", -1);
    CopyText(dir, dirSize, path, dirLength);
    CopyText(file, fileSize, path + dirLength, -1);
    return 0;
}

int GetFmtIOError(void)
{
    return lastIOError;
}

const char *GetFmtIOErrorString(int code)
{
    return strerror(code);
}
