/*
 * The .xlsx writer of the workbook room, through its seam writeXlsx: the
 * container read back with minizip (every CRC checked, every local header
 * walked), every part parsed with expat, numbers that read back as the same
 * double, sheet names in references, the escaping of texts, the same bytes
 * whatever the number of threads, the progress of a save, and failures of
 * the disk and of memory, also on a worker thread.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"
#include "tests/test_support.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Workbooks are built through the ExcelRpt calls, saved by writeXlsx or ExcelHost_SaveWorkbook,
// and the bytes or XML parts read back are compared with literal expectations. The Writer fixture
// gives a test one application and one workbook: fill() adds data and charts, save() writes, and
// saved() also reads the package back with readPackage(). The host, the thread-count environment
// variable and the two allocation switches are process-wide. The fixture resets the first two
// around a test, but a test that sets a switch must put it back itself.
#define THREADS_VARIABLE "KOVAN_WRITER_THREADS"

/* ----------------------------------------------------------------------
 * Allocation failures on demand: the next `allocationsBeforeFailure`
 * allocations succeed and the one after fails, once; with failOffMain every
 * allocation of a thread other than the test's fails once
 * `workerAllocationsBeforeFailure` of them have succeeded.
 * ---------------------------------------------------------------------- */

static std::atomic<long> allocationsBeforeFailure{-1};
static std::atomic<bool> failOffMain{false};
static std::atomic<long> workerAllocationsBeforeFailure{0}; /* with failOffMain: those that succeed first */
// Taken during static initialization, which runs on the thread that later enters main and runs the
// tests. The switches already hold their constant start values by then, so allocations of other
// static objects pass through operator new unharmed.
static std::thread::id mainThread = std::this_thread::get_id();

void *operator new(size_t size)
{
    if (failOffMain && std::this_thread::get_id() != mainThread &&
        workerAllocationsBeforeFailure.fetch_sub(1) <= 0)
        throw std::bad_alloc();
    if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    void *p = malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Memory from the replaced operator new comes from malloc, so it has to go back through free.
void operator delete(void *p) noexcept
{
    free(p);
}

// The sized form, which the compiler may call where it knows the object's size; free needs no
// size, so it is ignored.
void operator delete(void *p, size_t) noexcept
{
    free(p);
}

/* ----------------------------------------------------------------------
 * Reading a saved workbook back
 * ---------------------------------------------------------------------- */

namespace {
// A member stored twice shows twice in names but once in parts, which is why tests of the
// container compare names. After an error the parts read so far stay in the map, so error has to
// be looked at first. Indexing parts with an absent name gives an empty text, not a failure.
struct Package {
    std::vector<std::string> names;           /* in the order of the central directory */
    std::map<std::string, std::string> parts; /* name -> content */
    std::string error;                        /* why it could not be read, "" when it could */
};
} // namespace

/* Every member of the package at path through minizip, whose close of a
   member that was read whole reports a CRC that does not match; and every
   part parsed by expat. */
static Package readPackage(const std::string &path)
{
    Package package;
    unzFile zip = unzOpen(path.c_str());
    // A file without its closing directory fails here; recordProgress relies on that to tell a
    // half-written file from a complete one.
    if (!zip) {
        package.error = "not a zip file";
        return package;
    }
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[256];
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            package.error = "unreadable member";
            break;
        }
        // The size comes from the central directory, so one read call can fetch the whole member.
        std::string data(info.uncompressed_size, '\0');
        // An empty member skips the read and passes the length test with n = 0, but expat then
        // reports it, since an empty text is no XML document. A read error gives a negative n,
        // which cannot equal the size.
        int n = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), (unsigned)data.size());
        // The result of the close must be kept: the CRC is compared there, after all the bytes
        // have been read, and not by the read call.
        int closed = unzCloseCurrentFile(zip);
        if (n != (int)data.size() || closed != UNZ_OK) {
            package.error = std::string(name) + (closed == UNZ_CRCERROR ? ": CRC mismatch" : ": short read");
            break;
        }
        // An expat parser serves one document, so each part gets its own. The final argument 1
        // marks the end of the input, which makes a part cut off in the middle an error. A parse
        // error does not end the loop: the part is still stored, and error names the last part
        // that failed.
        XML_Parser parser = XML_ParserCreate(nullptr);
        if (XML_Parse(parser, data.data(), (int)data.size(), 1) != XML_STATUS_OK)
            package.error = std::string(name) + ": " + XML_ErrorString(XML_GetErrorCode(parser));
        XML_ParserFree(parser);
        package.names.push_back(name);
        package.parts[name] = data;
    }
    unzClose(zip);
    return package;
}

