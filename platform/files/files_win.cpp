/*
 * Windows implementation of the files facility. Descriptors are the C
 * runtime's (msvcrt), always in binary mode and never inherited, over
 * handles opened with the wide Win32 calls, so that a UTF-8 name reaches
 * the file system as the user wrote it whatever the code page. The handles
 * over them are the shared ones (descriptors.cpp), and a failure's reason
 * is errno (a Win32 error translated by errnoOf).
 *
 * Sizes and offsets are 64 bits throughout (long is 32 bits on Win64):
 * reads and writes go in slices of at most READ_WRITE_SLICE bytes, which
 * the runtime's unsigned int counts hold.
 *
 * Paths: inside the program a path is UTF-8 with '/' (Windows takes both
 * separators); GetDir, AbsolutePath and the other names given back are
 * written so too, and ShownName turns them back to '\\' for people.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/files_private.h"
#include "platform/files/files_win_private.h"
#include "platform/files/texts.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>
#include <string>
#include <vector>

#define READ_WRITE_SLICE (1u << 30) /* bytes per _read or _write call */

int wideOf(const char *utf8, std::wstring *wide)
{
    wide->clear();
    if (!*utf8)
        return 0;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) {
        errno = EILSEQ;
        return -1;
    }
    wide->resize((size_t)n);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide->data(), n);
    wide->resize((size_t)n - 1);
    return 0;
}

int widePath(const char *path, std::wstring *wide)
{
    return wideOf(path, wide);
}

std::string utf8Of(const wchar_t *wide, int length)
{
    if (length < 0)
        length = (int)wcslen(wide);
    if (length == 0)
        return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
    return text;
}

std::string programPath(const wchar_t *wide, int length)
{
    std::string path = utf8Of(wide, length);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295: /* ERROR_DISK_QUOTA_EXCEEDED, which MinGW's winerror.h lacks */
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOSYS;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
        return EIO;
    default:
        return EINVAL;
    }
}

int failWin32(void)
{
    errno = errnoOf(GetLastError());
    return -1;
}

/* The descriptor calls the shared handles are made of (files_private.h),
   reads and writes in slices the runtime's unsigned counts hold. */
long long systemRead(int fd, void *buffer, size_t count)
{
    return _read(fd, buffer, (unsigned)(count < READ_WRITE_SLICE ? count : READ_WRITE_SLICE));
}

long long systemWrite(int fd, const void *buffer, size_t count)
{
    return _write(fd, buffer, (unsigned)(count < READ_WRITE_SLICE ? count : READ_WRITE_SLICE));
}

long long systemSeek(int fd, long long offset, int whence)
{
    return _lseeki64(fd, offset, whence);
}

int systemClose(int fd)
{
    return _close(fd);
}

/* Opens a handle of path with CreateFileW as a binary descriptor with
   flags (_O_RDONLY ...). Returns the descriptor or -1 with errno. */
static int descriptorOfHandle(HANDLE h, int flags)
{
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return failWith(EMFILE);
    }
    return fd;
}

int CVI_OpenFile(const char *path, int mode, int action, int fileType)
{
    (void)fileType;
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return -1;
    DWORD access = mode == VAL_READ_ONLY    ? GENERIC_READ
                   : mode == VAL_WRITE_ONLY ? GENERIC_WRITE
                                            : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = mode == VAL_READ_ONLY    ? OPEN_EXISTING
                        : action == VAL_TRUNCATE ? CREATE_ALWAYS
                                                 : OPEN_ALWAYS;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failWith(EISDIR);
    HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    int flags = mode == VAL_READ_ONLY ? _O_RDONLY : mode == VAL_WRITE_ONLY ? _O_WRONLY : _O_RDWR;
    if (mode != VAL_READ_ONLY && action == VAL_APPEND)
        flags |= _O_APPEND;
    int fd = descriptorOfHandle(h, flags);
    if (fd < 0)
        return -1;
    setReadLimit(fd, -1);
    return fd + 1;
}

