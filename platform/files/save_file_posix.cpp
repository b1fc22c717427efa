/*
 * Saving a file so that nothing is lost on the way: the workbooks, and the
 * command line's reports.
 *
 * The content is written into an anonymous file (O_TMPFILE) in the target's
 * directory and given its name only once it is complete, so a failed or
 * killed save leaves nothing behind: the file has no name until then, and
 * the system frees it when the process ends. A save that never replaces
 * links it straight to the target, which fails when the name is taken; one
 * that replaces links it to a short temporary name and renames that over the
 * target, so the target is the old file or the new one at every moment.
 * Writers that open the file themselves (the .xlsx writer) open it through its
 * /proc/self/fd path. Once the name is in place the directory is synced, so
 * the name is on disk as well as the content.
 *
 * What a kill can still leave: Linux cannot link an anonymous file over an
 * existing name, so a replacing save that is killed between its link and its
 * rename leaves the complete new file under a hidden name of the form
 * .kovanXXXXXX beside the target (the target itself is the old file then).
 * Every such file is locked (flock) by the process that writes it for as long
 * as it lives, so the next save into the same directory removes those whose
 * lock nobody holds: a killed save's litter lasts until the next save there.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/files/files_private.h"
#include "platform/files/texts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define LINKS_FOLLOWED 40  /* links followed to the target, as the kernel does for a path */
#define TEMP_TRIES 100     /* temporary names tried before giving up */
#define NEW_FILE_MODE 0666 /* before the umask, as a shell redirection creates files */

namespace {
/* The file being written and where it goes. */
struct Output {
    std::string dir;       /* the target's directory */
    int dirfd = -1;        /* open */
    std::string name;      /* the target's name in it */
    int fd = -1;           /* the file being written */
    std::string writePath; /* a path of the file being written, for linking it into place */
    std::string tempName;  /* a name the file bears in dirfd while written or moved, "" for none */
    bool exists = false;   /* the target existed before the save: its mode and owner are kept */
    struct stat old = {};  /* what it was */
};
} // namespace

int FollowLinks(const char *path, char *resolved, int size, char *err)
{
    std::string current = path;
    for (int links = 0;; links++) {
        struct stat st;
        bool missing = lstat(current.c_str(), &st) != 0;
        if (missing && errno != ENOENT)
            return failSystem(err);
        if (missing || !S_ISLNK(st.st_mode)) {
            if (CopyText(resolved, size, current.c_str(), -1) == (int)current.size())
                return 0;
            failWith(ENAMETOOLONG);
            return failSystem(err);
        }
        if (links == LINKS_FOLLOWED) {
            failWith(ELOOP);
            return failSystem(err);
        }
        char target[PATH_MAX];
        ssize_t n = readlink(current.c_str(), target, sizeof target);
        if (n < 0)
            return failSystem(err);
        if (n == (ssize_t)sizeof target) {
            failWith(ENAMETOOLONG);
            return failSystem(err);
        }
        std::string next(target, n);
        size_t slash = current.rfind('/');
        if (!next.empty() && next[0] != '/' && slash != std::string::npos)
            next = current.substr(0, slash + 1).append(next);
        current = next;
    }
}

/* Removes what killed saves left in dirfd: regular files of the
   temporary form (isTempName) whose lock no process holds. A file that cannot be
   opened (another user's) or locked is left alone, and so is one that
   another file took the name of meanwhile. */