// Reads a little-endian number: the bytes 50 4b 03 04 give 0x04034b50. Callers must make sure that
// four bytes are there.
static uint32_t le32(const std::string &b, size_t at)
{
    // The cast to unsigned char comes first because char may be signed: a byte 0xff would
    // otherwise widen to 0xffffffff and overwrite the higher bytes.
    return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
           (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

static unsigned le16(const std::string &b, size_t at)
{
    return (unsigned)(unsigned char)b[at] | (unsigned)(unsigned char)b[at + 1] << 8;
}

/* The members' names as the local headers give them, walking the file from
   its start by the sizes those headers hold, up to the central directory. */
static std::vector<std::string> walkLocalHeaders(const std::string &bytes)
{
    std::vector<std::string> names;
    size_t at = 0;
    // A local header has 30 fixed bytes, then the name, the extra field and the data. The length
    // test comes before the reads of le32 and le16, which do not check bounds themselves.
    while (at + 30 <= bytes.size() && le32(bytes, at) == 0x04034b50) {
        // A header with size 0 and the real size placed after the data would send the walk into
        // the middle of that data, where no signature matches, and the check after the loop would
        // fail.
        uint32_t stored = le32(bytes, at + 18);
        unsigned nameLength = le16(bytes, at + 26), extra = le16(bytes, at + 28);
        names.push_back(bytes.substr(at + 30, nameLength));
        // For a 19-character name such as [Content_Types].xml, no extra field and 400 stored
        // bytes, the next header is expected 30 + 19 + 0 + 400 = 449 bytes further on.
        at += 30 + nameLength + extra + stored;
    }
    // The loop also ends at damage or at the end of the file, so this confirms that it stopped at
    // the signature of a central directory entry.
    EXPECT_TRUE(at + 4 <= bytes.size() && le32(bytes, at) == 0x02014b50) << "no central directory at " << at;
    return names;
}

/* The text between the first `open` after `from` and the next `close`. */
static std::string between(const std::string &text, const std::string &open, const std::string &close,
                           size_t from = 0)
{
    // A missing opening text gives a visible marker instead of an empty string, so a failed
    // comparison shows what was sought. A missing closing text gives the rest of the text, because
    // the huge count is cut at its end.
    size_t start = text.find(open, from);
    if (start == std::string::npos)
        return "<missing " + open + ">";
    start += open.size();
    return text.substr(start, text.find(close, start) - start);
}

/* ----------------------------------------------------------------------
 * Making workbooks
 * ---------------------------------------------------------------------- */

/* A new workbook in a new application, into *app and *book: the model
   the handles write into. */
static workbook_host::Workbook &newWorkbook(int *app, int *book)
{
    ExcelHost_Reset();
    workbook_host::Workbook *model = nullptr;
    char err[ERROR_TEXT_SIZE];
    if (ExcelRpt_ApplicationNew(0, app) < 0 || ExcelRpt_WorkbookNew(*app, book) < 0 ||
        workbook_host::workbookOfHandle(*book, &model, err) < 0)
        abort();
    return *model;
}

class Writer : public ::testing::Test {
protected:
    ScratchDir dir;
    int app = 0, book = 0;
    workbook_host::Workbook &model; /* what the handles write into */

    Writer() : model(newWorkbook(&app, &book)) {}

    void SetUp() override { unsetenv(THREADS_VARIABLE); }

    void TearDown() override
    {
        // TearDown also runs after an ASSERT has left a test early, so a thread count set by that
        // test does not reach the next one.
        unsetenv(THREADS_VARIABLE);
        ExcelHost_Reset();
    }

    /* The model of a sheet handle, for the typed operations. */
    workbook_host::Sheet &sheetModel(int handle)
    {
        workbook_host::Workbook *b = nullptr;
        workbook_host::Sheet *s = nullptr;
        char err[ERROR_TEXT_SIZE];
        if (workbook_host::sheetOfHandle(handle, &b, &s, err) < 0)
            abort();
        return *s;
    }

    // Counts from 1: sheet(1) is written as sheet1.xml. EXPECT is used because ASSERT returns
    // without a value, which a function with a result does not allow.
    int sheet(int index)
    {
        int handle = 0;
        EXPECT_EQ(ExcelRpt_GetWorksheetFromIndex(book, index, &handle), 0);
        return handle;
    }

    /* Result sheets: times, levels and a verdict per row, a line chart of
       the levels; every third sheet's chart reads the sheet before it. */
    void fill(int sheets, int rows)
    {
        for (int s = 1; s <= sheets; s++) {
            int handle = 0;
            // The workbook starts with three sheets, so those are renamed and filled, and further
            // ones are added from the fourth on. An ASSERT failing in here leaves fill() but not
            // the test that called it.
            if (s <= 3)
                handle = sheet(s);
            else
                ASSERT_EQ(ExcelRpt_WorksheetNew(book, -1, &handle), 0);
            std::string name = "Run #" + std::to_string(s);
            ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(handle, ER_WS_ATTR_NAME, name.c_str()), 0);
            std::vector<double> values;
            for (int r = 0; r < rows; r++) {
                // Many of these products are not short decimals: the third is 0.30000000000000004,
                // so the cells need up to 17 digits.
                values.push_back(0.1 * (r + 1));
                // The remainder runs from 0 to 49, so the levels lie between -6.0 and -24.13. As 7
                // and 50 share no factor, a column repeats only after 50 rows, and s shifts the
                // pattern from sheet to sheet.
                values.push_back(-6.0 - 0.37 * ((r * 7 + s) % 50));
            }
            // Row 1 stays empty: 30 rows fill A2:B31.
            std::string range = "A2:B" + std::to_string(rows + 1);
            ASSERT_EQ(ExcelRpt_WriteData(handle, range.c_str(), ExRConst_dataDouble, rows, 2, values.data()), 0);
            ASSERT_EQ(ExcelRpt_SetCellValue(handle, "C2", ExRConst_dataString, s % 2 ? "PASS" : "FAIL"), 0);
            ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(handle, "C2", ER_CR_ATTR_FONT_COLOR, 0xFF0000), 0);
            // Sheets 3, 6 and so on chart the sheet before them. That makes the order of writing
            // and freeing sheets matter to the values cached in a chart.
            int chart = 0, data = s % 3 == 0 ? sheet(s - 1) : handle;
            ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(handle, 252, 144, 432, 288, &chart), 0);
            ASSERT_EQ(ExcelRpt_ChartWizard(chart, data, range.c_str(), ExRConst_GalleryLine, 10, ExRConst_Columns,
                                           1, 0, 0, name.c_str(), "Time(sec)", "Level(dB)", nullptr),
                      0);
        }
    }

    /* Writes the model into path, opened here as the save opens its file,
       freeing each sheet's cells as the writer lets go of it when
       freeSheets is set. A file this made is removed again when the
       writing fails, as the save leaves nothing. */
    int save(const std::string &path, bool freeSheets, std::string *reason, SaveProgressHook progress = nullptr)
    {
        bool existed = access(path.c_str(), F_OK) == 0;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            *reason = strerror(errno);
            return -1;
        }
        workbook_host::WriteOptions options;
        char err[ERROR_TEXT_SIZE] = "";
        int rc = freeSheets ? workbook_host::writeXlsxReleasing(model, fd, options, progress, err)
                            : workbook_host::writeXlsx(model, fd, options, progress, err);
        close(fd);
        *reason = err;
        if (rc < 0 && !existed)
            unlink(path.c_str());
        return rc;
    }

    /* Saves and reads the package back, failing the test when either fails. */
    Package saved(const std::string &name = "book.xlsx")
    {
        std::string reason;
        EXPECT_EQ(save(dir.path(name), false, &reason), 0) << reason;
        Package package = readPackage(dir.path(name));
        EXPECT_EQ(package.error, "");
        return package;
    }
};

