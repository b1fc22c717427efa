/*
 * What each system's platform implementation must give alike: the
 * identity of files (two files of one folder are never one, one file by
 * two paths always is), saves that replace only when asked and leave
 * nothing behind, the UTF-16 conversion's backup, UTF-8 names, and
 * workbook ranges counted in 64 bits. Built for Linux and for Windows,
 * where it runs under Wine.
 */
#include "platform/files/error.h"
#include "platform/files/files.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
/* The content writer of the saves below: writes the text it is given. */
int writeText(int fd, void *context, char *err)
{
    // The context is the address of the std::string that a test handed to the save call. A void
    // pointer carries no type to check, so a caller passing anything else here would have it read
    // as a string.
    const std::string *text = (const std::string *)context;
    return writeAll(fd, text->data(), text->size(), err);
}

// A folder lists its entries in no promised order, so sorting lets a test compare the whole folder
// with a literal list. One stray temporary file is then enough to fail the comparison.
std::vector<std::string> sortedNames(const std::string &dir)
{
    std::vector<std::string> names = listDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

/* Saves text as path with flags; "" on success, else the message. */
std::string save(const std::string &path, int flags, std::string text)
{
    // The text arrives by value, which gives a non-const string whose address converts to the
    // writer's void pointer.
    char message[ERROR_TEXT_SIZE] = "";
    return SaveFileAtomically(path.c_str(), flags, "the file", writeText, &text, message) == 0 ? "" : message;
}
} // namespace

