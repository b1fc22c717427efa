/*
 * POSIX implementation of the files facility. A handle is the descriptor
 * plus one, so no table of open files is kept (only OpenRegularFile's read
 * limits, by descriptor), nothing is buffered between calls, and a
 * failure's reason is errno as the failing call left it (GetFmtIOError
 * reads it).
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#define LINE_CHUNK 8192 /* bytes ReadLine reads at a time */

/* A handle is the descriptor plus one, so that it is never 0. */
static int descriptorOf(int handle)
{
    return handle > 0 ? handle - 1 : -1;
}

/* Per descriptor opened by OpenRegularFile, the bytes from the file's start
   that may be read, so that a file that grows after its check is read no
   further (-1 or beyond the end: no limit). The one thing the layer keeps
   of an open file; the descriptor is the key, so a handle needs no table. */
static std::vector<long> readLimits;

static void setReadLimit(int fd, long limit)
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
    off_t at = lseek(fd, 0, SEEK_CUR);
    long left = at < 0 || at >= readLimits[(size_t)fd] ? 0 : readLimits[(size_t)fd] - (long)at;
    return (size_t)left < count ? (size_t)left : count;
}

/* Fails with errno set to code. Returns -1. */
static int failWith(int code)
{
    errno = code;
    return -1;
}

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
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return failWith(EISDIR);
    }
    setReadLimit(fd, -1);
    return fd + 1;
}

int OpenRegularFile(const char *path, long maxSize)
{
    /* The kind is looked at before the open, so that no device is ever
       opened, and again on what was opened, with O_NONBLOCK in between so
       that a FIFO put there meanwhile cannot make the open wait. */
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    if (!S_ISREG(st.st_mode) || st.st_size > maxSize)
        return 0;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize) {
        close(fd);
        return 0;
    }
    try {
        setReadLimit(fd, maxSize);
    } catch (const std::bad_alloc &) {
        close(fd);
        return failWith(ENOMEM);
    }
    return fd + 1;
}

/* read(2), retried when interrupted. */
static ssize_t readSome(int fd, void *buffer, size_t count)
{
    ssize_t n;
    do
        n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int readAll(int fd, void *data, size_t size, char *err)
{
    char *p = (char *)data;
    while (size > 0) {
        ssize_t n = readSome(fd, p, size);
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
        ssize_t n = readSome(fd, buffer + done, allowed(fd, (size_t)(count - done)));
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
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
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
    off_t position = lseek(fd, offset, origin == FILE_FROM_START ? SEEK_SET : SEEK_CUR);
    return position < 0 ? -1 : (long)position;
}

int CVI_CloseFile(int handle)
{
    int fd = descriptorOf(handle);
    if (fd < 0)
        return failWith(EBADF);
    if (fd < (int)readLimits.size())
        readLimits[(size_t)fd] = -1;
    return close(fd) == 0 ? 0 : -1;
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
        ssize_t available = readSome(fd, chunk, allowed(fd, sizeof chunk));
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
            off_t after = (off_t)(available - span - 1);
            if (after > 0 && lseek(fd, -after, SEEK_CUR) < 0)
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

int GetFileInfo(const char *path, int *size)
{
    struct stat st;
    *size = 0;
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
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
    return errno == ENOENT ? 0 : -1;
}

int RenameFile(const char *oldPath, const char *newPath)
{
    /* POSIX rename() replaces the target; the no-replace flag of renameat2
       refuses instead. Where the file system lacks the flag, a hard link
       followed by unlink gives the same guarantee. */
    if (syscall(SYS_renameat2, AT_FDCWD, oldPath, AT_FDCWD, newPath, 1 /* RENAME_NOREPLACE */) == 0)
        return 0;
    if ((errno != EINVAL && errno != ENOSYS) || link(oldPath, newPath) != 0)
        return -1;
    if (unlink(oldPath) != 0) {
        int code = errno;
        unlink(newPath);
        return failWith(code);
    }
    return 0;
}

int GetDir(char *dir, int size)
{
    if (getcwd(dir, size) == nullptr) {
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

std::string absoluteName(const char *path)
{
    char absolute[PATH_MAX];
    return AbsolutePath(path, absolute, sizeof absolute) == 0 ? absolute : path;
}

const char *ShownName(const char *name, char *out, int size)
{
    if (size <= 0)
        return out;
    CopyText(out, size, shownText(name, 0, (size_t)size - 1).c_str(), -1);
    return out;
}

std::string SystemPath(const std::string &path)
{
    return path;
}

int SetDir(const char *dir)
{
    return chdir(dir) == 0 ? 0 : -1;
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

/* Every function of this file that fails leaves its reason in errno, as
   the system call that failed left it, and nothing else: the code is read
   right after the failing call. */
int GetFmtIOError(void)
{
    return errno;
}

const char *GetFmtIOErrorString(int code)
{
    return strerror(code);
}

int FileKind(const char *path, long long *size)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FILE_KIND_MISSING : -1;
    if (size)
        *size = S_ISREG(st.st_mode) ? (long long)st.st_size : 0;
    return S_ISREG(st.st_mode) ? FILE_KIND_REGULAR : S_ISDIR(st.st_mode) ? FILE_KIND_DIRECTORY : FILE_KIND_OTHER;
}

int SameFile(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long long DescriptorSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

int FolderWritable(const char *dir)
{
    return access(dir, W_OK | X_OK) == 0 ? 0 : -1;
}

int ResolvedPath(const char *path, std::string *resolved)
{
    char *real = realpath(path, nullptr);
    if (!real)
        return -1;
    *resolved = real;
    free(real);
    return 0;
}

int ListFolder(const char *dir, std::vector<std::string> *names)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    while (struct dirent *entry = readdir(d))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    closedir(d);
    return 0;
}

int CanOpenForReading(const char *path)
{
    /* O_NONBLOCK: opening a FIFO for reading must not wait for a writer. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

int IsAbsolutePath(const char *path)
{
    return path[0] == '/';
}

std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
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