/* ----------------------------------------------------------------------
 * The container
 * ---------------------------------------------------------------------- */

TEST_F(Writer, TheContainerHoldsEveryPartOnceWithRealSizesInItsLocalHeaders)
{
    fill(4, 30);
    Package package = saved();
    const char *expected[] = {"[Content_Types].xml",
                              "_rels/.rels",
                              "docProps/app.xml",
                              "docProps/core.xml",
                              "xl/workbook.xml",
                              "xl/_rels/workbook.xml.rels",
                              "xl/styles.xml",
                              "xl/theme/theme1.xml",
                              "xl/worksheets/sheet1.xml",
                              "xl/worksheets/_rels/sheet1.xml.rels",
                              "xl/drawings/drawing1.xml",
                              "xl/drawings/_rels/drawing1.xml.rels",
                              "xl/charts/chart1.xml"};
    for (size_t i = 0; i < sizeof expected / sizeof *expected; i++)
        EXPECT_EQ(package.names.at(i), expected[i]);
    // Eight parts for the package and workbook, five for each of the four sheets (the sheet, its
    // relations, the drawing, its relations, the chart) and the shared strings: 29 in all.
    EXPECT_EQ(package.names.size(), 8 + 4 * 5 + 1u);
    EXPECT_EQ(package.names.back(), "xl/sharedStrings.xml");
    // Compares two independent lists: the names in the local headers and those in the central
    // directory, order included.
    EXPECT_EQ(walkLocalHeaders(readFile(dir.path("book.xlsx"))), package.names);
    /* Every part the workbook names is there, and nothing else. */
    const std::string &types = package.parts["[Content_Types].xml"];
    size_t named = 0;
    for (const std::string &name : package.names) {
        // Relation parts and the content type list itself carry no PartName entry. Of the 29 parts
        // 11 drop out here, which leaves 18 to be named.
        if (name.find(".rels") != std::string::npos || name == "[Content_Types].xml")
            continue;
        named++;
        EXPECT_NE(types.find("PartName=\"/" + name + "\""), std::string::npos) << name;
    }
    size_t overrides = 0;
    for (size_t at = types.find("PartName="); at != std::string::npos; at = types.find("PartName=", at + 1))
        overrides++;
    // The loop above shows that each part has an entry; equal counts then show that no entry is
    // left over for a part that does not exist.
    EXPECT_EQ(overrides, named);
}

TEST_F(Writer, TheSameModelGivesTheSameBytesWhateverTheThreads)
{
    // Nine sheets are more than the largest thread count used, so several workers have sheets to
    // write.
    fill(9, 200);
    std::string files[3];
    const char *threads[3] = {"1", "2", "5"};
    for (int i = 0; i < 3; i++) {
        setenv(THREADS_VARIABLE, threads[i], 1);
        std::string reason, name = std::string("t") + threads[i] + ".xlsx";
        ASSERT_EQ(save(dir.path(name), false, &reason), 0) << reason;
        files[i] = readFile(dir.path(name));
    }
    // Guards against three equal but nearly empty files. The comparisons use EXPECT_TRUE so that a
    // failure does not print whole binary files.
    ASSERT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[0] == files[1]) << "1 and 2 threads differ";
    EXPECT_TRUE(files[0] == files[2]) << "1 and 5 threads differ";
    EXPECT_EQ(readPackage(dir.path("t2.xlsx")).error, "");
}

TEST_F(Writer, TwoSavesDifferOnlyInTheCreationTime)
{
    fill(3, 20);
    model.created = 1700000000;
    std::string reason;
    ASSERT_EQ(save(dir.path("first.xlsx"), false, &reason), 0);
    ASSERT_EQ(save(dir.path("again.xlsx"), false, &reason), 0);
    model.created = 1700000061; /* a minute and a second later */
    ASSERT_EQ(save(dir.path("later.xlsx"), false, &reason), 0);
    std::string first = readFile(dir.path("first.xlsx"));
    std::string later = readFile(dir.path("later.xlsx"));
    EXPECT_TRUE(first == readFile(dir.path("again.xlsx")));
    ASSERT_EQ(first.size(), later.size());
    /* The two digits of the minute and of the second, twice (created and
       modified), and the part's CRC in its local header and in the central
       directory. */
    size_t differ = 0;
    for (size_t i = 0; i < first.size(); i++)
        differ += first[i] != later[i];
    EXPECT_LE(differ, 4 * 2 + 2 * 4u);
    EXPECT_GT(differ, 0u);
}

TEST_F(Writer, MoreThanTheContainerHoldsIsRefusedBeforeAnythingIsWritten)
{
    /* Sheets put straight into the model: made through the host, each name
       would be checked against all the others. */
    for (int s = 0; s < 65535; s++) {
        workbook_host::Sheet sheet;
        sheet.id = (int)model.sheetIndex.size();
        model.sheetIndex.push_back((int)model.sheets.size());
        model.sheets.push_back(sheet);
    }
    std::string reason;
    EXPECT_EQ(save(dir.path("huge.xlsx"), false, &reason), -1);
    EXPECT_EQ(reason, "the workbook has more parts than the .xlsx container holds (65,535)");
    EXPECT_FALSE(fileExists(dir.path("huge.xlsx")));
}

