/*
 * Choosing and accepting a result file. A file is accepted when it exists,
 * has more than 70 bytes, and its column header line (the first line that
 * holds "date" in any letter case) contains one of the known header texts.
 */
#include "intake/intake.h"

#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "state/state.h"
#include "status/status.h"

#include <stdio.h>
#include <string.h>

#include <string>

#define MIN_FILE_SIZE 71 /* bytes; anything shorter holds no record */

/* clang-format off */
static const struct {
    const char *text;
    int layout;
} knownHeaders[] = {
    {"Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec),Echo Level Data...", LAYOUT_DESTINATION},
    {"Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...", LAYOUT_CONDITIONS},
    {"Date,Time,Test Name,Span Name,Channel(s),Destination, delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...", LAYOUT_CONDITIONS},
    {"Date,Time,Test Name,Span Name,Channel(s),Jitter Buffer (ms),Packet Size (ms), Destination, delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...", LAYOUT_JITTER},
    {"Date,Time,Test Name,Span Name,Channel(s), Jitter Buffer (ms), Packet Size (ms), Destination, delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...", LAYOUT_JITTER},
    {"Date,Time,Test Name,Span Name,Channel(s),delta T(sec),Echo Level Data...", LAYOUT_PLAIN},
};
/* clang-format on */

int readColumnHeader(ImportState *is)
{
    is->file = 0;
    int handle = CVI_OpenFile(is->path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    if (handle <= 0) {
        CopyText(is->error, ERROR_TEXT_SIZE, GetFmtIOErrorString(GetFmtIOError()), -1);
        return 1;
    }
    return readColumnHeaderOf(is, handle);
}

int readColumnHeaderOf(ImportState *is, int handle)
{
    char header[HEADER_LINE_SIZE];
    is->file = handle;
    header[0] = '\0';
    while (ReadLine(is->file, header, HEADER_LINE_SIZE - 1) >= 0 && FindPattern(header, 0, -1, "date", 0) < 0)
        ;
    int found = 0;
    for (const auto &known : knownHeaders)
        if (FindPattern(header, 0, -1, known.text, 1) >= 0) {
            is->layout = known.layout;
            found = 1;
            break;
        }
    if (!found) {
        CVI_CloseFile(is->file);
        is->file = 0;
        char shown[PATH_SIZE];
        return setError(is->error, "ERROR! No applicable data found in file: %s\n",
                        ShownName(is->path, shown, PATH_SIZE));
    }
    return 0;
}

/* The one line that says a UTF-16 file was rewritten in place, naming its
   backup: two files whose names agree up to the first dot share it. */
static void reportConversion(const char *path, const char *dir, const char *file)
{
    char backup[PATH_SIZE], shownPath[PATH_SIZE], shownBackup[PATH_SIZE], line[2 * PATH_SIZE + 96];
    if (backupName(file, backup, PATH_SIZE) < 0)
        return;
    std::string backupPath = std::string(dir) + backup;
    snprintf(line, sizeof line, "Converted %s from UTF-16 to 8-bit text; the original is kept as %s.",
             ShownName(path, shownPath, PATH_SIZE), ShownName(backupPath.c_str(), shownBackup, PATH_SIZE));
    statusMessage(0, 0, line);
}

int acceptResultFile(ImportState *is)
{
    is->layout = LAYOUT_PLAIN;
    statusMessage(0, 0, "Validating result file.");
    int fileSize = 0; /* bytes */
    if (GetFileInfo(is->path, &fileSize) != 1 || fileSize < MIN_FILE_SIZE) {
        char shown[PATH_SIZE];
        setError(is->error, "ERROR! %s is not a valid test file", ShownName(is->path, shown, PATH_SIZE));
        return 1;
    }
    char drive[4], dir[PATH_SIZE], file[PATH_SIZE];
    SplitPath(is->path, drive, sizeof drive, dir, PATH_SIZE, file, PATH_SIZE);
    int length = (int)strlen(dir);
    if (length > 0)
        CopyText(is->resultFolder, PATH_SIZE, dir, length > 1 ? length - 1 : length);
    /* A file left in UTF-16 has no header this reads: its import ends
       with why it could not be converted, the real reason. */
    int converted = isFileUnicode(is->path, is->error);
    if (converted < 0)
        return -1;
    if (converted >= 1)
        reportConversion(is->path, dir, file);
    /* Said in red, since a power cut may still undo it; the import goes on
       and fails at its end (unsyncedConversion). */
    if (converted == 2) {
        CopyText(is->unsyncedConversion, ERROR_TEXT_SIZE, is->error, -1);
        is->error[0] = '\0';
        statusMessage(1, 0, is->unsyncedConversion);
    }
    return readColumnHeader(is);
}

int chooseResultFile(const char *folder, char *path, char *err)
{
    int chosen = FileSelectPopup(folder, "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    if (chosen != VAL_EXISTING_FILE_SELECTED)
        return setError(err, "%s", "Request canceled by user.");
    return 0;
}

int select_resultFile(ImportState *is)
{
    if (chooseResultFile(is->resultFolder, is->path, is->error) < 0) {
        is->layout = LAYOUT_PLAIN;
        return 1; /* the selection's code for a cancelled dialog */
    }
    return acceptResultFile(is);
}