TEST(FileIdentity, TwoFilesOfOneFolderAreNeverOneAndOneFileByAnyPathIs)
{
    ScratchDir dir;
    writeFile("a.csv", "a");
    writeFile("b.csv", "b");
    // The folder has to exist before the cases run: "sub/../a.csv" resolves on POSIX only when
    // "sub" is there.
    ASSERT_EQ(makeFolder("sub"), 0);
    // The third field is the exact result expected of SameFile. A missing file is not even the
    // same as itself, so a 0 says nothing about whether either file exists.
    struct Case {
        const char *a, *b;
        int same;
    } cases[] = {
        {"a.csv", "b.csv", 0},        {"a.csv", "a.csv", 1},       {"a.csv", "./a.csv", 1},
        {"a.csv", "sub/../a.csv", 1}, {"a.csv", "missing.csv", 0}, {"missing.csv", "missing.csv", 0},
        {"sub", "a.csv", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
    std::string absolute = absoluteName("a.csv");
    EXPECT_EQ(SameFile(absolute.c_str(), "a.csv"), 1) << absolute;
    EXPECT_EQ(FileKind("a.csv", nullptr, nullptr), FILE_KIND_REGULAR);
    EXPECT_EQ(FileKind("sub", nullptr, nullptr), FILE_KIND_DIRECTORY);
    EXPECT_EQ(FileKind("missing.csv", nullptr, nullptr), FILE_KIND_MISSING);
    // Here the parent folder is missing too, and the answer must be the same as for a missing file
    // in an existing folder.
    EXPECT_EQ(FileKind("missing/x.csv", nullptr, nullptr), FILE_KIND_MISSING);
}

TEST(AtomicSave, ReplacesOnlyWhenAskedAndLeavesNothingElse)
{
    ScratchDir dir;
    writeFile("report.json", "the user's own");
    // With no flags a taken name must be refused. Only the fixed phrase is looked for, so the rest
    // of the message may differ between systems.
    std::string refused = save("report.json", 0, "new");
    EXPECT_NE(refused.find("Cannot save the file as "), std::string::npos) << refused;
    EXPECT_EQ(readFile("report.json"), "the user's own");
    EXPECT_EQ(save("report.json", SAVE_FILE_REPLACE, "new"), "");
    EXPECT_EQ(readFile("report.json"), "new");
    EXPECT_EQ(save("fresh.json", 0, "fresh"), "");
    EXPECT_EQ(readFile("fresh.json"), "fresh");
    // Covers all three saves at once, the refused one included: whatever it had left behind would
    // show as a third name.
    EXPECT_EQ(sortedNames(dir.path()), (std::vector<std::string>{"fresh.json", "report.json"}));
}

TEST(AtomicSave, ATakenNameTakesTheNextNumberAndAKilledSavesFileGoes)
{
    ScratchDir dir;
    writeFile("run.xlsx", "first");
    writeFile("run (2).xlsx", "second");
    /* What a save killed before its file took its name leaves. */
    writeFile(".kovanAb12Cd", "half a workbook");
    std::string text = "third";
    char message[ERROR_TEXT_SIZE] = "";
    // Goes in as the number to start from and comes back as the one used: "run.xlsx" and "run
    // (2).xlsx" are taken, so 1 becomes 3.
    int number = 1;
    ASSERT_EQ(SaveFileUnderFreeName("run", ".xlsx", &number, 99, "the workbook", writeText, &text, message), 0)
        << message;
    EXPECT_EQ(number, 3);
    EXPECT_EQ(readFile("run (3).xlsx"), "third");
    EXPECT_EQ(readFile("run.xlsx"), "first");
    // listDir leaves out only "." and "..", so the dot-named leftover would be listed here if the
    // save had not removed it.
    EXPECT_EQ(sortedNames(dir.path()), (std::vector<std::string>{"run (2).xlsx", "run (3).xlsx", "run.xlsx"}));
}

TEST(AtomicSave, TheConversionKeepsTheOldFileAsItsBackupAndNeverReplacesOne)
{
    ScratchDir dir;
    writeFile("run.csv", "old");
    std::string text = "new";
    char reason[ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(ReplaceKeepingBackup("run.csv", "run.csv.bak", writeText, &text, reason), 0) << reason;
    EXPECT_EQ(readFile("run.csv"), "new");
    EXPECT_EQ(readFile("run.csv.bak"), "old");
    // The two names must be separate files, not two links to one, or a later write to the CSV in
    // place would change the backup too.
    EXPECT_EQ(SameFile("run.csv", "run.csv.bak"), 0);
    // A different text makes a wrongly accepted second call visible: the CSV would read "newer",
    // or the backup would read "new".
    text = "newer";
    EXPECT_EQ(ReplaceKeepingBackup("run.csv", "run.csv.bak", writeText, &text, reason), -1);
    EXPECT_EQ(readFile("run.csv"), "new");
    EXPECT_EQ(readFile("run.csv.bak"), "old");
    EXPECT_EQ(sortedNames(dir.path()), (std::vector<std::string>{"run.csv", "run.csv.bak"}));
}

TEST(Names, UTF8NamesReachTheFileSystemAsWritten)
{
    ScratchDir dir;
    const char *names[] = {"Prüfung é.csv", "試験.csv", "Σχέδιο.log"};
    for (const char *name : names) {
        // Each file holds its own name as its content, so reading one back shows which file the
        // name really opened.
        EXPECT_EQ(save(name, 0, name), "") << name;
        EXPECT_EQ(FileKind(name, nullptr, nullptr), FILE_KIND_REGULAR) << name;
    }
    std::vector<std::string> listed;
    ASSERT_EQ(ListFolder(dir.path().c_str(), &listed, nullptr), 0);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    // Both lists are sorted by bytes and compared by bytes, so a name that came back in another
    // Unicode form would fail although it looks the same.
    EXPECT_EQ(listed, expected);
    int handle = CVI_OpenFile("試験.csv", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    ASSERT_GT(handle, 0);
    char buffer[64];
    // The length is in bytes, not characters: the two kanji take three bytes each and ".csv" four,
    // so 10. The size passed is 63, which leaves a byte of the buffer for the terminator that the
    // string comparison needs.
    EXPECT_EQ(ReadLine(handle, buffer, sizeof buffer - 1), (int)strlen("試験.csv"));
    EXPECT_STREQ(buffer, "試験.csv");
    CVI_CloseFile(handle);
}

TEST(Ranges, AWholeSheetIsCountedInSixtyFourBitsAndRefused)
{
    resetProgramState();
    int app = 0, book = 0, sheet = 0;
    ASSERT_EQ(ExcelRpt_ApplicationNew(-1, &app), 0);
    ASSERT_EQ(ExcelRpt_WorkbookNew(app, &book), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 1, &sheet), 0);
    /* 16384 columns by 1048576 rows: 2^34 cells, 0 when counted in 32 bits. */
    EXPECT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "A1:XFD1048576", ER_CR_ATTR_BGCOLOR, 0xFF0000),
              EXCEL_E_RANGE_TOO_LARGE);
    // 16384 columns by 65536 rows are 2^30 cells, a count that fits in 32 bits. The refusal must
    // therefore come from a size limit and not merely from noticing an overflow.
    EXPECT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "A1:XFD65536", ER_CR_ATTR_BGCOLOR, 0xFF0000),
              EXCEL_E_RANGE_TOO_LARGE);
    // The same attribute and colour on four cells pass, which shows that the refusals above were
    // about the size of the range.
    EXPECT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "A1:B2", ER_CR_ATTR_BGCOLOR, 0xFF0000), 0);
}
