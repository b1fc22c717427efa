/*
 * Result-file intake: the header check per layout, the size boundary, the
 * dialog's start directory, and the UTF-16 conversion with its backups.
 */
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Writes result files into a scratch folder, runs the intake on them, and compares its return
// code, error text, chosen layout and what is left on disk. Tests that go through select() script
// the dialog's answer first and then run the whole intake, while others call isFileUnicode or
// backupName directly. They share the global importState, so the fixture resets it before each
// test and closes a file left open afterwards. Files are written by bare name because the scratch
// folder is the working directory; the intake is given full paths.
static const std::string someRecord =
    "01/02/2011,10:00:00,G.168(2007) 2Aa - Convergence,Span A,1,ECAN,0.1,-6.0,-7.0\n";

class Intake : public ::testing::Test {
protected:
    void SetUp() override { resetProgramState(); }
    void TearDown() override
    {
        // A successful select leaves the result file open in importState; 0 means that none is
        // open.
        if (importState.file > 0)
            CVI_CloseFile(importState.file);
        importState.file = 0;
    }

    // The answer must be scripted before the call, because the dialog is answered while
    // select_resultFile runs. Returns 0 for an accepted file, 1 for a cancelled dialog or a
    // missing or too small file, and -1 when no header is found or the conversion fails.
    int select(const std::string &path)
    {
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, path.c_str());
        return select_resultFile(&importState);
    }
};

struct HeaderCase {
    const char *name;
    std::string leading; /* lines before the header line */
    std::string header;
    int result;
    // Compared after failures too, where 0 is expected.
    int layout;
};

TEST_F(Intake, HeaderLineChoosesTheLayout)
{
    std::string l2spaced = headerLayout2;
    // The 17 characters are the length of "Destination,delta"; only a blank after the comma is
    // added.
    l2spaced.replace(l2spaced.find("Destination,delta"), 17, "Destination, delta");
    std::string l3spaced =
        "Date,Time,Test Name,Span Name,Channel(s), Jitter Buffer (ms), Packet Size (ms), Destination, delta "
        "T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...";
    // Same text in capitals, which must be refused: the header comparison respects case.
    std::string upper = headerLayout1;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    // Lines without a date label, even empty ones, are passed over. "Last update 2011" contains
    // "date" and "Test Date: today" contains "Date", so either ends the search although a good
    // header follows. In the last case 150 blanks leave only 49 of the first 199 characters for
    // the header, too few to recognise it.
    const HeaderCase cases[] = {
        {"layout 0", "Kovan\n", headerLayout0, 0, 0},
        {"layout 1", "", headerLayout1, 0, 1},
        {"layout 2", "Kovan\nversion 9\n\n", headerLayout2, 0, 2},
        {"layout 2 with blank", "", l2spaced, 0, 2},
        {"layout 3", "", headerLayout3, 0, 3},
        {"layout 3 with blanks", "", l3spaced, 0, 3},
        {"capitals", "", upper, -1, 0},
        {"text before and columns after", "", std::string("Run: ") + headerLayout1 + ",Extra", 0, 1},
        {"date in an earlier line stops the search", "Last update 2011\n", headerLayout1, -1, 0},
        {"test date label stops it too", "Test Date: today\n", headerLayout2, -1, 0},
        {"no date anywhere", "Kovan\nnothing here\n", "Time,Echo", -1, 0},
        {"known text beyond 199 characters", "", std::string(150, ' ') + headerLayout1, -1, 0},
    };
    ScratchDir dir;
    // SetUp does not run between cases, so importState carries over. The capitals case follows one
    // that set layout 3 and expects 0, which holds only if the intake clears the layout itself.
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path("r.csv");
        writeFile(path, c.leading + c.header + "\n" + someRecord);
        EXPECT_EQ(select(path), c.result);
        EXPECT_EQ(importState.layout, c.layout);
        if (c.result == 0) {
            char line[LINE_SIZE];
            ASSERT_GT(importState.file, 0);
            // An accepted file is left positioned just after its header line, so the next read
            // gives the first record, without its newline.
            EXPECT_GT(ReadLine(importState.file, line, LINE_SIZE - 1), 0);
            EXPECT_EQ(std::string(line) + "\n", someRecord);
            CVI_CloseFile(importState.file);
            // Cleared after closing, so that TearDown does not close it again and a later failing
            // case can expect 0.
            importState.file = 0;
        } else {
            EXPECT_EQ(std::string(importState.error), "ERROR! No applicable data found in file: " + path + "\n");
            EXPECT_EQ(importState.file, 0);
        }
    }
}

