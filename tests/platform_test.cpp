/*
 * The stand-ins for the run-time services: line reading, renaming, paths,
 * cutting text and making it UTF-8, numbers in any locale, the INI reader's
 * grammar and what it refuses to read, and where a saved file goes and
 * what it leaves. Saving a workbook is in host_test.cpp.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ini/ini.h"
#include "platform/ui/panel_file.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// One file content and what successive ReadLine calls must give back for it. The number in each
// pair is the length of the text kept, not of the line in the file, so "abcdef" read with a limit
// of 3 is listed as 3 and "abc".
struct ReadLineCase {
    const char *name;
    std::string content;
    // Counts text bytes without the terminator, which is why the test allocates limit + 1.
    int limit;
    std::vector<std::pair<int, std::string>> lines; /* result, kept text */
};

TEST(Files, ReadLineKeepsTheLimitAndDropsTheCrOfCrLf)
{
    // With a limit of 4999, 95001 bytes of this line have to be skipped before "next" is found,
    // over more than one 64 KiB stretch of the file.
    std::string longLine(100000, 'x');
    // Puts the CR at offset 65535 and the LF at 65536, so the pair straddles a 64 KiB boundary. A
    // reader that looks for the LF only in the bytes it already holds would leave the CR in the
    // text and return 65536.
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
        // A final line end starts no further empty line: "abc\r\ndef\n" gives two lines and then
        // the end. For the empty file this is the first call.
        EXPECT_EQ(ReadLine(h, buffer.data(), c.limit), READLINE_EOF);
        CVI_CloseFile(h);
    }
    char buffer[8];
    // No file was opened under this handle, and the answer must be the error, not the end of a
    // file, or a caller's read loop would take a bad handle for an empty file.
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
    // A move of zero from the current place serves as a question for the position. "head" and its
    // line end take offsets 0 to 4, so the next unread byte is at 5, although the reader may have
    // fetched far more from the descriptor.
    long mark = SetFilePtr(h, 0, FILE_FROM_CURRENT);
    EXPECT_EQ(mark, 5);
    int lines = 0;
    // Reads "rec 1", the 70000-byte line and "rec 3", then stops at the first negative result.
    // Going to the end first matters: the seek back must then throw away what is buffered and not
    // merely step back within it.
    while (ReadLine(h, buffer.data(), 79999) >= 0)
        lines++;
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(SetFilePtr(h, mark, FILE_FROM_START), mark);
    ASSERT_EQ(ReadLine(h, buffer.data(), 79999), 5);
    EXPECT_EQ(std::string(buffer.data()), "rec 1");
    // 7 is none of the origins the call knows, so it is refused. The next check shows that a
    // closed handle is refused in the same way.
    EXPECT_EQ(SetFilePtr(h, 0, 7), -1);
    CVI_CloseFile(h);
    EXPECT_EQ(SetFilePtr(h, 0, FILE_FROM_START), -1);
}