/* ----------------------------------------------------------------------
 * Numbers, references and texts
 * ---------------------------------------------------------------------- */

TEST_F(Writer, NumbersReadBackAsTheSameDouble)
{
    const double values[] = {0.1,
                             0.30000000000000004,
                             -6.9,
                             68.60000000000001,
                             1.0 / 3,
                             -0.0,
                             123456789012345680.0,
                             9007199254740993.0,
                             1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::min()};
    const size_t n = sizeof values / sizeof *values;
    int s = sheet(1);
    std::string range = "A1:A" + std::to_string(n);
    ASSERT_EQ(ExcelRpt_WriteData(s, range.c_str(), ExRConst_dataDouble, (int)n, 1, values), 0);
    Package package = saved();
    const std::string &xml = package.parts["xl/worksheets/sheet1.xml"];
    for (size_t i = 0; i < n; i++) {
        std::string cell = "<c r=\"A" + std::to_string(i + 1) + "\">";
        std::string text = between(xml, cell + "<v>", "</v>");
        double back = strtod(text.c_str(), nullptr);
        /* Bit for bit: -0.0 is not 0.0 here. */
        EXPECT_EQ(memcmp(&back, &values[i], sizeof back), 0) // NOLINT(bugprone-suspicious-memory-comparison)
            << values[i] << " written as " << text;
        char shortest[32];
        snprintf(shortest, sizeof shortest, "%.17g", values[i]);
        EXPECT_LE(text.size(), strlen(shortest)) << text;
    }
}

TEST_F(Writer, AValueTheFormatCannotHoldIsWrittenAsAnErrorCell)
{
    const double values[] = {INFINITY, -INFINITY, NAN};
    ASSERT_EQ(ExcelRpt_WriteData(sheet(1), "A1:C1", ExRConst_dataDouble, 1, 3, values), 0);
    std::string xml = saved().parts["xl/worksheets/sheet1.xml"];
    for (const char *cell : {"A1", "B1", "C1"})
        EXPECT_EQ(between(xml, std::string("<c r=\"") + cell + "\"", "</c>"), " t=\"e\"><v>#NUM!</v>");
}

TEST_F(Writer, AFileNameFormulaCachesThePathItIsSavedAt)
{
    int s = sheet(1);
    ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(s, "A1", ER_CR_ATTR_FORMULA, "=CELL(\"filename\")"), 0);
    ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(s, "B1", ER_CR_ATTR_FORMULA, "=1+1"), 0);
    ASSERT_EQ(ExcelRpt_SetCellValue(s, "C1", ExRConst_dataString, "text"), 0);
    /* Only formulas take a result; other cells and empty ones are left. */
    workbook_host::setFormulaResult(sheetModel(s), workbook_host::CellRange{0, 0, 0, 0},
                                    workbook_host::FORMULA_RESULT_PATH);
    workbook_host::setFormulaResult(sheetModel(s), workbook_host::CellRange{0, 2, 8, 25},
                                    workbook_host::FORMULA_RESULT_PATH); /* C1:Z9 */

    std::string path = dir.path("a&b <c>.xlsx");
    char message[512] = "";
    ASSERT_EQ(ExcelHost_SaveWorkbook(book, path.c_str(), 0, nullptr, message), 0) << message;
    std::string xml = readPackage(path).parts["xl/worksheets/sheet1.xml"];
    std::string escaped = path.substr(0, path.rfind('/')) + "/a&amp;b &lt;c&gt;.xlsx";
    EXPECT_EQ(between(xml, "<c r=\"A1\"", "</c>"), " t=\"str\"><f>CELL(\"filename\")</f><v>" + escaped + "</v>");
    EXPECT_EQ(between(xml, "<c r=\"B1\"", "</c>"), "><f>1+1</f><v>0</v>");
    EXPECT_EQ(between(xml, "<c r=\"C1\"", "</c>").substr(0, 10), " t=\"s\"><v>");

    /* A relative path is cached as the absolute one a spreadsheet reports. */
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path("").c_str()), 0);
    int saved = ExcelHost_SaveWorkbook(book, "./relative.xlsx", 0, nullptr, message);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(saved, 0) << message;
    char real[4096];
    ASSERT_NE(realpath(dir.path("").c_str(), real), nullptr);
    xml = readPackage(dir.path("relative.xlsx")).parts["xl/worksheets/sheet1.xml"];
    std::string cached = between(xml, "<c r=\"A1\"", "</c>");
    EXPECT_EQ(cached.substr(cached.find("<v>")), "<v>" + std::string(real) + "/relative.xlsx</v>") << cached;
}

