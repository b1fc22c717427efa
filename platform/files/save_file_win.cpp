/*
 * Saving a file so that nothing is lost on the way, on Windows: the
 * workbooks, and the command line's reports.
 *
 * Windows has no file without a name, so the content is written into a
 * hidden file of the form .kovanXXXXXX in the target's folder, flushed to
 * the disk (FlushFileBuffers) and only then moved onto the target's name
 * with MoveFileExW(MOVEFILE_WRITE_THROUGH): without MOVEFILE_REPLACE_EXISTING
 * for a save that never replaces (a taken name fails, and the next free
 * name is tried), with it for one that replaces, the new file taking the
 * old one's attributes first. The target is the old file or the new one at
 * every moment; a failed save removes its hidden file.
 *
 * What a kill can leave: the hidden file. While its save runs it is open
 * without FILE_SHARE_DELETE, so nothing can remove it; the next save into
 * the same folder removes every such file that no process holds open.
 *
 * Windows paths have no links a save must follow (FollowLinks gives the
 * path as it is): a symbolic link there is a reparse point, which the
 * move replaces rather than writes through.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/files_private.h"
#include "platform/files/files_win_private.h"
#include "platform/files/texts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

#define TEMP_TRIES 100 /* temporary names tried before giving up */

namespace {
/* The file being written and where it goes. */
struct Output {
    std::string dir;      /* the target's folder, with no trailing separator unless a root */
    std::string name;     /* the target's name in it */
    std::string tempPath; /* the hidden file written, "" once moved or removed */
    int fd = -1;          /* open on it */
    bool exists = false;  /* the target existed before the save */
    DWORD oldAttributes = FILE_ATTRIBUTE_NORMAL;
};
} // namespace

int FollowLinks(const char *path, char *resolved, int size, char *err)
{
    if (CopyText(resolved, size, path, -1) == (int)strlen(path))
        return 0;
    failWith(ENAMETOOLONG);
    return failSystem(err);
}

/* dir joined with name. */
static std::string joined(const std::string &dir, const std::string &name)
{
    return dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir + name : dir + "/" + name;
}

/* Removes what killed saves left in dir: files of the temporary form
   (isTempName). One that a running save holds open cannot be removed, and
   stays. */
static void removeLitter(const std::string &dir)
{
    std::vector<std::string> names;
    if (ListFolder(dir.c_str(), &names, nullptr) != 0)
        return;
    for (const std::string &name : names) {
        std::wstring wide;
        if (isTempName(name.c_str()) && widePath(joined(dir, name).c_str(), &wide) == 0) {
            DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(wide.c_str());
        }
    }
}

/* Looks at the target's folder and what the target is now. A save that
   never replaces stops when the name is taken; one that replaces takes
   over a file only. Returns 0 or an errno value. */
static int openTarget(const std::string &target, bool replace, Output *out)
{
    size_t slash = target.find_last_of("/\\");
    out->name = slash == std::string::npos ? target : target.substr(slash + 1);
    out->dir = slash == std::string::npos ? "." : FolderOf(target);
    if (out->name.empty())
        return EISDIR;
    int kind = FileKind(out->dir.c_str(), nullptr, nullptr);
    if (kind < 0)
        return errno;
    if (kind != FILE_KIND_DIRECTORY)
        return kind == FILE_KIND_MISSING ? ENOENT : ENOTDIR;
    removeLitter(out->dir);
    std::wstring wide;
    if (widePath(target.c_str(), &wide) < 0)
        return errno;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        int code = errnoOf(GetLastError());
        return code == ENOENT ? 0 : code;
    }
    if (!replace)
        return EEXIST;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    out->exists = true;
    out->oldAttributes = attributes;
    return 0;
}

/* Makes the hidden file that the content is written into, in the target's
   folder so that it can take the target's name without copying. It is
   opened without FILE_SHARE_DELETE: no other save removes it meanwhile. */
static int openOutput(Output *out)
{
    for (int tries = 0; tries < TEMP_TRIES; tries++) {
        std::string name;
        pickTempName(&name);
        std::string path = joined(out->dir, name);
        std::wstring wide;
        if (widePath(path.c_str(), &wide) < 0)
            return errno;
        HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return errnoOf(error);
        }
        out->fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
        if (out->fd < 0) {
            CloseHandle(h);
            DeleteFileW(wide.c_str());
            return EMFILE;
        }
        out->tempPath = path;
        return 0;
    }
    return EEXIST;
}