TEST_F(Intake, SizeAndCancel)
{
    ScratchDir dir;
    // With the newline this is 70 bytes, which is refused for its size. The 71 bytes of just.csv
    // pass that check and fail later, with -1, for want of a header.
    writeFile("small.csv", std::string(69, 'x') + "\n");
    EXPECT_EQ(select(dir.path("small.csv")), 1);
    EXPECT_EQ(std::string(importState.error), "ERROR! " + dir.path("small.csv") + " is not a valid test file");
    writeFile("just.csv", std::string(70, 'x') + "\n");
    EXPECT_EQ(select(dir.path("just.csv")), -1);
    EXPECT_EQ(select(dir.path("missing.csv")), 1);
    EXPECT_EQ(std::string(importState.error), "ERROR! " + dir.path("missing.csv") + " is not a valid test file");
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    EXPECT_EQ(select_resultFile(&importState), 1);
    EXPECT_STREQ(importState.error, "Request canceled by user.");
}

TEST_F(Intake, UnreadableFileReportsTheFileLayerText)
{
    ScratchDir dir;
    // Other users must be able to enter the folder, or the path would be refused before the file's
    // own mode mattered.
    chmod(dir.path().c_str(), 0755);
    writeFile("locked.csv", std::string(headerLayout1) + "\n" + someRecord);
    chmod("locked.csv", 0);
    // Mode 0 does not stop root, hence the dropped privileges. The checks sit inside the lambda
    // because importState changes in the other process; 0 means that all three held.
    int outcome = withoutPrivileges([&] {
        int rc = select(dir.path("locked.csv"));
        return rc != 0 && std::string(importState.error) == "Permission denied" && importState.file == 0 ? 0 : 1;
    });
    EXPECT_EQ(outcome, 0);
}

/* The next dialog opens in the folder of the file last chosen, which is
   passed to it; the working directory stays where it was. */
TEST_F(Intake, TheDialogFollowsTheChosenFile)
{
    ScratchDir dir;
    mkdir("sub", 0755);
    writeFile("sub/r.csv", std::string(headerLayout1) + "\n" + someRecord);
    EXPECT_EQ(select(dir.path("sub/r.csv")), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir.path());
    // Cancelling is enough here, as only the folder handed to the dialog is examined.
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    select_resultFile(&importState);
    EXPECT_EQ(std::string(UiLastFileDialogDirectory()), dir.path("sub"));
}

// Widens each byte to a little-endian code unit with a zero high byte, so "A" becomes 41 00. This
// is right for Latin-1 text only.
static std::string utf16le(const std::string &text, bool mark = true)
{
    std::string out = mark ? "\xFF\xFE" : "";
    for (unsigned char c : text) {
        out += (char)c;
        out += '\0';
    }
    return out;
}

// The name is cut at its first dot, even a leading one, and .bak is added; a name without a dot
// just gains it.
TEST_F(Intake, BackupNames)
{
    struct {
        const char *file, *backup;
    } cases[] = {{"run.csv", "run.bak"},
                 {"a.b.csv", "a.bak"},
                 {"My Results.log", "My Results.bak"},
                 {"run", "run.bak"},
                 {".hidden.csv", ".bak"}};
    for (const auto &c : cases) {
        char backup[PATH_MAX];
        ASSERT_EQ(backupName(c.file, backup, sizeof backup), 0);
        EXPECT_STREQ(backup, c.backup) << c.file;
    }
    // "run.bak" needs 8 bytes with its terminator, so 4 must give a negative result rather than a
    // shortened name.
    char tiny[4];
    EXPECT_LT(backupName("run.csv", tiny, sizeof tiny), 0);
}