TEST_F(Writer, PageSetupIsWrittenInTheSchemasOrderAndBadValuesAreRefused)
{
    using namespace workbook_host;
    int s = sheet(2);
    Sheet &m = sheetModel(s);
    char err[ERROR_TEXT_SIZE];
    std::string tooLong(256, 'x'); /* the format holds 255 characters */
    setOrientation(m, PAGE_LANDSCAPE);
    setPaperSize(m, PAPER_LETTER);
    struct {
        const char *call;
        int result, expected;
    } calls[] = {
        {"1 page wide", fitToPagesWide(m, 1, err), 0},
        {"-1 pages wide", fitToPagesWide(m, -1, err), -1},
        {"a break above row 40", addRowBreak(m, 39, err), 0},
        {"a break above row 30", addRowBreak(m, 29, err), 0},
        {"that break again", addRowBreak(m, 29, err), 0},
        {"a break above row 1", addRowBreak(m, 0, err), -1},
        {"a green tab", setTabColour(m, 0x00FF00, err), 0},
        {"title rows 2 to 1", setPrintTitleRows(m, 1, 0, err), -1},
        {"title rows from row 0", setPrintTitleRows(m, -2, 0, err), -1},
        {"title rows 1 to 2", setPrintTitleRows(m, 0, 1, err), 0},
        {"a footer", setPrintFooter(m, "&LR&&D <1>&C&A", err), 0},
        {"a header too long", setPrintHeader(m, tooLong.c_str(), err), -1},
    };
    for (const auto &c : calls)
        EXPECT_EQ(c.result, c.expected) << c.call;
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(s, ER_WS_ATTR_NAME, "R&D's"), 0);

    Package package = saved();
    std::string xml = package.parts["xl/worksheets/sheet2.xml"];
    EXPECT_EQ(between(xml, "<sheetPr>", "</sheetPr>"),
              "<tabColor rgb=\"FF00FF00\"/><pageSetUpPr fitToPage=\"1\"/>");
    EXPECT_EQ(between(xml, "/>", "</worksheet>", xml.find("<pageMargins")),
              "<pageSetup paperSize=\"1\" fitToWidth=\"1\" fitToHeight=\"0\" orientation=\"landscape\"/>"
              "<headerFooter><oddFooter>&amp;LR&amp;&amp;D &lt;1&gt;&amp;C&amp;A</oddFooter></headerFooter>"
              "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"29\" max=\"16383\" man=\"1\"/>"
              "<brk id=\"39\" max=\"16383\" man=\"1\"/></rowBreaks>");
    EXPECT_EQ(between(package.parts["xl/workbook.xml"], "<definedNames>", "</definedNames>"),
              "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">'R&amp;D''s'!$1:$2</definedName>");
    /* A sheet left alone prints as the reader likes. */
    std::string plain = package.parts["xl/worksheets/sheet1.xml"];
    for (const char *element : {"<sheetPr", "<pageSetup", "<headerFooter", "<rowBreaks"})
        EXPECT_EQ(plain.find(element), std::string::npos) << element;

    /* No title rows take the titles away. */
    ASSERT_EQ(setPrintTitleRows(m, -1, -1, err), 0);
    EXPECT_EQ(saved("again.xlsx").parts["xl/workbook.xml"].find("<definedNames>"), std::string::npos);
}

/* What a run sheet's one page and the Summary's print need: a print area,
   narrow side margins, wrapped texts and rows as tall as they are. */
TEST_F(Writer, PrintAreaMarginsWrappingAndRowHeightsReachTheFile)
{
    int s = sheet(2);
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(s, ER_WS_ATTR_NAME, "It's run"), 0);
    const char *texts[] = {"short", "a text long enough to wrap"};
    ASSERT_EQ(ExcelRpt_WriteData(s, "B3:B4", ExRConst_dataString, 2, 1, texts), 0);
    workbook_host::Workbook *b = nullptr;
    workbook_host::Sheet *m = nullptr;
    char err[ERROR_TEXT_SIZE];
    ASSERT_EQ(workbook_host::sheetOfHandle(s, &b, &m, err), 0) << err;
    workbook_host::CellRange b4{3, 1, 3, 1};
    workbook_host::setNarrowMargins(*m, true);
    EXPECT_EQ(workbook_host::setPrintArea(*m, workbook_host::CellRange{28, 8, 0, 0}, err), -1);
    EXPECT_EQ(workbook_host::setPrintArea(*m, workbook_host::CellRange{0, 0, 28, 8}, err), 0); /* A1:I29 */
    EXPECT_EQ(workbook_host::setWrapText(*b, *m, b4, true, err), 0);
    EXPECT_EQ(workbook_host::setRowHeight(*m, 3, 410.0, err), -1);
    EXPECT_EQ(workbook_host::setRowHeight(*m, 3, -1.0, err), -1);
    EXPECT_EQ(workbook_host::setRowHeight(*m, 3, 30.0, err), 0);

    Package package = saved();
    std::string xml = package.parts["xl/worksheets/sheet2.xml"];
    EXPECT_NE(xml.find("<row r=\"3\"><c r=\"B3\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<row r=\"4\" ht=\"30\" customHeight=\"1\"><c r=\"B4\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<pageMargins left=\"0.25\" right=\"0.25\" top=\"0.75\""), std::string::npos) << xml;
    EXPECT_NE(package.parts["xl/styles.xml"].find("<alignment wrapText=\"1\"/>"), std::string::npos);
    EXPECT_EQ(between(package.parts["xl/workbook.xml"], "<definedNames>", "</definedNames>"),
              "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">'It''s run'!$A$1:$I$29</definedName>");
    /* Other sheets keep the normal margins and print whole. */
    EXPECT_NE(package.parts["xl/worksheets/sheet1.xml"].find("<pageMargins left=\"0.7\" right=\"0.7\""),
              std::string::npos);

    /* No print area prints the whole sheet again. */
    ASSERT_EQ(workbook_host::setPrintArea(*m, workbook_host::CellRange{-1, -1, -1, -1}, err), 0);
    EXPECT_EQ(saved("again.xlsx").parts["xl/workbook.xml"].find("<definedNames>"), std::string::npos);
}

/* The typed operations refuse what the format cannot hold with -1 and
   their reason, and leave the workbook as it was: the parts written after
   every refusal are the parts written before. */