/* Puts the written content on the disk and closes the hidden file, which
   the move needs. Returns 0 or an errno value. */
static int flushAndClose(Output *out)
{
    HANDLE h = (HANDLE)_get_osfhandle(out->fd);
    int rc = FlushFileBuffers(h) ? 0 : errnoOf(GetLastError());
    if (_close(out->fd) != 0 && rc == 0)
        rc = errno;
    out->fd = -1;
    return rc;
}

/* Gives the hidden file the attributes the target is to have: the old
   file's when it replaces one, else a plain file's. */
static int setAttributes(const Output &out)
{
    std::wstring wide;
    if (widePath(out.tempPath.c_str(), &wide) < 0)
        return errno;
    DWORD attributes = out.exists ? out.oldAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(wide.c_str(), attributes) ? 0 : errnoOf(GetLastError());
}

/* Moves the complete hidden file to the name `name` in its folder: in
   place of a file there when replacing, else only if the name is free.
   Returns 0 or an errno value (EEXIST: taken). */
static int publishAs(Output *out, const std::string &name, bool replace)
{
    std::wstring from, to;
    if (widePath(out->tempPath.c_str(), &from) < 0 || widePath(joined(out->dir, name).c_str(), &to) < 0)
        return errno;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(from.c_str(), to.c_str(), flags))
        return errnoOf(GetLastError());
    out->tempPath.clear();
    return 0;
}

/* Removes the hidden file of a save that failed, closing it first. */
static void discard(Output *out)
{
    if (out->fd >= 0)
        _close(out->fd);
    out->fd = -1;
    std::wstring wide;
    if (!out->tempPath.empty() && widePath(out->tempPath.c_str(), &wide) == 0)
        DeleteFileW(wide.c_str());
    out->tempPath.clear();
}

int DropSecondName(const char *path, const char *other)
{
    if (FileKind(path, nullptr, nullptr) != FILE_KIND_REGULAR || !SameFile(path, other))
        return 0;
    std::wstring wide;
    return widePath(other, &wide) == 0 && DeleteFileW(wide.c_str()) ? 1 : 0;
}

/* Gives the complete file path's name, the old file keeping its content as
   backup: first backup is made a second name (hard link) of the old file,
   then the new one replaces path, so that path and all that was in it have
   a name at every moment. A file system without hard links (FAT) renames
   path to backup first instead. Returns 0 or an errno value, with nothing
   changed on failure. */
static int publishKeepingBackup(Output *out, const char *backup)
{
    std::string path = joined(out->dir, out->name);
    std::wstring widePathName, wideBackup;
    if (widePath(path.c_str(), &widePathName) < 0 || widePath(backup, &wideBackup) < 0)
        return errno;
    if (!CreateHardLinkW(wideBackup.c_str(), widePathName.c_str(), nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED)
            return errnoOf(error);
        if (!MoveFileExW(widePathName.c_str(), wideBackup.c_str(), MOVEFILE_WRITE_THROUGH))
            return errnoOf(GetLastError());
        int rc = publishAs(out, out->name, false);
        if (rc != 0) /* the old file back in its place */
            MoveFileExW(wideBackup.c_str(), widePathName.c_str(), MOVEFILE_WRITE_THROUGH);
        return rc;
    }
    int rc = publishAs(out, out->name, true);
    if (rc != 0)
        DeleteFileW(wideBackup.c_str());
    return rc;
}

int ReplaceKeepingBackup(const char *path, const char *backup, FileContentWriter write, void *context,
                         char *reason)
{
    Output out;
    char writerReason[ERROR_TEXT_SIZE] = "";
    int written = 0;
    int rc = openTarget(path, true, &out);
    if (rc == 0 && !out.exists)
        rc = ENOENT;
    if (rc == 0 && EntryExists(backup) != 0)
        rc = EEXIST; /* a backup is never replaced */
    if (rc == 0)
        rc = openOutput(&out);
    if (rc == 0)
        written = write(out.fd, context, writerReason);
    if (rc == 0 && written == 0 && (rc = flushAndClose(&out)) == 0 && (rc = setAttributes(out)) == 0)
        rc = publishKeepingBackup(&out, backup);
    discard(&out);
    if (rc != 0)
        CopyText(reason, ERROR_TEXT_SIZE, strerror(rc), -1);
    else if (written != 0)
        CopyText(reason, ERROR_TEXT_SIZE, writerReason, -1);
    return rc != 0 || written != 0 ? -1 : 0;
}

