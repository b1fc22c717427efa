/*
 * The stand-ins for the run-time services: line reading, renaming, paths,
 * numbers in any locale, and the INI reader's grammar.
 */
#include "platform/files.h"
#include "platform/ini.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

struct ReadLineCase {
    const char *name;
    std::string content;
    int limit;
    std::vector<std::pair<int, std::string>> lines; /* result, kept text */
};

TEST(Files, ReadLineKeepsTheLimitAndDropsTheCrOfCrLf)
{
    std::string longLine(100000, 'x');
    std::string chunkEdge(65535, 'y');
    const ReadLineCase cases[] = {
        {"lf and crlf", "abc\r\ndef\n", 10, {{3, "abc"}, {3, "def"}}},
        {"cut and rest skipped", "abcdef\nxy", 3, {{3, "abc"}, {2, "xy"}}},
        {"cr beyond the limit", "abc\r\nz", 3, {{3, "abc"}, {1, "z"}}},
        {"cr inside a line stays", "a\rb\n", 10, {{3, "a\rb"}}},
        {"empty lines", "\n\n", 5, {{0, ""}, {0, ""}}},
        {"empty file", "", 5, {}},
        {"long line across buffers", longLine + "\nnext\n", 4999, {{4999, std::string(4999, 'x')}, {4, "next"}}},
        {"crlf across buffers", chunkEdge + "\r\nq", 70000, {{65535, chunkEdge}, {1, "q"}}},
    };
    ScratchDir dir;
    for (const ReadLineCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("f.txt", c.content);
        int h = CVI_OpenFile("f.txt", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
        ASSERT_GT(h, 0);
        std::vector<char> buffer(c.limit + 1);
        for (const auto &expected : c.lines) {
            EXPECT_EQ(ReadLine(h, buffer.data(), c.limit), expected.first);
            EXPECT_EQ(std::string(buffer.data()), expected.second);
        }
        EXPECT_EQ(ReadLine(h, buffer.data(), c.limit), READLINE_EOF);
        CVI_CloseFile(h);
    }
    char buffer[8];
    EXPECT_EQ(ReadLine(999, buffer, 7), READLINE_ERROR);
}

TEST(Files, SetFilePtrReadsAheadAndComesBack)
{
    /* The reader buffers ahead, so the position it reports and returns to
       must be the reader's, not the descriptor's; the long line crosses a
       buffer boundary. */
    ScratchDir dir;
    std::string longLine(70000, 'z');
    writeFile("f.txt", "head\nrec 1\n" + longLine + "\nrec 3\n");
    int h = CVI_OpenFile("f.txt", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    ASSERT_GT(h, 0);
    std::vector<char> buffer(80000);
    ASSERT_EQ(ReadLine(h, buffer.data(), 79999), 4);
    long mark = SetFilePtr(h, 0, FILE_FROM_CURRENT);
    EXPECT_EQ(mark, 5);
    int lines = 0;
    while (ReadLine(h, buffer.data(), 79999) >= 0)
        lines++;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(SetFilePtr(h, mark, FILE_FROM_START), mark);
    ASSERT_EQ(ReadLine(h, buffer.data(), 79999), 5);
    EXPECT_EQ(std::string(buffer.data()), "rec 1");
    EXPECT_EQ(SetFilePtr(h, 0, 7), -1);
    CVI_CloseFile(h);
    EXPECT_EQ(SetFilePtr(h, 0, FILE_FROM_START), -1);
}

TEST(Files, RenameNeverReplaces)
{
    ScratchDir dir;
    writeFile("a", "first");
    writeFile("b", "second");
    EXPECT_LT(RenameFile("a", "b"), 0);
    EXPECT_EQ(readFile("a"), "first");
    EXPECT_EQ(readFile("b"), "second");
    EXPECT_LT(RenameFile("missing", "c"), 0);
    EXPECT_FALSE(fileExists("c"));
    EXPECT_EQ(RenameFile("a", "c"), 0);
    EXPECT_FALSE(fileExists("a"));
    EXPECT_EQ(readFile("c"), "first");
}

TEST(Files, SplitPathHasNoDrive)
{
    struct {
        const char *path, *dir, *file;
    } cases[] = {
        {"/a/b/c.csv", "/a/b/", "c.csv"},
        {"c.csv", "", "c.csv"},
        {"/c.csv", "/", "c.csv"},
        {"/a/b/", "/a/b/", ""},
        {"/my dir/run & co.log", "/my dir/", "run & co.log"},
    };
    for (const auto &c : cases) {
        char drive[4] = "x", dir[256], file[256];
        SplitPath(c.path, drive, sizeof drive, dir, sizeof dir, file, sizeof file);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
}

TEST(Files, FileInfoAndPatterns)
{
    ScratchDir dir;
    writeFile("f", std::string(71, 'a'));
    int size = -1;
    EXPECT_EQ(GetFileInfo("f", &size), 1);
    EXPECT_EQ(size, 71);
    EXPECT_EQ(GetFileInfo("missing", &size), 0);
    EXPECT_EQ(GetFileInfo(dir.path().c_str(), &size), 0);
    EXPECT_EQ(FindPattern("Last upDATE, x", 0, -1, "date", 0), 7);
    EXPECT_EQ(FindPattern("Last upDATE, x", 0, -1, "date", 1), -1);
    EXPECT_EQ(FindPattern("abc", 0, 2, "bc", 1), -1);
    char small[4];
    EXPECT_EQ(CopyText(small, sizeof small, "abcdef", -1), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(CopyText(small, sizeof small, "abcdef", 1), 1);
    EXPECT_STREQ(small, "a");
}

TEST(Numbers, ReadAndWrittenTheSameUnderAGermanLocale)
{
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test set-up installs de_DE.UTF-8";
    struct {
        const char *text;
        int used;
        double value;
    } cases[] = {
        {"0.1", 3, 0.1},       {"-6.5", 4, -6.5},  {"+1e3", 4, 1000.0}, {" 2", 2, 2.0}, {".5", 2, 0.5},
        {"-2.5E-1", 7, -0.25}, {"12abc", 2, 12.0}, {"abc", 0, 0},       {"inf", 0, 0},  {"nan", 0, 0},
        {"-", 0, 0},           {"1e999", 0, 0},    {"0,1", 1, 0.0},
    };
    for (const auto &c : cases) {
        double value = 42.0;
        EXPECT_EQ(ScanNumber(c.text, (int)strlen(c.text), &value), c.used) << c.text;
        if (c.used > 0) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
    char text[32];
    EXPECT_EQ(FmtFixed(text, sizeof text, 0.1 * 693, 1), 4);
    EXPECT_STREQ(text, "69.3");
    FmtFixed(text, sizeof text, -0.05, 1);
    EXPECT_STREQ(text, "-0.1");
    EXPECT_EQ(FmtFixed(text, 3, 123.0, 1), -1);
    setlocale(LC_ALL, "C");
}

/* INI grammar: the file text, the item asked for, and what comes back. */
struct IniCase {
    const char *name;
    const char *text;
    const char *section, *key;
    int intResult; /* Ini_GetInt */
    int intValue;
    int doubleResult; /* Ini_GetDouble */
    double doubleValue;
};

TEST(Ini, GrammarTable)
{
    const IniCase cases[] = {
        {"plain", "[Aa2]\nPARAMS: = 10\n", "Aa2", "PARAMS:", 1, 10, 1, 10},
        {"names without case", "[aa2]\nparams: = 4\n", "Aa2", "PARAMS:", 1, 4, 1, 4},
        {"blanks in brackets", "[  Aa2  ]\nT0 = 1.5\n", "Aa2", "T0", INI_NOT_A_NUMBER, 0, 1, 1.5},
        {"name to the last bracket", "[A]b]\nk=1\n", "A]b", "k", 1, 1, 1, 1},
        {"text after the bracket", "[Aa2] x\nk=1\n", "Aa2", "k", 0, 0, 0, 0},
        {"no closing bracket", "[Aa2\nk=1\n", "Aa2", "k", 0, 0, 0, 0},
        {"comment line", "[Aa2]\n  ; k = 1\n", "Aa2", "; k", 0, 0, 0, 0},
        {"semicolon later is text", "[Aa2]\nk = 1 ; note\n", "Aa2", "k", INI_NOT_A_NUMBER, 0, INI_NOT_A_NUMBER, 0},
        {"semicolon in a key", "[Aa2]\nk;x = 3\n", "Aa2", "k;x", 1, 3, 1, 3},
        {"unit after number", "[Aa2]\nL2 = -20 dB\n", "Aa2", "L2", INI_NOT_A_NUMBER, 0, INI_NOT_A_NUMBER, 0},
        {"crlf", "[Aa2]\r\nk = -2\r\n", "Aa2", "k", 1, -2, 1, -2},
        {"item before any section", "k = 1\n[Aa2]\n", "Aa2", "k", 0, 0, 0, 0},
        {"blank value", "[Aa2]\nk =\n", "Aa2", "k", 0, 0, 0, 0},
        {"decimal is no whole number", "[Aa2]\nk = 10.0\n", "Aa2", "k", INI_NOT_A_NUMBER, 0, 1, 10},
        {"blanks around", "[Aa2]\n  k  =  7  \n", "Aa2", "k", 1, 7, 1, 7},
        {"first of duplicates", "[Aa2]\nk = 1\nk = 2\n", "Aa2", "k", 1, 1, 1, 1},
        {"other section", "[Ab2]\nk = 1\n", "Aa2", "k", 0, 0, 0, 0},
        {"exponent", "[Aa2]\nk = 1.0059999999999998e0\n", "Aa2", "k", INI_NOT_A_NUMBER, 0, 1, 1.0059999999999998},
    };
    ScratchDir dir;
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("g.ini", c.text);
        IniText ini = Ini_New(0);
        ASSERT_EQ(Ini_ReadFromFile(ini, "g.ini"), 0);
        int i = 0;
        double d = 0;
        EXPECT_EQ(Ini_GetInt(ini, c.section, c.key, &i), c.intResult);
        if (c.intResult == 1) {
            EXPECT_EQ(i, c.intValue);
        }
        EXPECT_EQ(Ini_GetDouble(ini, c.section, c.key, &d), c.doubleResult);
        if (c.doubleResult == 1) {
            EXPECT_DOUBLE_EQ(d, c.doubleValue);
        }
        Ini_Dispose(ini);
    }
}

TEST(Ini, ReadFailuresTellAMissingFileApart)
{
    ScratchDir dir;
    IniText ini = Ini_New(0);
    EXPECT_EQ(Ini_ReadFromFile(ini, "missing.ini"), INI_FILE_NOT_FOUND);
    EXPECT_EQ(Ini_ReadFromFile(ini, dir.path().c_str()), INI_READ_ERROR);
    Ini_Dispose(ini);
}