TEST_F(Writer, TypedOperationsRefuseWhatTheFormatCannotHoldAndChangeNothing)
{
    using namespace workbook_host;
    fill(2, 5);
    Workbook *b = nullptr;
    Sheet *s = nullptr;
    Chart *c = nullptr;
    char err[ERROR_TEXT_SIZE] = "";
    ASSERT_EQ(sheetOfHandle(sheet(2), &b, &s, err), 0) << err;
    ASSERT_EQ(s->charts.size(), 1u);
    c = &s->charts[0];
    std::string tooLong(256, 'x');
    CellRange cell{0, 0, 0, 0}, huge{0, 0, 1048575, 3};
    /* clang-format off */
    struct {
        const char *call;
        std::function<int()> run;
    } refusals[] = {
        {"tab colour beyond 0xFFFFFF", [&] { return setTabColour(*s, 0x1000000, err); }},
        {"tab colour below -1", [&] { return setTabColour(*s, -2, err); }},
        {"pages wide below 0", [&] { return fitToPagesWide(*s, -1, err); }},
        {"break above the first row", [&] { return addRowBreak(*s, 0, err); }},
        {"title rows backwards", [&] { return setPrintTitleRows(*s, 2, 1, err); }},
        {"header too long", [&] { return setPrintHeader(*s, tooLong.c_str(), err); }},
        {"footer null", [&] { return setPrintFooter(*s, nullptr, err); }},
        {"print area backwards", [&] { return setPrintArea(*s, CellRange{3, 0, 1, 0}, err); }},
        {"name taken", [&] { return renameSheet(*b, *s, "run #1", err); }},
        {"name too long", [&] { return renameSheet(*b, *s, "a name of thirty-two characters!", err); }},
        {"freeze below 0", [&] { return freezePanes(*s, -1, 0, err); }},
        {"row height above 409", [&] { return setRowHeight(*s, 3, 409.5, err); }},
        {"row height below 0", [&] { return setRowHeight(*s, 3, -1, err); }},
        {"column width above 255", [&] { return setColumnWidth(*s, 0, 1, 256, err); }},
        {"number format empty", [&] { return setNumberFormat(*b, *s, cell, "", err); }},
        {"number format too long", [&] { return setNumberFormat(*b, *s, cell, tooLong.c_str(), err); }},
        {"wrapping too many cells", [&] { return setWrapText(*b, *s, huge, true, err); }},
        {"alignment of no kind", [&] { return setAlignment(*b, *s, cell, 7, err); }},
        {"link to no sheet", [&] { return setCellLink(*b, *s, 0, 5, "x", "Run #9", 0, 0, err); }},
        {"series beyond the chart's", [&] { return setSeriesFill(*c, 1, -1, 0xFF0000, err); }},
        {"point beyond the series'", [&] { return setSeriesLine(*c, 0, 5, 0xFF0000, err); }},
        {"colour beyond 0xFFFFFF", [&] { return setSeriesFill(*c, 0, 0, 0x1000000, err); }},
        {"labels every 0 categories", [&] { return setLabelSpacing(*c, 0, err); }},
        {"axis format too long", [&] { return setAxisNumberFormat(*c, AXIS_VALUE, tooLong.c_str(), err); }},
        {"gridlines 0 apart", [&] { return setValueMajorUnit(*c, 0, err); }},
        {"chart of no size", [&] { return addChart(*s, 0, 0, 0, 10, err); }},
        {"chart of no gallery", [&] {
             return configureChart(*c, *s, "A2:B6", ChartSetup{99, 1, 2, 1, 0, false, nullptr, nullptr, nullptr},
                                   err);
         }},
    };
    /* clang-format on */
    Package before = saved("before.xlsx");
    for (const auto &r : refusals) {
        err[0] = '\0';
        EXPECT_EQ(r.run(), -1) << r.call;
        EXPECT_NE(err[0], '\0') << r.call;
    }
    Package after = saved("after.xlsx");
    for (const auto &part : before.parts) {
        if (part.first != "docProps/core.xml") {
            EXPECT_EQ(after.parts[part.first], part.second) << part.first;
        }
    }
}

TEST_F(Writer, LinksAndChartsNameTheirSheetWhateverItsNameHolds)
{
    struct {
        const char *name, *link, *chart;
    } cases[] = {
        {"Run #2", "'Run #2'!B3", "'Run #2'!$A$2:$A$3"},
        {"It's 2Aa", "'It''s 2Aa'!B3", "'It''s 2Aa'!$A$2:$A$3"},
        {"A1", "'A1'!B3", "'A1'!$A$2:$A$3"},
        {"R1C1", "'R1C1'!B3", "'R1C1'!$A$2:$A$3"},
        {"2Aa", "'2Aa'!B3", "'2Aa'!$A$2:$A$3"},
        {"R&D <x>", "'R&amp;D &lt;x&gt;'!B3", "'R&amp;D &lt;x&gt;'!$A$2:$A$3"},
        {"Plain_1.x", "'Plain_1.x'!B3", "'Plain_1.x'!$A$2:$A$3"},
        /* Names that Excel reads as R1C1 references or as something other
           than a name without their quotes. */
        {"RC123Test", "'RC123Test'!B3", "'RC123Test'!$A$2:$A$3"},
        {"R2D2", "'R2D2'!B3", "'R2D2'!$A$2:$A$3"},
        {"C1_FOO", "'C1_FOO'!B3", "'C1_FOO'!$A$2:$A$3"},
        {".dot", "'.dot'!B3", "'.dot'!$A$2:$A$3"},
        {"Gr\xc3\xb6\xc3\x9f"
         "e",
         "'Gr\xc3\xb6\xc3\x9f"
         "e'!B3",
         "'Gr\xc3\xb6\xc3\x9f"
         "e'!$A$2:$A$3"},
    };
    int from = sheet(1), target = sheet(2), chart = 0;
    const double values[] = {1, 2, 3, 4};
    ASSERT_EQ(ExcelRpt_WriteData(target, "A2:B3", ExRConst_dataDouble, 2, 2, values), 0);
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(from, 10, 10, 300, 200, &chart), 0);
    ASSERT_EQ(ExcelRpt_ChartWizard(chart, target, "A2:B3", ExRConst_GalleryLine, 10, ExRConst_Columns, 1, 0, 0,
                                   "t", nullptr, nullptr, nullptr),
              0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(target, ER_WS_ATTR_NAME, c.name), 0);
        char err[ERROR_TEXT_SIZE];
        ASSERT_EQ(workbook_host::setCellLink(model, sheetModel(from), 0, 0, "go", c.name, 2, 1, err), 0) << err;
        Package package = saved();
        EXPECT_EQ(between(package.parts["xl/worksheets/sheet1.xml"], "location=\"", "\""), c.link);
        EXPECT_EQ(between(package.parts["xl/charts/chart1.xml"], "<c:cat><c:numRef><c:f>", "</c:f>"), c.chart);
    }
}

