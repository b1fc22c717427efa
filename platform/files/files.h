/*
 * Files and paths: stands in for the instrument run-time's file and utility
 * library, and is all the program knows of files: opening, reading and
 * saving them, and names (kinds, identity, folders). Beyond that library, it
 * saves files atomically, for the workbooks and the command line's reports.
 * Texts and numbers are texts.h's.
 *
 * One implementation per system: files_posix.cpp and save_file_posix.cpp
 * map to POSIX file descriptors, getcwd/chdir and renameat2, and Linux has
 * no drive letters (every path has an empty drive part); files_win.cpp and
 * save_file_win.cpp map to the Win32 calls, names in UTF-8 throughout,
 * turned into UTF-16 at the calls. Inside the program a Windows path is
 * written with '/' as Windows itself accepts it ("C:/lab/run.csv");
 * ShownName gives it back with '\\' for people.
 *
 * Legacy names: the functions in the run-time's style (CVI_OpenFile, ReadLine, GetFileInfo ...) keep
 * the names and arguments of what they stand in for, which the callers were
 * written against; they are not a style to follow. New functions here take
 * camelCase (readAll, writeAll, absoluteName).
 */
#ifndef KOVAN_PLATFORM_FILES_H
#define KOVAN_PLATFORM_FILES_H

#include <stddef.h>

#include <string>
#include <vector>

/* CVI_OpenFile access modes and actions. */
#define VAL_READ_WRITE 0
#define VAL_READ_ONLY 1
#define VAL_WRITE_ONLY 2
#define VAL_TRUNCATE 0
#define VAL_APPEND 1
#define VAL_OPEN_AS_IS 2
#define VAL_BINARY 0
#define VAL_ASCII 1

/* ReadLine results besides a character count. */
#define READLINE_ERROR -1
#define READLINE_EOF -2

/* Opens path with a VAL_ access mode and action; text and binary are alike.
   Returns a handle above 0, or -1 with the reason for GetFmtIOError. Every
   function below that fails leaves its reason for GetFmtIOError (errno) and
   nothing else behind; handles are descriptors, nothing is kept for them. */
int CVI_OpenFile(const char *path, int mode, int action, int fileType);

/* Opens path read-only, but only when it is a regular file of at most
   maxSize bytes: a FIFO or a device is never read and never waited on (its
   reader reads at most maxSize, should it grow meanwhile). Returns
   a handle above 0; 0 when path is missing, not a regular file or too large;
   -1 on any other failure, with the reason for GetFmtIOError. */
int OpenRegularFile(const char *path, long maxSize);

/* Reads exactly size bytes from fd into data, retrying interrupted and
   short reads: the one loop of the program that reads a descriptor for a
   known length. Returns 0, or -1 with the system's reason in errno (ENODATA
   when the file ends first) and, unless err is null, its text in err
   (ERROR_TEXT_SIZE bytes). */
int readAll(int fd, void *data, size_t size, char *err);

/* Reads up to count bytes. Returns the bytes read (0 at end of file) or -1. */
int CVI_ReadFile(int handle, char *buffer, int count);

/* Writes count bytes. Returns the bytes written, or -1 when not all were. */
int CVI_WriteFile(int handle, const char *buffer, int count);

/* Writes all of size bytes of data to fd, retrying interrupted and short
   writes: the one loop of the program that writes a descriptor. Returns 0,
   or -1 with the system's reason in errno and, unless err is null, its
   text in err (ERROR_TEXT_SIZE bytes); what was written stays. */
int writeAll(int fd, const void *data, size_t size, char *err);

/* SetFilePtr origins. */
#define FILE_FROM_START 0
#define FILE_FROM_CURRENT 1

/* Moves the read position of handle to offset bytes from origin; what was
   read ahead is dropped. Returns the new position from the file's start, or
   -1 with the reason for GetFmtIOError. */
long SetFilePtr(int handle, long offset, int origin);

/* Closes the handle. Returns 0, or -1 for a handle that is not open. */
int CVI_CloseFile(int handle);

/* Reads one line, keeping at most maxChars characters in buffer (which holds
   maxChars + 1) and skipping the rest; the CR of a CR LF end is dropped.
   Returns the characters kept, READLINE_EOF at end of file, READLINE_ERROR. */