int OpenRegularFile(const char *path, long maxSize)
{
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        int code = errnoOf(GetLastError());
        return code == ENOENT ? 0 : failWith(code);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        int code = errnoOf(GetLastError());
        return code == ENOENT ? 0 : failWith(code);
    }
    /* Only a file on a disk: a device or a pipe is never read. */
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart > maxSize) {
        CloseHandle(h);
        return 0;
    }
    int fd = descriptorOfHandle(h, _O_RDONLY);
    if (fd < 0)
        return -1;
    try {
        setReadLimit(fd, maxSize);
    } catch (const std::bad_alloc &) {
        _close(fd);
        return failWith(ENOMEM);
    }
    return fd + 1;
}

/* The attributes of path, links followed. Returns 1, 0 when it is missing,
   -1 with errno. */
static int attributesOf(const char *path, WIN32_FILE_ATTRIBUTE_DATA *data)
{
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return -1;
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, data))
        return 1;
    int code = errnoOf(GetLastError());
    return code == ENOENT ? 0 : failWith(code);
}

int GetFileInfo(const char *path, int *size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    *size = 0;
    int found = attributesOf(path, &data);
    if (found <= 0 || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return found;
    unsigned long long bytes = (unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    *size = bytes > INT_MAX ? INT_MAX : (int)bytes;
    return 1;
}

int EntryExists(const char *path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return attributesOf(path, &data);
}

int RenameFile(const char *oldPath, const char *newPath)
{
    std::wstring from, to;
    if (widePath(oldPath, &from) < 0 || widePath(newPath, &to) < 0)
        return -1;
    /* Without MOVEFILE_REPLACE_EXISTING a taken name is refused. */
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : failWin32();
}

int GetDir(char *dir, int size)
{
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring wide(n, L'\0');
    if (n == 0 || GetCurrentDirectoryW(n, wide.data()) + 1 != n) {
        if (size > 0)
            dir[0] = '\0';
        return failWin32();
    }
    std::string path = programPath(wide.c_str(), (int)n - 1);
    if (CopyText(dir, size, path.c_str(), -1) != (int)path.size()) {
        if (size > 0)
            dir[0] = '\0';
        return failWith(ERANGE);
    }
    return 0;
}

int IsAbsolutePath(const char *path)
{
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (separator(path[0]) && separator(path[1]))
        return 1; /* \\server\share */
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
           separator(path[2]);
}

int AbsolutePath(const char *path, char *out, int size)
{
    /* Windows resolves "." and ".." by the names alone, before any link:
       its own rule is the one that says where a path leads. */
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return -1;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    if (n == 0 || GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) + 1 != n)
        return failWin32();
    std::string absolute = programPath(full.c_str(), (int)n - 1);
    return CopyText(out, size, absolute.c_str(), -1) == (int)absolute.size() ? 0 : -1;
}

const char *ShownName(const char *name, char *out, int size)
{
    if (size <= 0)
        return out;
    /* A person on Windows reads C:\lab\run.csv. */
    std::string backslashed = name;
    for (char &c : backslashed)
        if (c == '/')
            c = '\\';
    CopyText(out, size, shownText(backslashed.c_str(), 0, (size_t)size - 1).c_str(), -1);
    return out;
}

std::string SystemPath(const std::string &path)
{
    std::string backslashed = path;
    for (char &c : backslashed)
        if (c == '/')
            c = '\\';
    return backslashed;
}

int SetDir(const char *dir)
{
    std::wstring wide;
    if (widePath(dir, &wide) < 0)
        return -1;
    return SetCurrentDirectoryW(wide.c_str()) ? 0 : failWin32();
}

int SplitPath(const char *path, char *drive, int driveSize, char *dir, int dirSize, char *file, int fileSize)
{
    /* The drive stays in dir ("C:/lab/"): the program's callers join dir
       and a name, and a folder without its drive would be looked for on
       the current one. */
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    if (!slash || (backslash && backslash > slash))
        slash = backslash;
    if (!slash && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':')
        slash = path + 1; /* "C:run.csv" */
    int dirLength = slash ? (int)(slash - path) + 1 : 0;
    CopyText(drive, driveSize, "", -1);
    CopyText(dir, dirSize, path, dirLength);
    CopyText(file, fileSize, path + dirLength, -1);
    return 0;
}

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
    WIN32_FILE_ATTRIBUTE_DATA data;
    int found = attributesOf(path, &data);
    if (found <= 0)
        return found < 0 ? failSystem(err) : FILE_KIND_MISSING;
    bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (size)
        *size = directory ? 0 : (long long)((unsigned long long)data.nFileSizeHigh << 32 | data.nFileSizeLow);
    return directory ? FILE_KIND_DIRECTORY : FILE_KIND_REGULAR;
}