TEST_F(Writer, TextsAreEscapedSoThatEveryPartStaysXml)
{
    struct {
        const char *text, *written;
    } cells[] = {
        {"a&b<c>d\"e'f", "<t>a&amp;b&lt;c&gt;d\"e'f</t>"},
        {"bell\x07 and\x01", "<t>bell_x0007_ and_x0001_</t>"},
        {"cr\rlf\ntab\t", "<t xml:space=\"preserve\">cr_x000D_lf\ntab\t</t>"},
        {" blank first", "<t xml:space=\"preserve\"> blank first</t>"},
        {"Caf\xe9", "<t>Caf\xc3\xa9</t>"},
        {"Caf\xc3\xa9", "<t>Caf\xc3\xa9</t>"},
    };
    int s = sheet(1), chart = 0;
    for (size_t i = 0; i < sizeof cells / sizeof *cells; i++) {
        std::string cell = "A" + std::to_string(i + 1);
        ASSERT_EQ(ExcelRpt_SetCellValue(s, cell.c_str(), ExRConst_dataString, cells[i].text), 0);
    }
    char err[ERROR_TEXT_SIZE];
    ASSERT_EQ(workbook_host::setCellLink(model, sheetModel(s), 0, 1, "R&D \"1\"\x02", "Sheet2", 0, 0, err), 0)
        << err;
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(s, 0, 0, 300, 200, &chart), 0);
    ASSERT_EQ(ExcelRpt_ChartWizard(chart, s, "A1:B2", ExRConst_GalleryLine, 10, ExRConst_Columns, 1, 0, 0,
                                   "T&<\x03>", "x\x1f", "\xff", nullptr),
              0);
    workbook_host::setDocumentProperties(model, "R&D <suite> \"1\"\x07.csv", nullptr, nullptr);
    Package package = saved();
    const std::string &strings = package.parts["xl/sharedStrings.xml"];
    for (const auto &c : cells)
        EXPECT_NE(strings.find(c.written), std::string::npos) << c.written;
    EXPECT_NE(package.parts["xl/worksheets/sheet1.xml"].find("display=\"R&amp;D &quot;1&quot;\""),
              std::string::npos);
    const std::string &chartXml = package.parts["xl/charts/chart1.xml"];
    EXPECT_EQ(between(chartXml, "<a:t>", "</a:t>"), "T&amp;&lt;&gt;");
    EXPECT_EQ(between(chartXml, "<a:t>", "</a:t>", chartXml.find("<c:catAx>")), "x");
    EXPECT_EQ(between(chartXml, "<a:t>", "</a:t>", chartXml.find("<c:valAx>")), "\xc3\xbf");
    /* Categories that are texts are cached as texts; values are numbers
       only, and a text among them has no point. */
    EXPECT_EQ(between(chartXml, "<c:cat><c:strRef><c:f>", "</c:f>"), "'Sheet1'!$A$1:$A$2");
    EXPECT_NE(chartXml.find("<c:v>a&amp;b&lt;c&gt;d\"e'f</c:v>"), std::string::npos);
    EXPECT_EQ(between(chartXml, "<c:val><c:numRef><c:f>", "</c:numRef>"),
              "'Sheet1'!$B$1:$B$2</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"2\"/>"
              "</c:numCache>");
    EXPECT_EQ(between(package.parts["docProps/core.xml"], "<dc:title>", "</dc:title>"),
              "R&amp;D &lt;suite&gt; \"1\".csv");
    EXPECT_NE(package.parts["docProps/app.xml"].find("<Application>Kovan G.168 Result Viewer</Application>"),
              std::string::npos);
}

TEST_F(Writer, ChartSeriesCarryTheirValuesAlsoWhenTheSheetsAreFreedOnTheWay)
{
    fill(6, 5);
    std::string reason;
    ASSERT_EQ(save(dir.path("freed.xlsx"), true, &reason), 0) << reason;
    Package package = readPackage(dir.path("freed.xlsx"));
    ASSERT_EQ(package.error, "");
    /* Sheet 3's chart reads sheet 2, written and freed before it: its
       cache holds what sheet 2's cells hold. */
    const std::string &chart = package.parts["xl/charts/chart3.xml"];
    const std::string &data = package.parts["xl/worksheets/sheet2.xml"];
    EXPECT_EQ(between(chart, "<c:cat><c:numRef><c:f>", "</c:f>"), "'Run #2'!$A$2:$A$6");
    EXPECT_EQ(between(chart, "<c:val><c:numRef><c:f>", "</c:f>"), "'Run #2'!$B$2:$B$6");
    size_t cache = chart.find("<c:val>");
    EXPECT_EQ(between(chart, "<c:ptCount val=\"", "\"", cache), "5");
    for (int row = 2; row <= 6; row++) {
        std::string point = "<c:pt idx=\"" + std::to_string(row - 2) + "\"><c:v>";
        std::string cell = "<c r=\"B" + std::to_string(row) + "\"><v>";
        EXPECT_EQ(between(chart, point, "</c:v>", cache), between(data, cell, "</v>")) << row;
    }
    for (const workbook_host::Sheet &s : model.sheets)
        EXPECT_TRUE(s.columns.empty());
}

/* The writer reads the model and nothing else: writeXlsx leaves the model
   the same after a save, cell for cell, and a second save of it gives the
   same file; writeXlsxReleasing releases every sheet's cells and writes
   the same file. */
