/*
 * POSIX implementation of the files facility: the descriptor calls under
 * the shared handles (descriptors.cpp), opening, and everything about
 * names. A failure's reason is errno as the failing call left it
 * (GetFmtIOError reads it).
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/files_private.h"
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

/* The descriptor calls the shared handles are made of (files_private.h). */
long long systemRead(int fd, void *buffer, size_t count)
{
    ssize_t n;
    do
        n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

long long systemWrite(int fd, const void *buffer, size_t count)
{
    ssize_t n;
    do
        n = write(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

long long systemSeek(int fd, long long offset, int whence)
{
    return lseek(fd, (off_t)offset, whence);
}

int systemClose(int fd)
{
    return close(fd);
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

int FileKind(const char *path, long long *size, char *err)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FILE_KIND_MISSING : failSystem(err);
    if (size)
        *size = S_ISREG(st.st_mode) ? (long long)st.st_size : 0;
    return S_ISREG(st.st_mode) ? FILE_KIND_REGULAR : S_ISDIR(st.st_mode) ? FILE_KIND_DIRECTORY : FILE_KIND_OTHER;
}

int SameFile(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

long long DescriptorSize(int fd, char *err)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : failSystem(err);
}

int FolderWritable(const char *dir, char *err)
{
    return access(dir, W_OK | X_OK) == 0 ? 0 : failSystem(err);
}

int ResolvedPath(const char *path, std::string *resolved, char *err)
{
    char *real = realpath(path, nullptr);
    if (!real)
        return failSystem(err);
    *resolved = real;
    free(real);
    return 0;
}

int ListFolder(const char *dir, std::vector<std::string> *names, char *err)
{
    DIR *d = opendir(dir);
    if (!d)
        return failSystem(err);
    while (struct dirent *entry = readdir(d))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    closedir(d);
    return 0;
}

int CanOpenForReading(const char *path, char *err)
{
    /* O_NONBLOCK: opening a FIFO for reading must not wait for a writer. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failSystem(err);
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