int ReadLine(int handle, char *buffer, int maxChars);

/* Whether path names an existing file. Returns 1 with its size in bytes in
   *size (capped at INT_MAX), 0 when it does not exist, negative on error. */
int GetFileInfo(const char *path, int *size);

/* Whether a directory entry called path exists, of any kind: a file, a
   directory, a FIFO, a link (also one that leads nowhere). Returns 1, 0 when
   there is none, -1 when it cannot be told (reason for GetFmtIOError). */
int EntryExists(const char *path);

/* Renames oldPath to newPath; never replaces an existing newPath.
   Returns 0, or a negative code (reason for GetFmtIOError). */
int RenameFile(const char *oldPath, const char *newPath);

/* The file that a shell redirection to path would write: path with the
   links of its last part followed, as open() follows them (a dangling link
   gives the path it leads to). Returns 0 with it in resolved (size bytes),
   or -1 with the system's reason in err (unless null). */
int FollowLinks(const char *path, char *resolved, int size, char *err);

/* SaveFileAtomically flags. */
#define SAVE_FILE_REPLACE 1 /* replace an existing regular file, through its links; else nothing is replaced */

/* What a save returns when the file stands complete under its name but its
   directory could not be synced (EIO, ENOSPC, EDQUOT): saved, but the name
   may not survive a power cut. */
#define SAVE_NOT_SYNCED 1

/* Writes the content of a file being saved into fd, the file, open for
   reading and writing and empty; the writer writes nowhere else. Returns
   0, or -1 with the reason in err (ERROR_TEXT_SIZE bytes). */
typedef int (*FileContentWriter)(int fd, void *context, char *err);

/* Saves a file at path whose content write(context) writes: into a file
   without a name beside path, which takes path's name only once complete
   and on disk (the directory synced too), so that path is the old file or
   the new one at every moment and a failed save leaves nothing; a killed
   replacing save may leave a locked hidden file that the next save into
   the directory removes. Without SAVE_FILE_REPLACE a
   taken name (of any kind) fails; with it, path's links are followed and
   only a regular file is replaced. A replaced file keeps its mode, owner and
   group; a new one gets 0666 less the umask. Returns 0; SAVE_NOT_SYNCED
   with "<What> is saved as <path>, but its folder could not be synced
   (<reason>): the save may not survive a power cut" in message; or -1
   with "Cannot save <what> as <path>: <reason>" in message (ERROR_TEXT_SIZE
   bytes). */
int SaveFileAtomically(const char *path, int flags, const char *what, FileContentWriter write, void *context,
                       char *message);

/* Gives the regular file at path new content and keeps the old one under
   the name backup in the same directory: write(context) writes the content
   into a file without a name beside path, and only once it is complete and
   on disk is backup made (never replacing one) and the content given
   path's name, with path's mode, owner and group. path names the old file
   or the new one at every moment. A failed run leaves path as it was and
   nothing else behind; a killed one may leave backup as a second name of
   the old path (see DropSecondName) and a locked hidden file that the next
   save there removes. Returns 0; SAVE_NOT_SYNCED with the directory
   sync's reason in reason, path then holding the new content and backup
   the old; or -1 with the system's reason (or the writer's) in reason
   (ERROR_TEXT_SIZE bytes). */
int ReplaceKeepingBackup(const char *path, const char *backup, FileContentWriter write, void *context,
                         char *reason);

/* Removes other when it is a second name (hard link) of the regular file
   path, as a killed ReplaceKeepingBackup leaves its backup: nothing is lost,
   path keeps the content. Returns 1 when removed, else 0. */
int DropSecondName(const char *path, const char *other);

/* The n-th name of the never-replace naming rule: "<stem><extension>" for
   n = 1, "<stem> (n)<extension>" after. Returns its length, or -1 when it
   does not fit size bytes. */
int NumberedName(const char *stem, const char *extension, int n, char *name, int size);