TEST_F(Writer, TheWriterLeavesTheModelAsItIsAndHandsEverySheetOverOnce)
{
    fill(5, 40);
    model.created = 1700000000;
    std::vector<std::vector<workbook_host::Column>> before;
    for (const workbook_host::Sheet &s : model.sheets)
        before.push_back(s.columns);
    std::string reason;
    ASSERT_EQ(save(dir.path("a.xlsx"), false, &reason), 0) << reason;
    ASSERT_EQ(save(dir.path("b.xlsx"), false, &reason), 0) << reason;
    EXPECT_TRUE(readFile(dir.path("a.xlsx")) == readFile(dir.path("b.xlsx")));
    ASSERT_EQ(before.size(), model.sheets.size());
    for (size_t i = 0; i < before.size(); i++) {
        ASSERT_EQ(before[i].size(), model.sheets[i].columns.size()) << i;
        for (size_t c = 0; c < before[i].size(); c++) {
            EXPECT_TRUE(before[i][c].value == model.sheets[i].columns[c].value) << i << "/" << c;
            EXPECT_TRUE(before[i][c].kind == model.sheets[i].columns[c].kind) << i << "/" << c;
            EXPECT_TRUE(before[i][c].style == model.sheets[i].columns[c].style) << i << "/" << c;
        }
    }
    ASSERT_EQ(save(dir.path("c.xlsx"), true, &reason), 0) << reason;
    for (const workbook_host::Sheet &s : model.sheets)
        EXPECT_TRUE(s.columns.empty());
    EXPECT_TRUE(readFile(dir.path("a.xlsx")) == readFile(dir.path("c.xlsx")));
    EXPECT_EQ(readPackage(dir.path("c.xlsx")).error, "");
}

/* ----------------------------------------------------------------------
 * Progress and failures
 * ---------------------------------------------------------------------- */

static std::vector<std::pair<int, int>> progressCalls;
// The progress hook receives two numbers and no context, so the path and the results are kept at
// file level.
static std::string progressPath;
// Gains one entry for each entry of progressCalls, in the same order.
static std::vector<bool> completeAtCall;

static void recordProgress(int written, int sheets)
{
    progressCalls.emplace_back(written, sheets);
    // Reads the file while the save is still under way; this is expected to fail until the central
    // directory has been written.
    completeAtCall.push_back(readPackage(progressPath).error.empty());
}

TEST_F(Writer, ProgressReachesTheLastSheetOnlyWhenTheFileIsComplete)
{
    fill(5, 10);
    // These variables outlive a test, so they are cleared first, and the path must be set before
    // the save makes its first call.
    progressCalls.clear();
    completeAtCall.clear();
    progressPath = dir.path("progress.xlsx");
    std::string reason;
    ASSERT_EQ(save(progressPath, false, &reason, recordProgress), 0) << reason;
    std::vector<std::pair<int, int>> expected = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(progressCalls, expected);
    EXPECT_EQ(completeAtCall, std::vector<bool>({false, false, false, false, true}));
}

TEST_F(Writer, AFailedWriteGivesTheSystemsReason)
{
    fill(3, 50);
    for (const char *threads : {"1", "2"}) {
        setenv(THREADS_VARIABLE, threads, 1);
        std::string reason;
        // /dev/full opens normally and fails on writing, so this reaches the write errors; the
        // missing directory below fails already at the opening.
        EXPECT_EQ(save("/dev/full", false, &reason), -1);
        EXPECT_EQ(reason, "No space left on device");
        EXPECT_EQ(save(dir.path("missing/book.xlsx"), false, &reason), -1);
        EXPECT_EQ(reason, "No such file or directory");
    }
    /* The model is whole after the failure: the next save succeeds. */
    saved();
}

TEST_F(Writer, AFailedAllocationAnywhereGivesOutOfMemory)
{
    fill(4, 40);
    saved("whole.xlsx");
    std::string whole = readFile(dir.path("whole.xlsx"));
    for (const char *threads : {"1", "2"}) {
        setenv(THREADS_VARIABLE, threads, 1);
        int failed = 0;
        for (long n = 0; n < 5000; n += 11) {
            std::string reason = "";
            std::string path = dir.path("oom.xlsx");
            allocationsBeforeFailure = n;
            int rc = save(path, false, &reason);
            bool injected = allocationsBeforeFailure.exchange(-1) < 0;
            if (!injected) {
                EXPECT_EQ(rc, 0) << reason;
                break;
            }
            /* A worker thread that cannot be started, or that runs out of
               memory, leaves the work to the others: the file is then
               whole. Anything else fails. */
            if (rc == 0) {
                EXPECT_TRUE(readFile(path) == whole) << "allocation " << n << " failed unnoticed";
                continue;
            }
            failed++;
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(reason, "out of memory") << "allocation " << n;
        }
        EXPECT_GT(failed, 10) << threads;
    }
    saved();
}

TEST_F(Writer, WorkersThatRunOutOfMemoryLeaveTheirSheetsToTheOthers)
{
    /* As many workers as a large machine starts, the workers' allocations
       failing from the n-th on (all of them for 0): the save goes on with
       fewer threads, down to this one alone, and the file is whole. */
    fill(40, 60);
    saved("whole.xlsx");
    std::string whole = readFile(dir.path("whole.xlsx"));
    for (const char *threads : {"2", "64"}) {
        setenv(THREADS_VARIABLE, threads, 1);
        for (long n : {0L, 1L, 40L, 300L, 2000L}) {
            SCOPED_TRACE(std::string(threads) + " threads, failing from allocation " + std::to_string(n));
            std::string reason, path = dir.path("fewer.xlsx");
            workerAllocationsBeforeFailure = n;
            failOffMain = true;
            int rc = save(path, false, &reason);
            failOffMain = false;
            EXPECT_EQ(rc, 0) << reason;
            EXPECT_TRUE(readFile(path) == whole);
        }
    }
}