int NumberedName(const char *stem, const char *extension, int n, char *name, int size)
{
    int length = n == 1 ? snprintf(name, size, "%s%s", stem, extension)
                        : snprintf(name, size, "%s (%d)%s", stem, n, extension);
    return length < 0 || length >= size ? -1 : length;
}

namespace {
/* The names a never-replacing save may take in turn, for
   SaveFileUnderFreeName: NumberedName(stem, extension, number) onwards. */
struct FreeNames {
    const char *stem;
    const char *extension;
    int number; /* the name now tried */
    int last;
};
} // namespace

/* The next name of names, its last part into *name. Returns 0, or EEXIST
   when there is none left. */
static int nextFreeName(std::string *name, FreeNames *names)
{
    char path[PATH_MAX];
    if (names->number >= names->last ||
        NumberedName(names->stem, names->extension, names->number + 1, path, PATH_MAX) < 0)
        return EEXIST;
    names->number++;
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    if (!slash || (backslash && backslash > slash))
        slash = backslash;
    *name = slash ? slash + 1 : path;
    return 0;
}

/* Has the content written and puts the file in place as target; with
   names, a taken name is no failure but moves on to the next of names.
   Returns 0, or -1 with the reason in *reason. */
static int saveAs(const std::string &target, bool replace, FreeNames *names, FileContentWriter write,
                  void *context, std::string *reason)
{
    Output out;
    int rc = openTarget(target, replace, &out);
    /* The name is looked at again when the file is complete: another
       process may take a free one meanwhile, or free a taken one. */
    if (rc == EEXIST && names)
        rc = 0;
    if (rc == 0)
        rc = openOutput(&out);
    int written = 0;
    if (rc == 0) {
        char writerReason[ERROR_TEXT_SIZE] = "";
        written = write(out.fd, context, writerReason);
        *reason = writerReason;
    }
    if (rc == 0 && written == 0 && (rc = flushAndClose(&out)) == 0 && (rc = setAttributes(out)) == 0)
        rc = publishAs(&out, out.name, replace);
    std::string name;
    while (rc == EEXIST && names && written == 0 && nextFreeName(&name, names) == 0)
        rc = publishAs(&out, name, false);
    discard(&out);
    if (rc != 0)
        *reason = strerror(rc);
    return rc != 0 || written != 0 ? -1 : 0;
}

int SaveFileAtomically(const char *path, int flags, const char *what, FileContentWriter write, void *context,
                       char *message)
{
    std::string reason;
    if (saveAs(path, flags & SAVE_FILE_REPLACE, nullptr, write, context, &reason) < 0) {
        char shown[PATH_MAX];
        snprintf(message, ERROR_TEXT_SIZE, "Cannot save %s as %s: %s", what, ShownName(path, shown, PATH_MAX),
                 reason.c_str());
        return -1;
    }
    return 0;
}

int SaveFileUnderFreeName(const char *stem, const char *extension, int *number, int lastNumber, const char *what,
                          FileContentWriter write, void *context, char *message)
{
    char first[PATH_MAX];
    std::string reason;
    FreeNames names = {stem, extension, *number, lastNumber};
    int saved = -1;
    if (NumberedName(stem, extension, *number, first, PATH_MAX) < 0) {
        CopyText(first, PATH_MAX, stem, -1);
        reason = strerror(ENAMETOOLONG);
    } else {
        saved = saveAs(first, false, &names, write, context, &reason);
    }
    if (saved < 0) {
        char shown[PATH_MAX];
        snprintf(message, ERROR_TEXT_SIZE, "Cannot save %s as %s: %s", what, ShownName(first, shown, PATH_MAX),
                 reason.c_str());
        return -1;
    }
    *number = names.number;
    return 0;
}