/* The one loop each way over a descriptor: all of it or the reason. */
TEST(Files, ReadAllAndWriteAllTakeAllOrSayWhy)
{
    ScratchDir dir;
    writeFile("f", "abcdef");
    int fd = open("f", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char data[8] = "";
    char err[ERROR_TEXT_SIZE] = "";
    EXPECT_EQ(readAll(fd, data, 4, err), 0);
    EXPECT_EQ(std::string(data, 4), "abcd");
    // A file that ends early is a failure here, unlike with plain read, which would return 2.
    // ENODATA tells this end apart from a real read error, and the same reason is put into err as
    // text.
    EXPECT_EQ(readAll(fd, data, 4, err), -1); /* two bytes are left */
    EXPECT_EQ(errno, ENODATA);
    EXPECT_STREQ(err, strerror(ENODATA));
    close(fd);
    // Linux's /dev/full answers each write with ENOSPC, which gives a full disk without filling
    // one. The check is skipped where the device cannot be opened.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_EQ(writeAll(full, "x", 1, err), -1);
        EXPECT_STREQ(err, strerror(ENOSPC));
        close(full);
    }
    fd = open("g", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 3 MiB, to be written whole by one call. The null err shows that a caller may do without the
    // reason.
    std::string big(3 << 20, 'z');
    EXPECT_EQ(writeAll(fd, big.data(), big.size(), nullptr), 0);
    close(fd);
    EXPECT_TRUE(readFile("g") == big);
}

// Plain POSIX rename silently replaces an existing target, so RenameFile has to refuse by itself.
// After the refusal both files must still hold their own text, and a missing source must not
// create the target.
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

/* The run-time's file calls that no step of ours needs but that stand for
   the platform's: writing through a handle, changing the directory,
   comparing texts. */
TEST(Files, WriteFileSetDirAndCompareStringsDoWhatTheySay)
{
    ScratchDir dir;
    int handle = CVI_OpenFile("w.txt", VAL_WRITE_ONLY, VAL_TRUNCATE, VAL_BINARY);
    ASSERT_GT(handle, 0);
    // The zero byte in the middle shows that the count decides what is written, not a terminator:
    // all 7 bytes must reach the file.
    EXPECT_EQ(CVI_WriteFile(handle, "abc\0def", 7), 7);
    CVI_CloseFile(handle);
    EXPECT_EQ(readFile("w.txt"), std::string("abc\0def", 7));
    handle = CVI_OpenFile("w.txt", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_BINARY);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(CVI_WriteFile(handle, "x", 1), -1) << "a read-only handle takes no bytes";
    CVI_CloseFile(handle);

    mkdir("sub", 0755);
    char cwd[PATH_SIZE];
    // The working directory belongs to the whole process, and relative names in this test depend
    // on it, so the block ends by going back up with "..".
    EXPECT_EQ(SetDir("sub"), 0);
    ASSERT_EQ(GetDir(cwd, PATH_SIZE), 0);
    EXPECT_EQ(std::string(cwd), dir.path("sub"));
    EXPECT_LT(SetDir("missing"), 0);
    ASSERT_EQ(GetDir(cwd, PATH_SIZE), 0);
    EXPECT_EQ(std::string(cwd), dir.path("sub")) << "a failed change stays where it was";
    EXPECT_EQ(SetDir(".."), 0);

    // The indexes say where the comparison starts in each text: "xxABC" from 2 is compared as
    // "ABC". With case ignored it equals "abc"; with case counted, "N" (78) sorts before "n"
    // (110), hence the -1 in the second row.
    const struct {
        const char *a;
        int aIndex;
        const char *b;
        int bIndex;
        int caseSensitive;
        int sign;
    } cases[] = {
        {"Noise-Pt. 1", 0, "noise-pt. 1", 0, 0, 0},
        {"Noise-Pt. 1", 0, "noise-pt. 1", 0, 1, -1},
        {"xxABC", 2, "abc", 0, 0, 0},
        {"abc", 0, "abd", 0, 0, -1},
        {"abd", 0, "ABC", 0, 0, 1},
        {"ab", 0, "abc", 0, 1, -1},
    };
    for (const auto &c : cases) {
        int r = CompareStrings(c.a, c.aIndex, c.b, c.bIndex, c.caseSensitive);
        // Folds the result to -1, 0 or 1, since the order is what counts and not the size of the
        // number: a result of -5 would become -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
}

TEST(Files, SplitPathHasNoDrive)
{
    // The directory part keeps its final slash, so in these rows dir followed by file gives the
    // path again. A path that ends in a slash has an empty file part, and a bare name an empty
    // directory part.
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
        // The drive starts as "x" so that the empty text found afterwards must have been written
        // by the call.
        char drive[4] = "x", dir[256], file[256];
        SplitPath(c.path, drive, sizeof drive, dir, sizeof dir, file, sizeof file);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(file, c.file) << c.path;
    }
}

TEST(Files, AbsolutePathLeavesOutDotsAndRepeatedSlashesOnly)
{
    ScratchDir dir;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    struct {
        const char *path, *absolute; /* "~" for the working directory */
    } cases[] = {
        {"run.csv", "~/run.csv"},
        {"./run.csv", "~/run.csv"},
        {".//a/./b//run.csv", "~/a/b/run.csv"},
        {"a/../run.csv", "~/a/../run.csv"}, /* a may be a link: only resolving could tell */
        {"//x/./y/.", "/x/y"},
        {"/", "/"},
        {".", "~"},
    };
    for (const auto &c : cases) {
        char out[PATH_MAX];
        // Replaces the "~" by the working directory: "~/run.csv" becomes cwd plus "/run.csv", and
        // a lone "~" becomes cwd with nothing after it.
        std::string expected = c.absolute[0] == '~' ? cwd + std::string(c.absolute + 1) : c.absolute;
        ASSERT_EQ(AbsolutePath(c.path, out, sizeof out), 0) << c.path;
        EXPECT_EQ(std::string(out), expected) << c.path;
    }
    // The path has 10 characters and needs 11 bytes with its terminator. A path that does not fit
    // is an error and is not shortened, since a shortened path could name another file.
    char small[8];
    EXPECT_EQ(AbsolutePath("/a/b/c/d/e", small, sizeof small), -1);
}

TEST(Files, ShownNamesEscapeControlBytesAsLsDoes)
{
    struct {
        // Some literals are written in two pieces because a C++ hex escape takes as many hex
        // digits as follow it: "\x9b2J" in one piece would read 9b2 as one number. The escapes
        // shown are three octal digits per byte, so the bytes E2 80 AE appear as \342\200\256.
        const char *name, *shown;
    } cases[] = {
        {"plain name.csv", "plain name.csv"},
        {"a\nb\tc\rd.csv", "a\\nb\\tc\\rd.csv"},
        {"\x1b[31mred\x7f", "\\033[31mred\\177"},
        {"\a\b\v\f\x01", "\\a\\b\\v\\f\\001"},
        /* UTF-8 is the name's own, but for the C1 controls; any other byte
           above ASCII is shown as a byte */
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\xff\x9b"
         "2J",
         "\\377\\2332J"},
        {"a\xc2\x9b"
         "b\xc2\x85"
         "c",
         "a\\302\\233b\\302\\205c"},
        {"\xc3(\xe2\x82", "\\303(\\342\\202"},
        {"\xc0\xaf\xed\xa0\x80", "\\300\\257\\355\\240\\200"}, /* overlong, surrogate */
        /* the bidirectional controls, which reorder what follows them, and
           their neighbours, which are ordinary characters */
        {"2Aa \xe2\x80\xae"
         "x",
         "2Aa \\342\\200\\256x"},
        {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "\\342\\200\\252\\342\\201\\246\\342\\201\\251"},
        {"\xe2\x80\xa2\xe2\x80\xaf\xe2\x81\xaa", "\xe2\x80\xa2\xe2\x80\xaf\xe2\x81\xaa"},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_STREQ(ShownName(c.name, out, sizeof out), c.shown) << c.shown;
    }
    // Room for five characters and the terminator. "ab" and the four characters of \033 would make
    // six, so the escape is left out whole; "abc" and the three bytes of the euro sign make six as
    // well, and the sign is left out in the same way.
    char cut[6];
    EXPECT_STREQ(ShownName("ab\x1b", cut, sizeof cut), "ab") << "an escape is never cut";
    EXPECT_STREQ(ShownName("abc\xe2\x82\xac", cut, sizeof cut), "abc") << "nor a character";
    // With 1 as the second argument the line feeds pass as they are, whereas ShownName above turns
    // them into \n. The other control bytes are escaped by both.
    EXPECT_EQ(shownText("run\n\x1b]0;pwn\x07\n", 1), "run\n\\033]0;pwn\\a\n") << "line ends kept";
}

