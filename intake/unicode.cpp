/*
 * Conversion of UTF-16 little-endian result files to the 8-bit text the rest
 * of the import reads. The converted text is written into a file without a
 * name beside the result file; only once it is complete is the original
 * given its backup name as a second name and the text put in the result
 * file's place, so the result file's name is never missing. Nothing ever
 * replaces a backup, so an existing one leaves the result file as it was;
 * a backup that is only a second name of the result file is what a
 * conversion killed half-way left, and goes.
 */
#include "intake/intake.h"

#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"
#include "status/status.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#define CONVERT_CHUNK 65536 /* bytes read per step; even, so pairs stay whole */
#define BACKUP_SUFFIX ".bak"

int backupName(const char *fileName, char *backup, int size)
{
    int stem = 0;
    while (fileName[stem] != '\0' && fileName[stem] != '.')
        stem++;
    int used = CopyText(backup, size, fileName, stem);
    if (used != stem || CopyText(backup + used, size - used, BACKUP_SUFFIX, -1) != 4)
        return -1;
    return 0;
}

int isUtf16File(const char *path)
{
    unsigned char mark[2];
    int handle = CVI_OpenFile(path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    if (handle <= 0)
        return 0;
    int n = CVI_ReadFile(handle, (char *)mark, 2);
    CVI_CloseFile(handle);
    return n == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

/* Turns UTF-16 code units into bytes: 0 to 255 as themselves, anything else
   as "?", a surrogate pair as one "?". State carried between chunks: an odd
   byte and a pending high surrogate. Returns the bytes written to out. */
namespace {
typedef struct Utf16State {
    int oddByte;       /* -1 when none is waiting */
    int highSurrogate; /* 1 when a high surrogate is waiting */
} Utf16State;
} // namespace

static int convertUnits(Utf16State *st, const unsigned char *in, int length, char *out)
{
    int written = 0;
    for (int i = 0; i < length; i++) {
        if (st->oddByte < 0) {
            st->oddByte = in[i];
            continue;
        }
        unsigned unit = (unsigned)st->oddByte | ((unsigned)in[i] << 8);
        st->oddByte = -1;
        int isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        if (st->highSurrogate) {
            st->highSurrogate = 0;
            out[written++] = '?';
            if (isLow)
                continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            st->highSurrogate = 1;
        else
            out[written++] = unit <= 0xFF ? (char)unit : '?';
    }
    return written;
}

/* Writes the 8-bit text of the UTF-16 file at path (after its mark) into
   the descriptor out. Returns 0, or -1 when reading or writing failed, the
   reason for GetFmtIOError. */
static int writeEightBit(const char *path, int out)
{
    std::vector<unsigned char> buffer(CONVERT_CHUNK);
    std::vector<char> converted(CONVERT_CHUNK);
    unsigned char *in = buffer.data();
    char *text = converted.data();
    int handle = CVI_OpenFile(path, VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    if (handle <= 0 || CVI_ReadFile(handle, (char *)in, 2) != 2) {
        if (handle > 0)
            CVI_CloseFile(handle);
        return -1;
    }
    Utf16State st = {-1, 0};
    int n;
    int rc = 0;
    while ((n = CVI_ReadFile(handle, (char *)in, CONVERT_CHUNK)) > 0) {
        int length = convertUnits(&st, in, n, text);
        if (writeAll(out, text, (size_t)length, nullptr) < 0) {
            rc = -1;
            break;
        }
    }
    if (n < 0)
        rc = -1;
    if (rc == 0 && st.highSurrogate && writeAll(out, "?", 1, nullptr) < 0)
        rc = -1;
    int code = errno;
    CVI_CloseFile(handle);
    errno = code;
    return rc;
}

/* The content writer of the conversion: the 8-bit text of the UTF-16 file
   named by context, written into the file without a name. */
static int writeConversion(int fd, void *context, char *err)
{
    if (writeEightBit((const char *)context, fd) < 0)
        return setError(err, "%s", GetFmtIOErrorString(GetFmtIOError()));
    return 0;
}

/* Says in err why the UTF-16 file cannot be converted. Returns -1. */
static int cannotConvert(char *err, const char *why, const char *name)
{
    char shown[PATH_SIZE];
    if (name)
        return setError(err, "Cannot convert the UTF-16 file in place: the backup name %s is taken",
                        ShownName(name, shown, PATH_SIZE));
    return setError(err, "Cannot convert the UTF-16 file in place: %s", why);
}

int isFileUnicode(const char *path, char *err)
{
    char drive[4], dir[PATH_SIZE], file[PATH_SIZE];
    SplitPath(path, drive, sizeof drive, dir, PATH_SIZE, file, PATH_SIZE);
    if (!isUtf16File(path))
        return 0;

    char backup[PATH_SIZE], backupPath[PATH_SIZE];
    if (backupName(file, backup, PATH_SIZE) < 0)
        return cannotConvert(err, GetFmtIOErrorString(ENAMETOOLONG), nullptr);
    int n = CopyText(backupPath, PATH_SIZE, dir, -1);
    if (CopyText(backupPath + n, PATH_SIZE - n, backup, -1) != (int)strlen(backup))
        return cannotConvert(err, GetFmtIOErrorString(ENAMETOOLONG), nullptr);
    /* Said before the text is written; a backup that appears meanwhile
       still stops the conversion, with the system's "File exists". */
    DropSecondName(path, backupPath); /* what a conversion killed half-way left */
    if (EntryExists(backupPath) != 0)
        return cannotConvert(err, nullptr, backup);
    /* The text takes the result file's place, so it keeps the file's mode,
       owner and group: colleagues who could read the raw result still can. */
    char reason[ERROR_TEXT_SIZE];
    int replaced = ReplaceKeepingBackup(path, backup, writeConversion, (void *)path, reason);
    if (replaced < 0)
        return cannotConvert(err, reason, nullptr);
    /* Converted, the text and the backup under their names, but a power
       cut may still undo it. */
    if (replaced == SAVE_NOT_SYNCED) {
        char shown[PATH_SIZE];
        setError(err,
                 "The conversion of %s is saved, but its folder could not be synced (%s): it may not survive a "
                 "power cut",
                 ShownName(path, shown, PATH_SIZE), reason);
        return 2;
    }
    return 1;
}