/* The volume serial number and file index of path, links followed: what
   stands for device and inode here (stat's st_ino is always 0 on
   Windows). Returns 0, or -1. */
static int fileIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return -1;
    /* No access asked, so that a file open elsewhere is looked at too;
       FILE_FLAG_BACKUP_SEMANTICS opens folders as well. */
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32();
    BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok ? 0 : failWin32();
}

int SameFile(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (fileIdentity(a, &ia) != 0 || fileIdentity(b, &ib) != 0)
        return 0;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

/* The Win32 error of the moment as errno, and its text in err (unless
   null). Returns -1. */
static int failWin32Text(char *err)
{
    failWin32();
    return failSystem(err);
}

long long DescriptorSize(int fd, char *err)
{
    long long size = _filelengthi64(fd);
    return size >= 0 ? size : failSystem(err);
}

int FolderWritable(const char *dir, char *err)
{
    /* A folder's read-only attribute keeps nobody from making files in
       it; what the access lists allow, only making one tells, and the save
       that follows does. */
    WIN32_FILE_ATTRIBUTE_DATA data;
    int found = attributesOf(dir, &data);
    if (found > 0 && data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    if (found >= 0)
        failWith(found == 0 ? ENOENT : ENOTDIR);
    return failSystem(err);
}

int ResolvedPath(const char *path, std::string *resolved, char *err)
{
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return failSystem(err);
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32Text(err);
    DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    std::wstring full(n, L'\0');
    DWORD got = n ? GetFinalPathNameByHandleW(h, full.data(), n, FILE_NAME_NORMALIZED) : 0;
    CloseHandle(h);
    if (got == 0 || got >= n)
        return failWin32Text(err);
    full.resize(got);
    /* \\?\C:\x is C:\x, \\?\UNC\server\share is \\server\share. */
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        full = L"\\\\" + full.substr(8);
    else if (full.compare(0, 4, L"\\\\?\\") == 0)
        full = full.substr(4);
    *resolved = programPath(full.c_str(), (int)full.size());
    return 0;
}

int ListFolder(const char *dir, std::vector<std::string> *names, char *err)
{
    std::wstring wide;
    if (widePath(dir, &wide) < 0)
        return failSystem(err);
    if (!wide.empty() && wide.back() != L'/' && wide.back() != L'\\')
        wide += L'/';
    wide += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : failWin32Text(err);
    do {
        std::string name = utf8Of(found.cFileName);
        if (name != "." && name != "..")
            names->push_back(name);
    } while (FindNextFileW(find, &found));
    DWORD error = GetLastError();
    FindClose(find);
    if (error == ERROR_NO_MORE_FILES)
        return 0;
    failWith(errnoOf(error));
    return failSystem(err);
}

int CanOpenForReading(const char *path, char *err)
{
    std::wstring wide;
    if (widePath(path, &wide) < 0)
        return failSystem(err);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failWin32Text(err);
    CloseHandle(h);
    return 0;
}

std::string FolderOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    size_t root = path.size() >= 2 && path[1] == ':' ? 2 : 0; /* "C:" */
    if (slash == std::string::npos)
        return root ? path.substr(0, 2) : ".";
    if (slash == root)
        return path.substr(0, root + 1); /* "C:/", "/" */
    return path.substr(0, slash);
}