static void removeLitter(int dirfd)
{
    int scan = dup(dirfd);
    DIR *dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return;
    }
    /* Reading from the start: the duplicate shares the position of dirfd. */
    rewinddir(dir);
    while (struct dirent *entry = readdir(dir)) {
        if (!isTempName(entry->d_name))
            continue;
        int fd = openat(dirfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened, named;
        if (fd < 0)
            continue;
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            unlinkat(dirfd, entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

/* Opens the target's directory and looks at what the target is now. A save
   that never replaces stops when the name is taken; one that replaces takes
   over a regular file only. Returns 0 or an errno value. */
static int openTarget(const std::string &target, bool replace, Output *out)
{
    size_t slash = target.rfind('/');
    out->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    out->name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (out->name.empty())
        return EISDIR;
    out->dirfd = open(out->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (out->dirfd < 0)
        return errno;
    removeLitter(out->dirfd);
    if (fstatat(out->dirfd, out->name.c_str(), &out->old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!replace)
        return EEXIST;
    /* Only a file is replaced: a directory, a device or a FIFO is nothing
       the user meant to overwrite. */
    if (S_ISDIR(out->old.st_mode))
        return EISDIR;
    if (!S_ISREG(out->old.st_mode))
        return EEXIST;
    out->exists = true;
    return 0;
}

/* Makes the file that the content is written into, in the target's
   directory so that it can take the target's name without copying. */
static int openOutput(Output *out)
{
    out->fd = openat(out->dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (out->fd >= 0) {
        /* Held until the process lets go of the file: whatever name it gets
           before its own, removeLitter leaves it alone meanwhile. */
        flock(out->fd, LOCK_EX);
        out->writePath = "/proc/self/fd/" + std::to_string(out->fd);
        if (access(out->writePath.c_str(), W_OK) == 0)
            return 0;
        close(out->fd);
        out->fd = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return errno;
    }
    /* The file system (or a system without /proc) has no anonymous files:
       the content is written under a short hidden name instead, removed on
       every failure; a save that is killed leaves that hidden file behind,
       until the next save into the directory removes it. */
    for (int tries = 0; tries < TEMP_TRIES; tries++) {
        pickTempName(&out->tempName);
        out->fd = openat(out->dirfd, out->tempName.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (out->fd >= 0) {
            flock(out->fd, LOCK_EX);
            out->writePath = out->dir + "/" + out->tempName;
            return 0;
        }
        if (errno != EEXIST) {
            out->tempName.clear();
            return errno;
        }
    }
    out->tempName.clear();
    return EEXIST;
}

/* The process's umask. It is read from /proc: setting it to read it back
   would leave it at 0 for a moment, for the other threads of the windowed
   program too. */
static mode_t currentUmask(void)
{
    FILE *status = fopen("/proc/self/status", "re");
    unsigned mask = 0;
    bool found = false;
    char line[128];
    while (status && !found && fgets(line, sizeof line, status))
        found = sscanf(line, "Umask: %o", &mask) == 1;
    if (status)
        fclose(status);
    if (found)
        return (mode_t)mask;
    mode_t old = umask(0);
    umask(old);
    return old;
}

/* Gives the written file the mode and owner it is to have: those of the file
   it replaces, else 0666 less the umask. Done after the writing, since a
   writer may reopen the file for writing and a read-only mode would stop
   it. Returns 0 or an errno value. */
static int setModeAndOwner(const Output &out)
{
    if (!out.exists)
        return fchmod(out.fd, NEW_FILE_MODE & ~currentUmask()) == 0 ? 0 : errno;
    /* Only root may give a file away. Anyone else keeps at least the group
       when they belong to it, and the file is then theirs, with the old
       mode all the same. */
    if (fchown(out.fd, out.old.st_uid, out.old.st_gid) != 0)
        (void)!fchown(out.fd, (uid_t)-1, out.old.st_gid);
    return fchmod(out.fd, out.old.st_mode & 07777) == 0 ? 0 : errno;
}

/* Links the anonymous file to a fresh temporary name. Returns 0 or errno. */
static int linkToTempName(Output *out)
{
    for (int tries = 0; tries < TEMP_TRIES; tries++) {
        pickTempName(&out->tempName);
        if (linkat(AT_FDCWD, out->writePath.c_str(), out->dirfd, out->tempName.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST) {
            out->tempName.clear();
            return errno;
        }
    }
    out->tempName.clear();
    return EEXIST;
}

/* Gives the complete file the target's name: in place of the old file when
   replacing, else only if the name is still free. The temporary name, if
   the file had one, is gone afterwards unless this fails. Returns 0 or errno. */
static int publish(Output *out, bool replace)
{
    const char *name = out->name.c_str();
    if (out->tempName.empty() && !replace)
        return linkat(AT_FDCWD, out->writePath.c_str(), out->dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    if (out->tempName.empty()) {
        int rc = linkToTempName(out);
        if (rc != 0)
            return rc;
    }
    const char *temp = out->tempName.c_str();
    int rc = 0;
    if (replace)
        rc = renameat(out->dirfd, temp, out->dirfd, name) == 0 ? 0 : errno;
    else if (syscall(SYS_renameat2, out->dirfd, temp, out->dirfd, name, 1 /* RENAME_NOREPLACE */) != 0)
        rc = errno;
    if (rc == 0) {
        out->tempName.clear();
        return 0;
    }
    if (replace || (rc != EINVAL && rc != ENOSYS))
        return rc;
    /* No no-replace rename on this file system: a hard link refuses a taken
       name as well. */
    if (linkat(out->dirfd, temp, out->dirfd, name, 0) != 0)
        return errno;
    unlinkat(out->dirfd, temp, 0);
    out->tempName.clear();
    return 0;
}

/* Renames from to to in dirfd, never replacing to. Returns 0 or errno. */
static int renameNoReplace(int dirfd, const char *from, const char *to)
{
    if (syscall(SYS_renameat2, dirfd, from, dirfd, to, 1 /* RENAME_NOREPLACE */) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    /* No no-replace rename on this file system: a hard link refuses a taken
       name as well. */
    if (linkat(dirfd, from, dirfd, to, 0) != 0)
        return errno;
    unlinkat(dirfd, from, 0);
    return 0;
}

/* Puts the names of dirfd on disk once a file has taken its name there.
   Returns 0 or errno: only a failing disk fails it, a file system that
   cannot sync a directory does not. */
static int syncDirectory(int dirfd)
{
    return fsync(dirfd) == 0 || (errno != EIO && errno != ENOSPC && errno != EDQUOT) ? 0 : errno;
}

/* Gives the complete file path's name, the old file keeping its content as
   backup: first backup is made a second name of the old file, then the new
   one replaces path, so that path and all that was in it have a name at
   every moment. A kill between the two leaves backup as a second name of
   path, which the next conversion drops (DropSecondName). A file system
   without hard links renames path to backup first instead. Returns 0 or
   errno, with nothing changed on failure. */
static int publishKeepingBackup(Output *out, const char *backup)
{
    const char *name = out->name.c_str();
    if (linkat(out->dirfd, name, out->dirfd, backup, 0) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return errno;
        int rc = renameNoReplace(out->dirfd, name, backup);
        if (rc == 0 && (rc = publish(out, false)) != 0)
            renameNoReplace(out->dirfd, backup, name); /* the old file back in its place */
        return rc;
    }
    int rc = publish(out, true);
    if (rc != 0)
        unlinkat(out->dirfd, backup, 0);
    return rc;
}

int DropSecondName(const char *path, const char *other)
{
    struct stat a, b;
    if (lstat(path, &a) != 0 || lstat(other, &b) != 0 || !S_ISREG(a.st_mode) || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
        return 0;
    return unlink(other) == 0 ? 1 : 0;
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
    if (rc == 0)
        rc = openOutput(&out);
    if (rc == 0)
        written = write(out.fd, context, writerReason);
    if (rc == 0 && written == 0 && (rc = setModeAndOwner(out)) == 0 && fsync(out.fd) != 0)
        rc = errno;
    int unsynced = 0;
    if (rc == 0 && written == 0 && (rc = publishKeepingBackup(&out, backup)) == 0)
        unsynced = syncDirectory(out.dirfd);
    if (!out.tempName.empty())
        unlinkat(out.dirfd, out.tempName.c_str(), 0);
    if (out.fd >= 0)
        close(out.fd);
    if (out.dirfd >= 0)
        close(out.dirfd);
    if (rc != 0)
        CopyText(reason, ERROR_TEXT_SIZE, strerror(rc), -1);
    else if (written != 0)
        CopyText(reason, ERROR_TEXT_SIZE, writerReason, -1);
    else if (unsynced != 0)
        CopyText(reason, ERROR_TEXT_SIZE, strerror(unsynced), -1);
    return rc != 0 || written != 0 ? -1 : unsynced != 0 ? SAVE_NOT_SYNCED : 0;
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

/* Moves out to the next name of names, in the same directory (the stem's).
   Returns 0, or EEXIST when there is none left. */
static int nextFreeName(Output *out, FreeNames *names)
{
    char name[PATH_MAX];
    if (names->number >= names->last ||
        NumberedName(names->stem, names->extension, names->number + 1, name, PATH_MAX) < 0)
        return EEXIST;
    names->number++;
    const char *slash = strrchr(name, '/');
    out->name = slash ? slash + 1 : name;
    return 0;
}

/* Has the content written and puts the file in place as target; with
   names, a taken name is no failure but moves on to the next of names.
   Returns 0, SAVE_NOT_SYNCED with the directory sync's reason in *reason,
   or -1 with the reason in *reason. */
static int saveAs(const std::string &target, bool replace, FreeNames *names, FileContentWriter write,
                  void *context, std::string *reason)
{
    Output out;
    int rc = openTarget(target, replace, &out);
    /* The name is looked at again when the file is complete: another
       process may take a free one meanwhile, or free a taken one. */
    if (rc == EEXIST && names && out.dirfd >= 0)
        rc = 0;
    if (rc == 0)
        rc = openOutput(&out);
    int written = 0;
    if (rc == 0) {
        char writerReason[ERROR_TEXT_SIZE] = "";
        written = write(out.fd, context, writerReason);
        *reason = writerReason;
    }
    if (rc == 0 && written == 0 && (rc = setModeAndOwner(out)) == 0 && fsync(out.fd) != 0)
        rc = errno;
    if (rc == 0 && written == 0)
        rc = publish(&out, replace);
    while (rc == EEXIST && names && written == 0 && nextFreeName(&out, names) == 0)
        rc = publish(&out, false);
    /* The name stands now: a directory that cannot be synced leaves the
       file saved, and only its durability in doubt. */
    int unsynced = rc == 0 && written == 0 ? syncDirectory(out.dirfd) : 0;
    if (!out.tempName.empty())
        unlinkat(out.dirfd, out.tempName.c_str(), 0);
    if (out.fd >= 0)
        close(out.fd);
    if (out.dirfd >= 0)
        close(out.dirfd);
    if (rc != 0 || (written == 0 && unsynced != 0))
        *reason = strerror(rc != 0 ? rc : unsynced);
    return rc != 0 || written != 0 ? -1 : unsynced != 0 ? SAVE_NOT_SYNCED : 0;
}

/* The message of a save whose file stands under its name but whose folder
   could not be synced. */
static void notSyncedMessage(char *message, const char *what, const char *path, const std::string &reason)
{
    char shown[PATH_MAX];
    snprintf(message, ERROR_TEXT_SIZE,
             "%c%s is saved as %s, but its folder could not be synced (%s): the save may not survive "
             "a power cut",
             toupper((unsigned char)what[0]), what + 1, ShownName(path, shown, PATH_MAX), reason.c_str());
}

int SaveFileAtomically(const char *path, int flags, const char *what, FileContentWriter write, void *context,
                       char *message)
{
    char resolved[PATH_MAX], followError[ERROR_TEXT_SIZE];
    std::string reason;
    int followed = flags & SAVE_FILE_REPLACE ? FollowLinks(path, resolved, PATH_MAX, followError) : 0;
    std::string target = flags & SAVE_FILE_REPLACE && followed == 0 ? resolved : path;
    int saved = followed == 0 ? saveAs(target, flags & SAVE_FILE_REPLACE, nullptr, write, context, &reason) : -1;
    if (followed != 0)
        reason = followError;
    if (saved == SAVE_NOT_SYNCED) {
        notSyncedMessage(message, what, path, reason);
        return SAVE_NOT_SYNCED;
    }
    if (saved < 0) {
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
    if (saved == SAVE_NOT_SYNCED) {
        char taken[PATH_MAX];
        *number = names.number;
        notSyncedMessage(message, what,
                         NumberedName(stem, extension, names.number, taken, PATH_MAX) < 0 ? first : taken, reason);
        return SAVE_NOT_SYNCED;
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