/* Saves like SaveFileAtomically without SAVE_FILE_REPLACE, as
   NumberedName(stem, extension, *number). When that name is found taken,
   also once the content is complete (another process took it meanwhile),
   the same content takes the next number, up to lastNumber. Returns 0 with
   the number taken in *number, SAVE_NOT_SYNCED with the number and the
   message of SaveFileAtomically for the name taken, or -1 with the message
   of SaveFileAtomically for the name first tried. */
int SaveFileUnderFreeName(const char *stem, const char *extension, int *number, int lastNumber, const char *what,
                          FileContentWriter write, void *context, char *message);

/* A file's name as shown to a person, into out (size bytes): shownText
   without line ends, so that no name moves the cursor, starts a line or
   sends the terminal a command. An escape is never cut. Returns out. */
const char *ShownName(const char *name, char *out, int size);

/* The current directory into dir (size bytes). Returns 0 or -1. */
int GetDir(char *dir, int size);

/* path made absolute against the working directory, without resolving
   links, into out (size bytes): "." parts and repeated slashes are left out
   (".." parts stay, as only resolving links could tell where they lead).
   Returns 0, or -1 when it does not fit. */
int AbsolutePath(const char *path, char *out, int size);

/* path made absolute as AbsolutePath makes it, nothing resolved (the
   workbook goes beside the name the user gave), or path as it is when that
   does not fit PATH_SIZE. */
std::string absoluteName(const char *path);

/* path as the system itself writes it, for what other programs show as
   a name of the system's own (the workbook's path cell): with '\\' on
   Windows, as it is on POSIX. */
std::string SystemPath(const std::string &path);

/* Makes dir the current directory. Returns 0 or -1. */
int SetDir(const char *dir);

/* Splits path into drive (always empty: a Windows drive stays in the
   directory, "C:/lab/"), directory with a trailing '/', and file name,
   each cut to its size. Returns 0. */
int SplitPath(const char *path, char *drive, int driveSize, char *dir, int dirSize, char *file, int fileSize);

/* What FileKind finds at a path, links followed. */
#define FILE_KIND_MISSING 0
#define FILE_KIND_REGULAR 1
#define FILE_KIND_DIRECTORY 2
#define FILE_KIND_OTHER 3 /* a FIFO, a device, a socket */

/* The kind of what path names, links followed, with its size in bytes in
   *size (unless null) for a regular file. Returns a FILE_KIND_*, or -1
   with the system's reason in err (unless null); a missing folder on the
   way is FILE_KIND_MISSING. */
int FileKind(const char *path, long long *size, char *err);

/* Whether a and b, links followed, name one existing file: the same
   device and inode (on Windows the same volume serial number and file
   index), whatever the paths, links and second names. Returns 1 or 0 (also
   when either cannot be looked at). */
int SameFile(const char *a, const char *b);

/* The size in bytes of the file open as fd. Returns it, or -1 with the
   system's reason in err (unless null). */
long long DescriptorSize(int fd, char *err);

/* Whether a new file can be made in dir, an existing directory. Returns 0,
   or -1 with the system's reason in err. */
int FolderWritable(const char *dir, char *err);

/* path with its links and "." and ".." parts resolved, into *resolved: it
   must exist. Returns 0, or -1 with the system's reason in err (unless
   null). */
int ResolvedPath(const char *path, std::string *resolved, char *err);

/* The names of the entries of the folder dir, "." and ".." left out, in
   the order the system lists them. Returns 0, or -1 with the system's
   reason in err (unless null). */
int ListFolder(const char *dir, std::vector<std::string> *names, char *err);

/* Whether the existing file at path can be opened for reading, without
   waiting on a FIFO. Returns 0, or -1 with the system's reason in err. */
int CanOpenForReading(const char *path, char *err);

/* Whether path is absolute: "/..." on POSIX, "C:/..." or "//server/..."
   on Windows. Returns 1 or 0. */
int IsAbsolutePath(const char *path);

/* The folder part of path: "." when it has none, the root as it is ("/",
   "C:/"). */
std::string FolderOf(const std::string &path);

/* The code of the last file-layer failure (errno, as the failing call left
   it: read it right after that call), and its text. */
int GetFmtIOError(void);
const char *GetFmtIOErrorString(int code);

#endif