TEST_F(Intake, Utf16FilesAreConvertedInPlaceWithABackup)
{
    ScratchDir dir;
    std::string text = std::string(headerLayout1) + "\r\n" + someRecord;
    struct {
        const char *file, *backup;
    } cases[] = {{"run.csv", "run.bak"}, {"a.b.csv", "a.bak"}, {"R & D results", "R & D results.bak"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(c.file, utf16le(text));
        EXPECT_EQ(isFileUnicode(dir.path(c.file).c_str(), importState.error), 1);
        EXPECT_EQ(readFile(c.file), text);
        EXPECT_EQ(readFile(c.backup), utf16le(text));
        // The converted file has no mark any more, so a second call finds nothing to do and does
        // not trip over the backup.
        EXPECT_EQ(isFileUnicode(dir.path(c.file).c_str(), importState.error), 0);
    }
    // Three converted files and three backups; no temporary file remains.
    EXPECT_EQ(listDir(dir.path()).size(), 6u);
    EXPECT_EQ(select(dir.path("run.csv")), 0);
    EXPECT_EQ(importState.layout, 1);
}

TEST_F(Intake, AConvertedFileKeepsItsModeAndOwner)
{
    ScratchDir dir;
    std::string text = std::string(headerLayout1) + "\n" + someRecord;
    for (mode_t mode : {0644, 0640, 0600}) {
        SCOPED_TRACE(mode);
        writeFile("run.csv", utf16le(text));
        chmod("run.csv", mode);
        // Only root may give a file away, so ownership is checked only then.
        if (geteuid() == 0) {
            ASSERT_EQ(chown("run.csv", 65534, 65534), 0);
        }
        EXPECT_EQ(isFileUnicode(dir.path("run.csv").c_str(), importState.error), 1);
        EXPECT_EQ(readFile("run.csv"), text);
        struct stat st;
        ASSERT_EQ(stat("run.csv", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
        // A backup left from this round would make the next conversion fail with -1.
        unlink("run.bak");
    }
}

TEST_F(Intake, CodeUnitsBeyondLatin1BecomeQuestionMarks)
{
    ScratchDir dir;
    std::string in = "\xFF\xFE";
    // A and E9 fit in one byte and are kept. 20AC becomes one question mark, the pair D83D DE00
    // together one, and the lone DC00 and D800 one each; the C after D800 is not swallowed. The
    // odd last byte is dropped.
    const unsigned units[] = {'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 'B', 0xD800, 'C'};
    for (unsigned u : units) {
        in += (char)(u & 0xFF);
        in += (char)(u >> 8);
    }
    in += 'Z'; /* a trailing odd byte */
    writeFile("u.csv", in);
    EXPECT_EQ(isFileUnicode(dir.path("u.csv").c_str(), importState.error), 1);
    EXPECT_EQ(readFile("u.csv"), std::string("A\xE9???B?C"));
}

TEST_F(Intake, AnExistingBackupLeavesEverythingAsItWas)
{
    ScratchDir dir;
    std::string utf16 = utf16le(std::string(headerLayout1) + "\n" + someRecord);
    writeFile("run.csv", utf16);
    writeFile("run.bak", "the user's own backup");
    EXPECT_EQ(select(dir.path("run.csv")), -1);
    EXPECT_EQ(readFile("run.csv"), utf16);
    EXPECT_EQ(readFile("run.bak"), "the user's own backup");
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
    // Called directly this time to read the conversion's own error text.
    EXPECT_EQ(isFileUnicode(dir.path("run.csv").c_str(), importState.error), -1);
    EXPECT_STREQ(importState.error, "Cannot convert the UTF-16 file in place: the backup name run.bak is taken");
}

TEST_F(Intake, AnUnwritableDirectoryChangesNothing)
{
    ScratchDir dir;
    std::string utf16 = utf16le(std::string(headerLayout1) + "\n" + someRecord);
    writeFile("run.csv", utf16);
    chmod("run.csv", 0644);
    // The folder can still be entered and the file read, so the refusal comes from creating files
    // in it.
    chmod(dir.path().c_str(), 0555);
    /* The cause is checked in the unprivileged process, where it is said. */
    EXPECT_EQ(withoutPrivileges([&] {
                  return isFileUnicode(dir.path("run.csv").c_str(), importState.error) == -1 &&
                         strcmp(importState.error, "Cannot convert the UTF-16 file in place: Permission denied") ==
                             0;
              }),
              1);
    // Without write permission on the folder, a plain user could not delete run.csv from it again.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(readFile("run.csv"), utf16);
    EXPECT_EQ(listDir(dir.path()).size(), 1u);
}

TEST_F(Intake, OtherMarksAreNotConverted)
{
    ScratchDir dir;
    std::string text = std::string(headerLayout1) + "\n" + someRecord;
    // Big-endian text puts the zero byte first. It is neither converted nor matched as a header,
    // so the file is refused and left untouched.
    std::string bigEndian = "\xFE\xFF";
    for (char c : text) {
        bigEndian += '\0';
        bigEndian += c;
    }
    writeFile("be.csv", bigEndian);
    writeFile("bom.csv", "\xEF\xBB\xBF" + text);
    EXPECT_EQ(select(dir.path("be.csv")), -1);
    EXPECT_EQ(readFile("be.csv"), bigEndian);
    // The three bytes of the UTF-8 mark count as text before the header, which the search allows.
    EXPECT_EQ(select(dir.path("bom.csv")), 0);
    EXPECT_EQ(importState.layout, 1);
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
}