TEST(Files, FileInfoAndPatterns)
{
    ScratchDir dir;
    writeFile("f", std::string(71, 'a'));
    // Starts at a size no file can have, so the 71 checked below must come from the call.
    int size = -1;
    EXPECT_EQ(GetFileInfo("f", &size), 1);
    EXPECT_EQ(size, 71);
    EXPECT_EQ(GetFileInfo("missing", &size), 0);
    // A directory counts as no file here and gets the same 0 as a missing name.
    EXPECT_EQ(GetFileInfo(dir.path().c_str(), &size), 0);
    // The arguments after the text are where to start and how many bytes to search, -1 for all of
    // them; the last one asks for matching case. "Last up" is seven characters, so "DATE" is found
    // at 7, and no longer once case counts.
    EXPECT_EQ(FindPattern("Last upDATE, x", 0, -1, "date", 0), 7);
    EXPECT_EQ(FindPattern("Last upDATE, x", 0, -1, "date", 1), -1);
    // The search covers the first two bytes, "ab". The match for "bc" would begin inside that
    // stretch but end outside it, so it is not a match.
    EXPECT_EQ(FindPattern("abc", 0, 2, "bc", 1), -1);
    char small[4];
    // The size includes the terminator, so 4 bytes take three characters. The result is the number
    // copied and not the length of the source, which means a caller cannot learn from it how much
    // was cut off.
    EXPECT_EQ(CopyText(small, sizeof small, "abcdef", -1), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(CopyText(small, sizeof small, "abcdef", 1), 1);
    EXPECT_STREQ(small, "a");
}

TEST(Files, CopyCharactersNeverSplitsACharacter)
{
    /* clang-format off */
    struct {
        const char *name;
        std::string src;
        // The size includes the terminator and srcLength -1 means up to the source's end. With
        // size 4 three bytes fit: in "ab\xC3\xA9z" the cut falls between C3 and A9, so C3 is given
        // up too and "ab" remains.
        int size, srcLength;
        // Bytes that form no whole UTF-8 sequence are kept as they are. E9 announces two more
        // bytes, so with one continuation after it, it stands as a Latin-1 letter. The field's own
        // end is no cut either: with srcLength 3 the C3 is the last byte of the field and stays,
        // while with 4 the size separates it from its A9 and it goes.
        std::string copied;
    } cases[] = {
        {"two bytes across the cut", "ab\xC3\xA9z", 4, -1, "ab"},
        {"two bytes before the cut", "ab\xC3\xA9z", 5, -1, "ab\xC3\xA9"},
        {"three bytes, one before", "a\xE2\x82\xACz", 3, -1, "a"},
        {"three bytes, two before", "a\xE2\x82\xACz", 4, -1, "a"},
        {"four bytes, three before", "a\xF0\x9F\x98\x80", 5, -1, "a"},
        {"latin-1 before plain text stays", "abc\xE9xyz", 5, -1, "abc\xE9"},
        {"latin-1 before a lone continuation stays", "ab\xE9\xA9z", 4, -1, "ab\xE9"},
        {"cut by the field, not the size", "ab\xC3\xA9,x", 4, 4, "ab"},
        {"the field ends inside the sequence", "ab\xE2\x82,x", 4, 4, "ab\xE2"},
        {"the field ends at the cut", "ab\xC3\xA9,x", 4, 3, "ab\xC3"},
        {"continuations without a lead", "\x80\x80\x80\x80", 3, -1, "\x80\x80"},
        {"nothing cut", "ab\xC3\xA9", 10, -1, "ab\xC3\xA9"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        char dest[16];
        // Fills the buffer with text, so a call that forgets the terminator shows up as extra z's
        // instead of passing on zeros that happened to be there.
        memset(dest, 'z', sizeof dest);
        EXPECT_EQ(CopyCharacters(dest, c.size, c.src.c_str(), c.srcLength), (int)c.copied.size()) << c.name;
        EXPECT_EQ(std::string(dest), c.copied) << c.name;
    }
}

TEST(Files, TextAsUtf8KeepsUtf8AndReadsAnythingElseAsLatin1)
{
    /* clang-format off */
    struct {
        const char *name;
        std::string src;
        // The room in the result, terminator included. Latin-1 letters above ASCII grow to two
        // bytes, so the size has to be held against the converted text: "ab\xE9z" needs six bytes
        // with its terminator, and at size 4 the pair for E9 no longer fits.
        int size;
        // The choice of encoding is made for the text as a whole. In C3 A9 FF the first two bytes
        // alone would be one valid character, but FF makes the text Latin-1, so three characters
        // come out: C3 83, C2 A9 and C3 BF.
        std::string written;
    } cases[] = {
        {"plain text", "abc", 16, "abc"},
        {"UTF-8 stays", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 16, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Latin-1 becomes UTF-8", "caf\xE9", 16, "caf\xC3\xA9"},
        {"one stray byte makes all of it Latin-1", "\xC3\xA9\xFF", 16, "\xC3\x83\xC2\xA9\xC3\xBF"},
        {"an overlong form is no UTF-8", "\xC0\xAF", 16, "\xC3\x80\xC2\xAF"},
        {"a surrogate is no UTF-8", "\xED\xA0\x80", 16, "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"U+FFFE is no text", "\xEF\xBF\xBE", 16, "\xC3\xAF\xC2\xBF\xC2\xBE"},
        {"a sequence cut short is no UTF-8", "a\xE2\x82", 16, "a\xC3\xA2\xC2\x82"},
        {"control characters pass", "a\x01\tb", 16, "a\x01\tb"},
        {"UTF-8 cut to fit whole characters", "ab\xC3\xA9", 4, "ab"},
        {"Latin-1 cut to fit whole characters", "ab\xE9z", 4, "ab"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        char dest[16];
        memset(dest, 'z', sizeof dest);
        EXPECT_EQ(TextAsUtf8(dest, c.size, c.src.c_str(), -1), (int)c.written.size()) << c.name;
        EXPECT_EQ(std::string(dest), c.written) << c.name;
    }
    char dest[16];
    // Two source bytes, E9 and "x", become three written ones; the result counts the written
    // bytes, and "yz" is not looked at.
    EXPECT_EQ(TextAsUtf8(dest, sizeof dest, "\xE9xyz", 2), 3) << "srcLength counts bytes of the source";
    EXPECT_STREQ(dest, "\xC3\xA9x");
}

/* The one XML escape: markup always, quotes and line breaks by the flags,
   the control characters XML cannot hold dropped; and utf8Text's whole copy. */
TEST(Files, XmlTextByFlags)
{
    /* clang-format off */
    struct {
        const char *name;
        // A std::string and not a C string, because one row holds a zero byte that has to reach
        // the function and be dropped there. That row gives its length, 5, for the same reason.
        std::string utf8;
        int flags;
        std::string xml;
    } cases[] = {
        {"markup as content", "R&D <a> \"q\" 'a'", 0, "R&amp;D &lt;a&gt; \"q\" 'a'"},
        {"markup in an attribute", "R&D <a> \"q\" 'a'", XML_ATTRIBUTE, "R&amp;D &lt;a&gt; &quot;q&quot; 'a'"},
        {"apostrophes too", "'a'", XML_ATTRIBUTE | XML_APOSTROPHE, "&apos;a&apos;"},
        {"breaks kept as content", "a\tb\nc\rd", 0, "a\tb\nc\rd"},
        {"breaks as references in an attribute", "a\tb\nc\rd", XML_ATTRIBUTE, "a&#9;b&#10;c&#13;d"},
        {"other controls dropped", std::string("a\x01\x1F\0b", 5), XML_ATTRIBUTE, "ab"},
        {"UTF-8 and DEL pass", "caf\xC3\xA9\x7F", 0, "caf\xC3\xA9\x7F"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        // Starts with markup of its own, which must stay unescaped: the function appends to the
        // string and leaves alone what is already in it.
        std::string out = "<";
        appendXmlText(&out, c.utf8, c.flags);
        EXPECT_EQ(out, "<" + c.xml) << c.name;
    }
    // 300 single bytes become two each. No size is passed to utf8Text, so nothing may limit the
    // result.
    std::string latin1(300, '\xE9');
    EXPECT_EQ(utf8Text(latin1).size(), 600u) << "never cut";
    EXPECT_EQ(utf8Text("caf\xE9"), "caf\xC3\xA9");
}

/* A content writer for SaveFileAtomically: writes the text of context
   through fd, or fails with "disk on fire" when context is null. */
static int writeThrough(int fd, void *context, char *err)
{
    if (!context) {
        CopyText(err, ERROR_TEXT_SIZE, "disk on fire", -1);
        return -1;
    }
    const std::string *text = (const std::string *)context;
    // The length is cast to the signed type that write returns, so a result of -1 compares as a
    // failure. A write that takes fewer bytes than asked counts as a failure too.
    return write(fd, text->data(), text->size()) == (ssize_t)text->size() ? 0 : -1;
}

TEST(Files, SaveFileAtomicallyNamesWhatItSavesAndLeavesNothingWhenItFails)
{
    ScratchDir dir;
    char message[ERROR_TEXT_SIZE] = "";
    std::string text = "new content\n";
    writeFile("report.xml", "old");
    // The null context makes the writer fail after the save has begun. The old text must survive
    // that even though replacing was allowed, and the folder must still have one entry, so no
    // temporary file may stay behind.
    EXPECT_EQ(SaveFileAtomically(dir.path("report.xml").c_str(), SAVE_FILE_REPLACE, "the report", writeThrough,
                                 nullptr, message),
              -1);
    // The message is built from the caller's words for the thing saved, the full path and the
    // writer's own reason.
    EXPECT_EQ(std::string(message), "Cannot save the report as " + dir.path("report.xml") + ": disk on fire");
    EXPECT_EQ(readFile("report.xml"), "old");
    EXPECT_EQ(listDir(dir.path()).size(), 1u);

    // Without SAVE_FILE_REPLACE an existing name is refused, although the writer itself would
    // succeed. The same flags of 0 are enough further down, where the name is still free.
    EXPECT_EQ(SaveFileAtomically(dir.path("report.xml").c_str(), 0, "the report", writeThrough, &text, message),
              -1);
    EXPECT_EQ(std::string(message), "Cannot save the report as " + dir.path("report.xml") + ": File exists");
    EXPECT_EQ(SaveFileAtomically(dir.path("report.xml").c_str(), SAVE_FILE_REPLACE, "the report", writeThrough,
                                 &text, message),
              0);
    EXPECT_EQ(readFile("report.xml"), text);
    EXPECT_EQ(SaveFileAtomically(dir.path("other.xml").c_str(), 0, "the report", writeThrough, &text, message), 0);
    EXPECT_EQ(readFile("other.xml"), text);
    EXPECT_EQ(listDir(dir.path()).size(), 2u);
}

/* What a killed save left is removed by the next save into its folder: a
   hidden file of the temporary-name form whose lock nobody holds. One whose
   save still runs (its lock held), one of another form, and anything not a
   regular file stay. */
TEST(Files, ASaveRemovesWhatAKilledSaveLeft)
{
    ScratchDir dir;
    struct {
        const char *name;
        // The first row alone is to be removed. Of the others, one is locked, one has five
        // characters after ".kovan", one has an underscore among its six, one is a directory and
        // one lacks the leading dot.
        bool locked, directory, removed;
    } cases[] = {
        {".kovanAb3dE9", false, false, true}, {".kovanZZZZZZ", true, false, false},
        {".kovanAb3dE", false, false, false}, {".kovan_b3dE9", false, false, false},
        {".kovanQQQQQQ", false, true, false}, {"kovanAb3dE9x", false, false, false},
    };
    std::vector<int> held;
    for (const auto &c : cases) {
        if (c.directory) {
            ASSERT_EQ(mkdir(c.name, 0755), 0);
            continue;
        }
        writeFile(c.name, "a killed save's workbook");
        if (c.locked) {
            // A flock lock belongs to the open file description, so it also holds against another
            // open of the same file within this process. It ends when the descriptor is closed,
            // and so the descriptors are collected and stay open until the folder has been
            // checked.
            int fd = open(c.name, O_RDONLY);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }
    std::string text = "new\n";
    char message[ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(SaveFileAtomically(dir.path("report.xml").c_str(), SAVE_FILE_REPLACE, "the report", writeThrough,
                                 &text, message),
              0)
        << message;
    for (const auto &c : cases)
        EXPECT_EQ(access(c.name, F_OK) != 0, c.removed) << c.name;
    for (int fd : held)
        close(fd);
}

/* A second name of a file (a hard link) is dropped; a file of its own under
   that name, or a name that is missing, is not. */
TEST(Files, DropSecondNameDropsOnlyAHardLink)
{
    ScratchDir dir;
    writeFile("run.csv", "text");
    // The same text as run.csv but a file of its own, so a comparison of contents would wrongly
    // drop it. What has to decide is whether both names lead to the same file.
    writeFile("copy.bak", "text");
    ASSERT_EQ(link("run.csv", "run.bak"), 0);
    EXPECT_EQ(DropSecondName("run.csv", "copy.bak"), 0);
    EXPECT_EQ(DropSecondName("run.csv", "missing.bak"), 0);
    // 1 means that a name was dropped, 0 that there was nothing to drop. Removing one of two hard
    // links leaves the content in place under the other, which the reads below confirm.
    EXPECT_EQ(DropSecondName("run.csv", "run.bak"), 1);
    EXPECT_EQ(access("run.bak", F_OK), -1);
    EXPECT_EQ(readFile("run.csv"), "text");
    EXPECT_EQ(readFile("copy.bak"), "text");
}

/* A content writer that, as another process might meanwhile, takes each
   name of takenNames before it writes its text. */
struct RacingContent {
    std::vector<std::string> takenNames;
    std::string text;
};

static int writeWhileOthersSave(int fd, void *context, char *)
{
    const RacingContent *content = (const RacingContent *)context;
    // The names are taken while the content is being written, so a look for a free name made
    // before that cannot have seen them. The save has to notice when it puts the file in place.
    for (const std::string &name : content->takenNames)
        writeFile(name, "another save");
    return write(fd, content->text.data(), content->text.size()) == (ssize_t)content->text.size() ? 0 : -1;
}

TEST(Files, SaveUnderFreeNameMovesOnWhenTheNameIsTakenMeanwhile)
{
    ScratchDir dir;
    char message[ERROR_TEXT_SIZE] = "";
    // The stem already ends like a numbered name. Number 1 stands for the bare stem, "run
    // (2).xlsx", and 2 adds its own mark behind it, "run (2) (2).xlsx"; the "(2)" of the stem is
    // not counted up.
    std::string stem = dir.path("run (2)");
    struct Case {
        const char *name;
        std::vector<std::string> takenBefore, takenMeanwhile;
        // In the third row the names for 1, 2 and 3 are taken during the write, so the workbook
        // ends up under 4. In the last row both 2 and 3 are taken, and the save fails.
        int first, last, expected; /* numbers; expected 0 when it fails */
    } cases[] = {
        {"free all along", {}, {}, 1, 1000, 1},
        {"taken meanwhile", {}, {"run (2).xlsx"}, 1, 1000, 2},
        {"the next ones too", {}, {"run (2).xlsx", "run (2) (2).xlsx", "run (2) (3).xlsx"}, 1, 1000, 4},
        {"taken before it looked", {"run (2) (3).xlsx"}, {}, 3, 1000, 4},
        {"none left", {}, {"run (2) (2).xlsx", "run (2) (3).xlsx"}, 2, 3, 0},
    };
    for (const Case &c : cases) {
        for (const std::string &name : c.takenBefore)
            writeFile(name, "another save");
        RacingContent content = {c.takenMeanwhile, std::string("workbook of ") + c.name};
        // Goes in as the number to start from and comes back as the one used, from which
        // NumberedName then rebuilds the saved name.
        int number = c.first;
        int rc = SaveFileUnderFreeName(stem.c_str(), ".xlsx", &number, c.last, "the workbook",
                                       writeWhileOthersSave, &content, message);
        std::vector<std::string> names = listDir(dir.path());
        if (c.expected == 0) {
            EXPECT_EQ(rc, -1) << c.name;
            // The name in the message is that of the number the save started with, 2, and not of
            // the last one it tried.
            EXPECT_EQ(std::string(message), "Cannot save the workbook as " + stem + " (2).xlsx: File exists")
                << c.name;
            // What remains must be the other saves' files alone: no workbook and no temporary
            // file.
            EXPECT_EQ(names.size(), c.takenMeanwhile.size()) << c.name;
        } else {
            char saved[PATH_SIZE];
            ASSERT_EQ(rc, 0) << c.name << ": " << message;
            EXPECT_EQ(number, c.expected) << c.name;
            ASSERT_GT(NumberedName(stem.c_str(), ".xlsx", number, saved, sizeof saved), 0);
            EXPECT_EQ(readFile(saved), content.text) << c.name;
            for (const std::string &name : c.takenMeanwhile)
                EXPECT_EQ(readFile(name), "another save") << c.name;
            // The one extra entry is the saved workbook, so a temporary file left behind would
            // break the count.
            EXPECT_EQ(names.size(), c.takenBefore.size() + c.takenMeanwhile.size() + 1) << c.name;
        }
        // The cases share one folder. A "run (2).xlsx" left from the first would already be taken
        // when the next one starts at 1.
        for (const std::string &name : names)
            unlink(dir.path(name).c_str());
    }
}

TEST(Files, OpenRegularFileNeverWaitsOnWhatIsNoFile)
{
    ScratchDir dir;
    writeFile("small", "line\n");
    writeFile("big", std::string(2000, 'x'));
    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here. /dev/zero opens at once but never comes to an end.
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
    ASSERT_EQ(symlink("small", "link"), 0);
    mkdir("dir", 0755);
    struct {
        const char *path;
        // The limit passed below is 1000 bytes: "small" has 5 and is opened, also through its
        // link, while "big" with 2000 is refused. A link is judged by what it leads to, so "zero"
        // is refused as a device.
        bool opened;
    } cases[] = {{"small", true}, {"link", true}, {"big", false},    {"fifo", false},
                 {"zero", false}, {"dir", false}, {"missing", false}};
    for (const auto &c : cases) {
        // The time limit is there so that a call that waits fails its row and does not hold up the
        // whole run. The handle is reduced to 1 or 2, opened or not, because its value does not
        // matter here.
        int h = withinSeconds(5, [&] { return OpenRegularFile(c.path, 1000) > 0 ? 1 : 2; });
        EXPECT_EQ(h, c.opened ? 1 : 2) << c.path;
    }
    /* A file that grows after the check is read no further than the limit. */
    int h = OpenRegularFile("small", 1000);
    ASSERT_GT(h, 0);
    writeFile("small", std::string(5000, 'y'));
    std::vector<char> buffer(6000);
    // 6000 bytes are asked for and the file now has 5000, but the limit given at opening still
    // holds.
    EXPECT_EQ(CVI_ReadFile(h, buffer.data(), 6000), 1000);
    CVI_CloseFile(h);
}

TEST(Files, EveryKindOfDirectoryEntryExists)
{
    ScratchDir dir;
    writeFile("file", "x");
    mkdir("dir", 0755);
    // The link's target does not exist. A check that follows links would call the name free,
    // although it is taken in the folder.
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    for (const char *path : {"file", "dir", "dangling", "fifo"})
        EXPECT_EQ(EntryExists(path), 1) << path;
    EXPECT_EQ(EntryExists("missing"), 0);
    // "file" is no directory, so the system reports a bad path and not a missing entry. The answer
    // is -1, which a caller must not take for 0.
    EXPECT_EQ(EntryExists("file/below"), -1);
}

// German writes the decimal comma, and the C library's strtod and printf follow the locale. Under
// it they would stop at the point in "0.1" or write "69,3", so the functions tested here must not
// depend on it.
TEST(Numbers, ReadAndWrittenTheSameUnderAGermanLocale)
{
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test set-up installs de_DE.UTF-8";
    struct {
        const char *text;
        // The characters consumed, leading blanks included: " 2" uses 2 and "12abc" stops after 2.
        // Zero means no number, which also covers "inf", "nan" and "1e999", too large for a
        // double. "0,1" gives the 0 before the comma and uses 1.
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
    // The double nearest to 0.05 lies slightly above it, so rounding to one decimal goes away from
    // zero.
    FmtFixed(text, sizeof text, -0.05, 1);
    EXPECT_STREQ(text, "-0.1");
    // "123.0" needs five characters and a terminator. A number that does not fit is an error,
    // because a shortened one would still read as a number.
    EXPECT_EQ(FmtFixed(text, 3, 123.0, 1), -1);
    // The locale belongs to the process, so it is set back for the tests that follow.
    setlocale(LC_ALL, "C");
}

/* INI grammar: the file text, the item asked for, and what comes back. */
struct IniCase {
    const char *name;
    const char *text;
    const char *section, *key;
    // 1 when the item holds a whole number, 0 when there is no such item or its value is blank,
    // INI_NOT_A_NUMBER when there is a value of another kind. The value fields are compared in the
    // first case alone.
    int intResult; /* Ini_GetInt */
    int intValue;
    int doubleResult; /* Ini_GetDouble */
    double doubleValue;
};

TEST(Ini, GrammarTable)
{
    // The "=" ends a key, so in "PARAMS: = 10" the colon belongs to the name. A header line with
    // text after its bracket, or with no closing one, opens no section, and the items below it are
    // not found under that name. A semicolon makes a comment only at the start of a line; in "k =
    // 1 ; note" it is part of the value, which then is no number.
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
        {"byte-order mark first", "\xEF\xBB\xBF[Aa2]\nk = 3\n", "Aa2", "k", 1, 3, 1, 3},
        {"byte-order mark on a later line is text", "[Aa2]\n\xEF\xBB\xBFk = 3\n", "Aa2", "k", 0, 0, 0, 0},
    };
    ScratchDir dir;
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("g.ini", c.text);
        // A new text for each row, so an item from an earlier row cannot answer for a later one.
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
    /* Anything that is not a regular file of sane size counts as missing,
       and is never read: a FIFO would make the read wait, /dev/zero never
       end. */
    ScratchDir dir;
    ASSERT_EQ(mkfifo("fifo.ini", 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero.ini"), 0);
    // A section header and one long comment line, which is valid grammar, so the size is the one
    // thing left to refuse: 6 bytes over 1 MiB.
    writeFile("huge.ini", "[Aa2]\n" + std::string(1 << 20, ';'));
    writeFile("locked.ini", "[Aa2]\nk = 1\n");
    chmod("locked.ini", 0);
    // Lets other users pass through the folder, so that the read without privileges fails at the
    // file's own mode of 0 and not on the way to it.
    chmod(dir.path().c_str(), 0755);
    struct {
        const char *path;
        int result;
    } cases[] = {{"missing.ini", INI_FILE_NOT_FOUND},
                 {".", INI_FILE_NOT_FOUND},
                 {"fifo.ini", INI_FILE_NOT_FOUND},
                 {"zero.ini", INI_FILE_NOT_FOUND},
                 {"huge.ini", INI_FILE_NOT_FOUND}};
    for (const auto &c : cases) {
        int rc = withinSeconds(5, [&] {
            IniText ini = Ini_New(0);
            int read = Ini_ReadFromFile(ini, c.path);
            Ini_Dispose(ini);
            // Negated here and again in the comparison below, so the two minus signs cancel.
            return -read;
        });
        EXPECT_EQ(rc, -c.result) << c.path;
    }
    // A privileged user may read a file whatever its mode says, so the refusal can be seen only
    // after the privileges are given up. The file exists, and the result must therefore be the
    // read error and not INI_FILE_NOT_FOUND.
    EXPECT_EQ(withoutPrivileges([&] {
                  IniText ini = Ini_New(0);
                  int read = Ini_ReadFromFile(ini, dir.path("locked.ini").c_str());
                  Ini_Dispose(ini);
                  return -read;
              }),
              -INI_READ_ERROR);
}

/* The panel file's reader, which the display-free and the Win32 run-times
   share: the repository's form as a tree, with its layouts nested and its
   properties decoded; what is not well-formed is refused with a reason. */
TEST(PanelFile, TheFormIsReadAsATree)
{
    PanelNode form;
    std::string error;
    ASSERT_EQ(
        readPanelText(readFile(std::string(KOVAN_SOURCE_DIR) + "/resources/ExcelKovanReport.uir"), &form, &error),
        0)
        << error;
    EXPECT_EQ(form.name, "mainPanel");
    EXPECT_EQ(panelNumber(form, "panelId", 0), 1);
    EXPECT_EQ(panelProperty(form, "dropCallback", ""), "ImportFile");
    EXPECT_EQ(panelProperty(form, "geometry", ""), "0 0 640 420");
    // The panel holds one column layout, which holds the text box and below it a row of controls.
    // The children keep the order of the file, so the checks can address them by index.
    ASSERT_EQ(form.children.size(), 1u);
    const PanelNode &column = form.children[0];
    EXPECT_EQ(column.className, "QVBoxLayout");
    ASSERT_EQ(column.children.size(), 2u);
    EXPECT_EQ(column.children[0].className, "QPlainTextEdit");
    EXPECT_EQ(panelProperty(column.children[0], "lineWrapMode", ""), "QPlainTextEdit::NoWrap");
    const PanelNode &row = column.children[1];
    EXPECT_EQ(row.className, "QHBoxLayout");
    // Name and number joined, so one comparison checks the order, the names and the ids together.
    // The spacer has no controlId and shows the fallback 0 passed to panelNumber.
    std::vector<std::string> names;
    for (const PanelNode &item : row.children)
        names.push_back(item.name + ":" + std::to_string(panelNumber(item, "controlId", 0)));
    EXPECT_EQ(names, (std::vector<std::string>{"importButton:2", "applySpecToggle:7", "summarySheetToggle:8",
                                               "htmlReportToggle:11", "baselineButton:9", "printAllRowsToggle:10",
                                               "buttonSpacer:0", "quitButton:3"}));
    EXPECT_EQ(panelProperty(row.children[0], "text", ""), "&Import Data");
    EXPECT_EQ(row.children[6].kind, "spacer");
}

TEST(PanelFile, TextIsDecodedAndBrokenFormsAreRefused)
{
    PanelNode form;
    std::string error;
    // Covers both kinds of quotes, a declaration and a comment before the root, and named, decimal
    // and hexadecimal references: &#233; becomes C3 A9 and &#x65E5; becomes E6 97 A5. The CDATA
    // part is joined to the text before it, and its "<x>" is not taken for a tag.
    ASSERT_EQ(readPanelText("<?xml version=\"1.0\"?><!-- c --><ui><widget class='QWidget' name=\"a&amp;b\">"
                            "<property name=\"t\"><string>&lt;&#233;&#x65E5;&gt; &quot;<![CDATA[<x>]]></string>"
                            "</property></widget></ui>",
                            &form, &error),
              0)
        << error;
    EXPECT_EQ(form.name, "a&b");
    EXPECT_EQ(panelProperty(form, "t", ""), "<\xc3\xa9\xe6\x97\xa5> \"<x>");
    // The property exists but its text is no number, so the caller's fallback comes back, just as
    // for a property that is absent.
    EXPECT_EQ(panelNumber(form, "t", -7), -7);

    // A hundred open widgets and no end tag. The text is broken in that way too, so the check for
    // "deeply" in the message shows that the depth was refused before the missing ends were
    // noticed.
    std::string deep;
    for (int i = 0; i < 100; i++)
        deep += "<widget>";
    // Most rows are not well-formed, or name a character that XML does not allow, such as 0 or a
    // surrogate. "<ui/>" and "<ui><layout/></ui>" are well-formed but contain no widget to serve
    // as the panel.
    const char *const broken[] = {
        "",
        "<ui>",
        "<ui><widget></ui>",
        "<ui><widget a=b/></ui>",
        "<ui>&nosuch;<widget/></ui>",
        "<ui><widget name=\"&#0;\"/></ui>",
        "<ui><widget name=\"&#xD800;\"/></ui>",
        "<ui/>",
        "<!-- open",
        "<ui><layout/></ui>",
    };
    for (const char *text : broken) {
        // Cleared for each text, or the reason given for an earlier one would satisfy the check
        // that there is a reason.
        error.clear();
        EXPECT_EQ(readPanelText(text, &form, &error), -1) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    EXPECT_EQ(readPanelText(deep, &form, &error), -1);
    EXPECT_NE(error.find("deeply"), std::string::npos) << error;
}

/* The display-free run-time takes the same form, and refuses a broken one. */
static int hits;
static int countHit(int, int control, int event, void *, int, int)
{
    // Adds 1 when both the control and the event are the expected ones, so a call with a wrong
    // control id or event leaves the count at 0 and the test fails.
    hits += control == 6 && event == EVENT_COMMIT;
    return 0;
}

TEST(PanelFile, TheDisplayFreePanelLoadsTheFormAndRefusesABrokenOne)
{
    ScratchDir dir;
    // The null pair marks the end, since RegisterCallbacks is given no count. The table is
    // registered before the form is loaded because loading looks up the callback name "Hit" in it.
    static const UiCallback table[] = {{"Hit", countHit}, {nullptr, nullptr}};
    RegisterCallbacks(table);
    writeFile(dir.path("ok.uir"), "<ui><widget name=\"p\"><property name=\"panelId\"><number>4</number></property>"
                                  "<layout class=\"QVBoxLayout\"><item><widget class=\"QCheckBox\">"
                                  "<property name=\"controlId\"><number>6</number></property>"
                                  "<property name=\"callback\"><string>Hit</string></property>"
                                  "</widget></item></layout></widget></ui>");
    writeFile(dir.path("broken.uir"), "<ui><widget name=\"p\"><property name=\"panelId\"><number>4</number>");
    // The last argument picks the panel by its panelId, here 4, and the positive result is the
    // handle used for events and for discarding it.
    int panel = LoadPanel(0, dir.path("ok.uir").c_str(), 4);
    ASSERT_GT(panel, 0);
    hits = 0;
    EXPECT_EQ(UiFireEvent(panel, 6, EVENT_COMMIT), 0);
    EXPECT_EQ(hits, 1);
    DiscardPanel(panel);
    EXPECT_EQ(LoadPanel(0, dir.path("broken.uir").c_str(), 4), -2);
    // The form is sound but holds no panel numbered 5, and that gives the same -2 as a form that
    // cannot be read.
    EXPECT_EQ(LoadPanel(0, dir.path("ok.uir").c_str(), 5), -2);
    static const UiCallback none[] = {{nullptr, nullptr}};
    // The empty table takes the place of the earlier one, so "Hit" is unknown and the form that
    // loaded above now fails with -3. It also leaves no callback of this test registered
    // afterwards.
    RegisterCallbacks(none);
    EXPECT_EQ(LoadPanel(0, dir.path("ok.uir").c_str(), 4), -3) << "a callback the program does not know";
}
