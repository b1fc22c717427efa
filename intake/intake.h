/*
 * Result-file intake: the file dialog, the checks that a file is a result
 * file, the choice of its record layout, and the conversion of UTF-16 files
 * to 8-bit text. The panel starts at the dialog (select_resultFile), the
 * command line at the checks (acceptResultFile).
 */
#ifndef KOVAN_INTAKE_H
#define KOVAN_INTAKE_H

#include "state/state.h"

/* Asks for a result file in the dialog, which opens in folder (the folder
   of the last file accepted; "" leaves it to the dialog itself).
   Returns 0 with the full path in path (PATH_SIZE bytes), or -1 when
   cancelled, with "Request canceled by user." in err (ERROR_TEXT_SIZE). */
int chooseResultFile(const char *folder, char *path, char *err);

/* Asks for a result file into is->path as chooseResultFile does, the
   dialog in is->resultFolder, and accepts it as acceptResultFile does. Returns 0; 1 when cancelled, missing or too
   small; -1 when no known header is found; the reason is in is->error. */
int select_resultFile(ImportState *is);

/* Checks the file already named in is->path, converts it when it is UTF-16
   and opens it into is->file after its column header line with is->layout
   set; keeps its folder in is->resultFolder once it passed the size check;
   reports "Validating result file." first. Returns 0; 1 when missing,
   too small or unreadable; -1 when no known header is found or a UTF-16
   file could not be converted; the reason is in is->error. */
int acceptResultFile(ImportState *is);

/* Opens is->path, finds its column header line and sets is->layout.
   Returns 0 with is->file open after that line, -1 for no known header,
   1 when the file cannot be opened; the reason is in is->error. */
int readColumnHeader(ImportState *is);

/* readColumnHeader of the file open as handle, read from where it stands
   (for a file opened otherwise, as a baseline is). Returns 0 with is->file
   the handle, after the header line; -1 for no known header, the handle
   then closed; the reason is in is->error. */
int readColumnHeaderOf(ImportState *is, int handle);

/* When the file at path is UTF-16 little-endian, replaces it by its 8-bit
   text, keeping a .bak backup beside it; changes no directory.
   Returns 1 for a converted file, 2 for one converted whose folder could
   not be synced, the line that says so in err, 0 for one that is not
   UTF-16, -1 for one that could not be converted, left as it was, with the
   cause in err (ERROR_TEXT_SIZE bytes: "Cannot convert the UTF-16 file in
   place: ..."). */
int isFileUnicode(const char *path, char *err);

/* Whether the file at path begins with the UTF-16 little-endian byte-order
   mark, which isFileUnicode converts; 0 also when it cannot be read. */
int isUtf16File(const char *path);

/* The backup name of a file name: up to its first dot, plus ".bak".
   Returns 0, or -1 when it does not fit in size bytes. */
int backupName(const char *fileName, char *backup, int size);

#endif
