/*
 * The workbook host and its save: the handle rules, the sheet naming rules,
 * ranges, what cells keep, and the name a saved workbook goes to, what it
 * replaces and how, and what a failed save leaves.
 */
#include "platform/files/files.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The text is copied into a string before the local buffer goes away. The call's own result is
// dropped, so a failure shows only in the text it leaves.
static std::string automationText(int code)
{
    char text[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(code, text, sizeof text);
    return text;
}

// Each test starts with its own application, a new workbook and a handle to that workbook's first
// sheet, so a rename or a quit in one test cannot reach the next. A fatal failure in SetUp keeps
// the test body from running on handles that are still 0.
class Host : public ::testing::Test {
protected:
    int app = 0, book = 0, sheet = 0;
    void SetUp() override
    {
        // The reset comes before anything is opened, so that the handles taken below belong to the
        // state the test then works on.
        resetProgramState();
        ASSERT_EQ(ExcelRpt_ApplicationNew(-1, &app), 0);
        ASSERT_EQ(ExcelRpt_WorkbookNew(app, &book), 0);
        // Sheets are counted from 1 here, while rows and columns in the typed workbook_host calls
        // are counted from 0.
        ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 1, &sheet), 0);
    }
    // Reads the name back from the host instead of trusting what was set. The longest name the
    // tests accept is 31 letters of two bytes, which is 62 bytes and a terminator, so 64 are
    // enough.
    std::string name(int s)
    {
        char text[64];
        ExcelHost_SheetName(s, text, sizeof text);
        return text;
    }
    /* The model behind a sheet handle, for the typed operations. */
    workbook_host::Sheet &model(int handle, workbook_host::Workbook **into = nullptr)
    {
        workbook_host::Workbook *b = nullptr;
        workbook_host::Sheet *s = nullptr;
        char err[ERROR_TEXT_SIZE];
        // A function that returns a reference cannot use ASSERT, which returns nothing, and there
        // is no sheet to refer to on failure, so the whole test program stops. The reference must
        // not be used after the workbook is closed, since closing drops its sheets.
        if (workbook_host::sheetOfHandle(handle, &b, &s, err) < 0)
            abort();
        if (into)
            *into = b;
        return *s;
    }
    // Returns the kind of a cell of the first sheet. The tests below rely on 0 for an empty cell,
    // 1 for a number, 2 for text, 3 for a formula and 4 for a link. The number is of use only when
    // the kind is 1.
    int read(const char *cell, std::string *text, double *number)
    {
        char buffer[256];
        int kind = ExcelHost_ReadCell(sheet, cell, buffer, sizeof buffer, number);
        *text = buffer;
        return kind;
    }
};

TEST_F(Host, NewWorkbooksHoldThreeSheetsAndAddAfterTheLast)
{
    int s = 0;
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, i, &s), 0);
        EXPECT_EQ(name(s), "Sheet" + std::to_string(i));
    }
    // Both ends are tried: one past the last of the three sheets, and 0, which lies before the
    // first.
    EXPECT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 4, &s), EXCEL_E_NO_SHEET);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 0, &s), EXCEL_E_NO_SHEET);
    ASSERT_EQ(ExcelRpt_WorksheetNew(book, -1, &s), 0);
    EXPECT_EQ(name(s), "Sheet4");
    // The new sheet is fetched again by its index, which shows that it stands fourth in the
    // workbook and that the handle returned above was not merely one with the right name.
    int fourth = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 4, &fourth), 0);
    EXPECT_EQ(name(fourth), "Sheet4");
}

TEST_F(Host, LookupByNameIsByteForByte)
{
    // Starting from -1 shows that the lookup writes its result. A name that is not there is no
    // error: the status is 0 and the handle is 0, so a caller has to look at both.
    int s = -1;
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "sheet1", &s), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Sheet1", &s), 0);
    EXPECT_GT(s, 0);
    EXPECT_EQ(CA_DiscardObjHandle(s), 0);
    // A handle can be given back once; the second time it is refused. The sheet itself stays, as
    // the next lookup gets a usable handle to it again.
    EXPECT_EQ(CA_DiscardObjHandle(s), EXCEL_E_HANDLE);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Sheet1", &s), 0);
    EXPECT_GT(s, 0);
}

// Gives `count` characters in twice as many bytes: 31 become 62. A length rule that counted bytes
// would refuse them.
static std::string u8e(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "\xC3\xA9";
    return text;
}

// The same letter as one Latin-1 byte, so here characters and bytes agree in number until the name
// is written as UTF-8.
static std::string latin(int count)
{
    return std::string(count, '\xE9');
}

// The cases run in order on one sheet, and an accepted name stays for the next case. That is why
// "SHEET1" passes: by then the sheet is called "Histories" and no other sheet holds that name,
// while "sheet2" meets the untouched second sheet. A case that is moved may need another result.
TEST_F(Host, RenameRules)
{
    /* clang-format off */
    struct {
        std::string name;
        int result;
    } cases[] = {
        {"", EXCEL_E_NAME_LENGTH},
        {"abcdefghijabcdefghijabcdefghijk", 0},
        {"abcdefghijabcdefghijabcdefghijkl", EXCEL_E_NAME_LENGTH},
        {"a:b", EXCEL_E_NAME_CHARS}, {"a\\b", EXCEL_E_NAME_CHARS}, {"a/b", EXCEL_E_NAME_CHARS},
        {"a?b", EXCEL_E_NAME_CHARS}, {"a*b", EXCEL_E_NAME_CHARS}, {"a[b", EXCEL_E_NAME_CHARS},
        {"a]b", EXCEL_E_NAME_CHARS},
        {"'ab", EXCEL_E_NAME_APOSTROPHE}, {"ab'", EXCEL_E_NAME_APOSTROPHE}, {"a'b", 0},
        {"History", EXCEL_E_NAME_RESERVED}, {"HISTORY", EXCEL_E_NAME_RESERVED}, {"Histories", 0},
        {"sheet2", EXCEL_E_NAME_TAKEN}, {"SHEET1", 0}, {"2Aa - Convergence w NLP", 0},
        {"a\tb", EXCEL_E_NAME_CONTROL}, {"a\x01" "b", EXCEL_E_NAME_CONTROL}, {"\x1f", EXCEL_E_NAME_CONTROL},
        {"a\x7f" "b", 0},
        /* Characters are counted in the written form: 31 two-byte letters
           fit, as do 31 Latin-1 bytes; 32 of either do not. */
        {u8e(31), 0}, {u8e(32), EXCEL_E_NAME_LENGTH}, {latin(31), 0}, {latin(32), EXCEL_E_NAME_LENGTH},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, c.name.c_str()), c.result) << c.name;
        if (c.result == 0) {
            // The name comes back in the bytes it was given, so the 31 Latin-1 letters are still
            // 31 bytes here, although their length was judged in the written form.
            EXPECT_EQ(name(sheet), c.name);
        }
        if (c.result < 0) {
            EXPECT_FALSE(automationText(c.result).empty());
            // The message has to tell the user that it is the name that was refused, so each
            // refused case must have a text with that word in it.
            EXPECT_NE(automationText(c.result).find("name"), std::string::npos) << c.name;
        }
    }
}

TEST_F(Host, NamesAreTakenInTheFormTheFileHoldsInAnyLetterCase)
{
    /* Latin-1 bytes are written as UTF-8, so E9 and C3 A9 are one name in
       the file; letter case is folded the Unicode way, beyond ASCII. */
    int second = 0, third = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 2, &second), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 3, &third), 0);
    // One name is stored as Latin-1 and the other as UTF-8, so the clashes below have to be found
    // across the two encodings as well as across letter case.
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(second, ER_WS_ATTR_NAME, "Caf\xE9"), 0);
    // Capital sigma, alpha, sigma. Lower case has two forms of sigma, and the last clash below
    // ends in the final one. Comparing lowered letters would keep the two forms apart; case
    // folding makes them one.
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(third, ER_WS_ATTR_NAME, "\xCE\xA3\xCE\x91\xCE\xA3"), 0);
    const char *clashes[] = {
        "Caf\xC3\xA9",              /* the same in UTF-8 */
        "CAF\xC3\x89",              /* capital E acute, UTF-8 */
        "CAF\xC9",                  /* and Latin-1 */
        "\xCF\x83\xCE\xB1\xCF\x82", /* small sigmas, the last one final */
    };
    for (const char *clash : clashes)
        EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, clash), EXCEL_E_NAME_TAKEN) << clash;
    // Four refusals in a row have left the sheet's old name in place.
    EXPECT_EQ(name(sheet), "Sheet1");
    // An accent is not letter case: the plain e makes a different name, so it is free.
    EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, "Cafe"), 0);
    /* The lookup by name stays byte for byte. */
    int found = -1;
    // The sheet is stored with the single byte E9, so its UTF-8 spelling is not found here, though
    // the same spelling was refused as taken when renaming. The two rules must not be merged.
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Caf\xC3\xA9", &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Caf\xE9", &found), 0);
    EXPECT_GT(found, 0);
}

TEST_F(Host, MalformedRangesFailWithoutHarm)
{
    // The list holds near misses of a valid reference: XFE is the column after the last, XFD, and
    // 1048577 the row after the last, 1048576. Lower case, dollar signs, a leading zero, a
    // trailing space and a third corner are refused too.
    const char *bad[] = {"",         "A",   "1",        "A0",    "a1",  "A1:",  "A1:B", "XFE1",
                         "A1048577", "A1 ", "A1:B2:C3", "AAAA1", "A01", "$A$1", "A-1"};
    for (const char *range : bad)
        EXPECT_EQ(ExcelRpt_SetCellValue(sheet, range, ExRConst_dataString, "x"), EXCEL_E_BAD_RANGE) << range;
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, nullptr, ExRConst_dataString, "x"), EXCEL_E_BAD_RANGE);
    // The range is well formed, but it covers 16384 columns by 1048576 rows, over 17 thousand
    // million cells. It therefore gets an error of its own, not the one for a bad reference.
    EXPECT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "A1:XFD1048576", ER_CR_ATTR_BGCOLOR, 0xFF0000),
              EXCEL_E_RANGE_TOO_LARGE);
    // The limits are inclusive: the very last cell of a sheet can be written.
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, "XFD1048576", ExRConst_dataString, "corner"), 0);
}

TEST_F(Host, TextIsNeverAFormulaAndDataStopsAtTheRange)
{
    std::string text;
    double number;
    // Text with a leading equals sign stays text. A formula is made only by asking for one through
    // the attribute, as for B1 below, so names and values from a measured file cannot turn into
    // formulas.
    ASSERT_EQ(ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "=1+1"), 0);
    EXPECT_EQ(read("A1", &text, &number), 2);
    EXPECT_EQ(text, "=1+1");
    ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "B1", ER_CR_ATTR_FORMULA, "=1+1"), 0);
    EXPECT_EQ(read("B1", &text, &number), 3);
    EXPECT_EQ(text, "=1+1");
    // A single value given for a range goes to its first cell and does not fill the rest: C1 holds
    // it and C2 stays empty.
    ASSERT_EQ(ExcelRpt_SetCellValue(sheet, "C1:D4", ExRConst_dataString, "first cell"), 0);
    EXPECT_EQ(read("C1", &text, &number), 2);
    EXPECT_EQ(read("C2", &text, &number), 0);

    const double values[] = {1, 2, 3, 4, 5};
    // Five values meet a range of three rows: A2, A3 and A4 take 1, 2 and 3, and the last two
    // values are dropped without an error, leaving A5 empty.
    ASSERT_EQ(ExcelRpt_WriteData(sheet, "A2:A4", ExRConst_dataDouble, 5, 1, values), 0);
    EXPECT_EQ(read("A4", &text, &number), 1);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(read("A5", &text, &number), 0);
    const char *labels[] = {"x", "y"};
    // The other way round, two labels for seven rows fill F2 and F3 and leave the rest of the
    // range empty.
    ASSERT_EQ(ExcelRpt_WriteData(sheet, "F2:F8", ExRConst_dataString, 2, 1, labels), 0);
    EXPECT_EQ(read("F3", &text, &number), 2);
    EXPECT_EQ(text, "y");
    EXPECT_EQ(read("F4", &text, &number), 0);
}

TEST_F(Host, ErrorTextsAreCutToTheBuffer)
{
    char small[10];
    // The filling leaves no zero byte in the buffer, so the length of 9 below can come only from a
    // terminator that the call wrote into the tenth byte.
    memset(small, 'z', sizeof small);
    EXPECT_EQ(CA_GetAutomationErrorString(EXCEL_E_NAME_TAKEN, small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 9u);
    char text[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(-12345, text, sizeof text);
    // An unknown code is shown as its 32 bits in hexadecimal: 12345 is 3039, and its negative in
    // two's complement is FFFFCFC7.
    EXPECT_NE(std::string(text).find("FFFFCFC7"), std::string::npos);
    // A buffer of no bytes cannot hold even the terminator, so the call must report failure
    // instead of writing.
    EXPECT_LT(CA_GetAutomationErrorString(EXCEL_E_FAIL, text, 0), 0);
}

TEST_F(Host, OnlyTheDrivingThreadMayCall)
{
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    int fromOther = 0;
    // The other thread only stores the status, and the check waits for the join, so that
    // `fromOther` is not read while it is being written. The same call is then made from the first
    // thread and succeeds, which shows that the thread alone made the difference.
    std::thread other([&] { fromOther = ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "x"); });
    other.join();
    EXPECT_EQ(fromOther, EXCEL_E_WRONG_THREAD);
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "x"), 0);
}

TEST_F(Host, AQuitApplicationRefusesItsHandles)
{
    ASSERT_EQ(ExcelRpt_ApplicationQuit(app), 0);
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "x"), EXCEL_E_SERVER_GONE);
    int other;
    EXPECT_EQ(ExcelRpt_WorkbookNew(app, &other), EXCEL_E_SERVER_GONE);
    // A handle of the wrong kind is told apart from one whose application has gone: the sheet's
    // handle is refused as a handle, even though the quit has ended the sheet as well.
    EXPECT_EQ(ExcelRpt_WorkbookNew(sheet, &other), EXCEL_E_HANDLE);
}

TEST_F(Host, ChartHandlesOfAClosedWorkbookAreRefused)
{
    /* Closing a workbook drops its sheets from the model, so that a session
       of many imports keeps none of them: a sheet or chart handle must fail
       cleanly, whether a save or a quit closed the workbook. */
    ScratchDir dir;
    int chart = 0;
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(sheet, 1, 1, 10, 10, &chart), 0);
    char message[ERROR_TEXT_SIZE];
    ASSERT_EQ(ExcelHost_SaveWorkbook(book, dir.path("closed.xlsx").c_str(), SAVE_CLOSE, nullptr, message), 0);
    ExcelHostStats stats;
    ExcelHost_GetStats(&stats);
    // Makes sure that the save has really closed the workbook; without this, the refusals below
    // could have another cause.
    EXPECT_EQ(stats.workbooksOpen, 0);
    EXPECT_EQ(ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY,
                                             ER_CH_ATTR_MAJOR_TICK_MARK, ExRConst_TickMarkNone),
              EXCEL_E_SERVER_GONE);
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "x"), EXCEL_E_SERVER_GONE);

    // The application outlives the workbook closed by the save, so a second workbook can be opened
    // in it. Its chart then covers the other way of closing, the quit.
    int other = 0, otherSheet = 0, otherChart = 0;
    ASSERT_EQ(ExcelRpt_WorkbookNew(app, &other), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(other, 1, &otherSheet), 0);
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(otherSheet, 1, 1, 10, 10, &otherChart), 0);
    ASSERT_EQ(ExcelRpt_ApplicationQuit(app), 0);
    EXPECT_EQ(ExcelRpt_ChartWizard(otherChart, otherSheet, "A1:B2", ExRConst_GalleryLine, 10, ExRConst_Columns, 1,
                                   0, 0, "t", nullptr, nullptr, nullptr),
              EXCEL_E_SERVER_GONE);
}

/* A chart's source of several areas, and the fills of its bars: what the
   host refuses before the writer ever sees it. */
TEST_F(Host, ChartAreasAndBarFillsAreChecked)
{
    int chart = 0;
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(sheet, 1, 1, 100, 100, &chart), 0);
    workbook_host::Chart *c = nullptr;
    char err[ERROR_TEXT_SIZE];
    ASSERT_EQ(workbook_host::chartOfHandle(chart, &c, err), 0) << err;
    // Series come from the chart's source, so before the first ChartWizard call even series 0 is
    // out of range.
    EXPECT_EQ(workbook_host::setSeriesFill(*c, 0, -1, 0xFF0000, err), -1)
        << "a chart not yet configured has no series";
    // The areas of one source must match along the direction of plotting. By columns, A3:A9 goes
    // with Q3:Q9 but not with Q4:Q9, which lacks a row; with plotBy 1, A1:D1 goes with A5:D5 but
    // not with the shorter A5:C5. A comma with nothing after it is a bad range too.
    struct {
        const char *range;
        int plotBy, status;
    } sources[] = {{"A3:A9,Q3:Q9", ExRConst_Columns, 0},
                   {"A3:A9,C3:D9,F3:F9", ExRConst_Columns, 0},
                   {"A3:A9,Q4:Q9", ExRConst_Columns, EXCEL_E_BAD_RANGE},
                   {"A3:A9,", ExRConst_Columns, EXCEL_E_BAD_RANGE},
                   {"A1:D1,A5:D5", 1, 0},
                   {"A1:D1,A5:C5", 1, EXCEL_E_BAD_RANGE}};
    for (const auto &source : sources)
        EXPECT_EQ(ExcelRpt_ChartWizard(chart, sheet, source.range, ExRConst_GalleryColumn, 1, source.plotBy, 1, 0,
                                       0, nullptr, nullptr, nullptr, nullptr),
                  source.status)
            << source.range;
    // The range is one accepted above, so the refusal can come only from 99, which is no chart
    // type.
    EXPECT_EQ(ExcelRpt_ChartWizard(chart, sheet, "A3:A9,Q3:Q9", 99, 1, ExRConst_Columns, 1, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr),
              EXCEL_E_INVALIDARG);
    // Configures the chart once more, because the cases below depend on its having exactly this
    // source: A3:A9 gives the categories, and columns C and D the series.
    ASSERT_EQ(ExcelRpt_ChartWizard(chart, sheet, "A3:A9,C3:D9", ExRConst_GalleryColumn, 1, ExRConst_Columns, 1, 0,
                                   0, nullptr, nullptr, nullptr, nullptr),
              0);
    /* Two series (C and D) of seven points; series and points 0-based,
       point -1 the whole series. */
    struct {
        int series, point;
        // Chooses the call under test: true sets the fill of the bars, false the line. Both take
        // the same series, point and colour.
        bool fill;
        int value, status;
    } fills[] = {{0, -1, true, 0xA9D08E, 0}, {1, 6, false, 0, 0},        {2, -1, true, 0, -1},
                 {-1, -1, true, 0, -1},      {0, 7, true, 0, -1},        {0, -2, true, 0, -1},
                 {0, 0, true, -1, -1},       {0, 0, true, 0x1000000, -1}};
    // The cases sit on the edges: series 1 and point 6 are the last valid ones, series 2 and point
    // 7 the first refused. Colours end at 0xFFFFFF, so 0x1000000 fails, as does -1.
    for (const auto &f : fills)
        EXPECT_EQ(f.fill ? workbook_host::setSeriesFill(*c, f.series, f.point, f.value, err)
                         : workbook_host::setSeriesLine(*c, f.series, f.point, f.value, err),
                  f.status)
            << f.series << "/" << f.point;
    /* The size of the category labels: the reader's (0), or the format's
       1 to 400 points. */
    struct {
        // NAN is among the sizes because every ordered comparison with it is false: a check that
        // only asked whether the size is below 1 or above 400 would let it through.
        double points;
        int status;
    } sizes[] = {{0, 0}, {8.5, 0}, {1, 0}, {400, 0}, {0.5, -1}, {400.5, -1}, {-1, -1}, {NAN, -1}};
    for (const auto &s : sizes)
        EXPECT_EQ(workbook_host::setCategoryLabelSize(*c, s.points, err), s.status) << s.points;
    // The handle is valid but belongs to a sheet. The typed call reports -1 and leaves the text
    // that the general error code has, so both ways into the host tell the user the same.
    EXPECT_EQ(workbook_host::chartOfHandle(sheet, &c, err), -1) << "a sheet is no chart";
    EXPECT_EQ(std::string(err), automationText(EXCEL_E_HANDLE));
}

/* Where a range starts, in points, as the writer lays the columns out:
   64 pixels (48 points) a default column, 7 a digit and 5 of padding. */
TEST_F(Host, ARangesLeftEdgeCountsTheColumnsBeforeIt)
{
    EXPECT_EQ(workbook_host::columnLeft(model(sheet), 0), 0);
    // Two default columns of 48 points lie to the left of column 2, which is C.
    EXPECT_EQ(workbook_host::columnLeft(model(sheet), 2), 96);
    ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "B1", ER_CR_ATTR_COLUMN_WIDTH, 20.0), 0);
    // Column A keeps its 64 pixels and column B now has 20 * 7 + 5 = 145, which makes 209 pixels.
    // At 0.75 points a pixel, C starts at 156.75.
    EXPECT_EQ(workbook_host::columnLeft(model(sheet), 2), (64 + 20 * 7 + 5) * 0.75);
}

TEST_F(Host, LinksRefuseWhatTheyCannotReach)
{
    std::string text;
    double number;
    /* clang-format off */
    struct {
        const char *target;
        // Both count from 0, so 16384 is one past the last column, XFD, which is 16383.
        int targetRow, targetColumn;
        const char *reason; /* "" for one of the link's own */
    } cases[] = {
        {"Sheet9", 0, 0, "The workbook has no worksheet of that name to link to."},
        {"sheet2", 0, 0, "The workbook has no worksheet of that name to link to."}, /* byte for byte */
        {"Sheet2", -1, 0, "The cell range is not a valid A1 reference."},
        {"Sheet2", 0, 16384, "The cell range is not a valid A1 reference."},
        {nullptr, 0, 0, ""},
    };
    /* clang-format on */
    workbook_host::Workbook *b = nullptr;
    workbook_host::Sheet &s = model(sheet, &b);
    char err[ERROR_TEXT_SIZE];
    for (const auto &c : cases) {
        // Cleared before each case, so that a message left by the case before cannot pass for this
        // one's.
        err[0] = '\0';
        EXPECT_EQ(workbook_host::setCellLink(*b, s, 0, 0, "to it", c.target, c.targetRow, c.targetColumn, err), -1)
            << c.target;
        if (*c.reason) {
            EXPECT_STREQ(err, c.reason);
        } else {
            EXPECT_NE(err[0], '\0');
        }
        // A refused link leaves nothing behind, not even its text, in the cell it was meant for.
        EXPECT_EQ(read("A1", &text, &number), 0) << c.target;
    }
    // The same cell now takes a link to C3 of Sheet2, row 2 and column 2 from 0. It reads as a
    // kind of its own, 4, with the text shown in the cell and not the target.
    ASSERT_EQ(workbook_host::setCellLink(*b, s, 0, 0, "to Sheet2", "Sheet2", 2, 2, err), 0) << err;
    EXPECT_EQ(read("A1", &text, &number), 4);
    EXPECT_EQ(text, "to Sheet2");
    EXPECT_EQ(read("B1", &text, &number), 0);
}

TEST_F(Host, AttributesOutOfRangeAreRefused)
{
    workbook_host::Workbook *b = nullptr;
    workbook_host::Sheet &s = model(sheet, &b);
    // The order is first row, first column, last row, last column, all from 0, so four zeros are
    // the single cell A1.
    workbook_host::CellRange a1{0, 0, 0, 0};
    char err[ERROR_TEXT_SIZE];
    EXPECT_EQ(workbook_host::setTabColour(s, 0x1000000, err), -1);
    EXPECT_EQ(workbook_host::setTabColour(s, -2, err), -1);
    EXPECT_EQ(workbook_host::freezePanes(s, -1, 0, err), -1);
    EXPECT_EQ(workbook_host::freezePanes(s, 0, 16384, err), -1);
    // A number format may have 255 characters; one more zero makes 256, which is refused along
    // with an empty and a null format. The longer string is kept in a variable so that the pointer
    // taken from it stays valid through the loop.
    std::string longest(255, '0'), tooLongText = longest + "0";
    const char *tooLong = tooLongText.c_str();
    for (const char *format : {"", tooLong, (const char *)nullptr})
        EXPECT_EQ(workbook_host::setNumberFormat(*b, s, a1, format, err), -1);
    EXPECT_EQ(workbook_host::setNumberFormat(*b, s, a1, longest.c_str(), err), 0) << err;
}

/* What a sheet shows besides its cells, the links and the document
   properties, read back from the saved file by openpyxl. */
TEST_F(Host, ViewLinksAndPropertiesReachTheFile)
{
    ScratchDir dir;
    // Taken before the save and again after it, so that the creation time in the file can be
    // checked against a span instead of an exact second.
    time_t before = time(nullptr);
    int second = 0, third = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 2, &second), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 3, &third), 0);
    workbook_host::Workbook *b = nullptr;
    workbook_host::Sheet &first = model(sheet, &b);
    char err[ERROR_TEXT_SIZE];
    // A2 links to row 2, column 1 of Sheet2, which is B3. The target is given by the sheet's name
    // at this moment; the rename below must carry the link along. In the file the apostrophe of
    // the new name is doubled inside the quotes.
    ASSERT_EQ(workbook_host::setCellLink(*b, first, 1, 0, "second", "Sheet2", 2, 1, err), 0) << err;
    ASSERT_EQ(workbook_host::setCellLink(*b, first, 2, 0, "third", "Sheet3", 0, 0, err), 0) << err;
    /* The link follows its sheet's new name, quoted as the format wants. */
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(second, ER_WS_ATTR_NAME, "It's R&D 2Aa"), 0);
    ASSERT_EQ(workbook_host::setTabColour(model(second), 0xFF0000, err), 0);
    // Black has to be told from no colour at all: in the file this sheet has FF000000, while the
    // first sheet, which was given none, reads as None.
    ASSERT_EQ(workbook_host::setTabColour(model(third), COLOUR_BLACK, err), 0);
    ASSERT_EQ(workbook_host::freezePanes(model(sheet), 2, 1, err), 0);                /* B3 */
    workbook_host::setAutoFilter(model(sheet), workbook_host::CellRange{1, 0, 3, 2}); /* A2:C4 */
    workbook_host::activateSheet(*b, model(third));
    // The title mixes a tab, which is kept, a bell, which must not reach the file, and two Latin-1
    // letters, which come out as Unicode. The literal is split after \xdf because the e that
    // follows would otherwise be read as part of the escape.
    workbook_host::setDocumentProperties(*b,
                                         "tab\there, bell\x07, Gr\xf6\xdf"
                                         "e.csv",
                                         "what it holds", "the program 1.0");
    std::string path = dir.path("view.xlsx");
    char message[ERROR_TEXT_SIZE];
    ASSERT_EQ(ExcelHost_SaveWorkbook(book, path.c_str(), SAVE_CLOSE, nullptr, message), 0) << message;
    time_t after = time(nullptr);

    /* clang-format off */
    struct {
        // A Python expression over the opened workbook, and the text Python shows for its value;
        // hence the quotes and brackets in the expected strings.
        const char *expression, *expected;
    } facts[] = {
        {"wb.sheetnames", "['Sheet1', \"It's R&D 2Aa\", 'Sheet3']"},
        {"[wb.worksheets[0][c].hyperlink.location for c in ('A2', 'A3')]",
         "[\"'It''s R&D 2Aa'!B3\", \"'Sheet3'!A1\"]"},
        {"[wb.worksheets[0][c].value for c in ('A2', 'A3')]", "['second', 'third']"},
        {"[ws.sheet_properties.tabColor and ws.sheet_properties.tabColor.rgb for ws in wb]",
         "[None, 'FFFF0000', 'FF000000']"},
        {"wb.worksheets[0].freeze_panes", "'B3'"},
        {"wb.worksheets[0].auto_filter.ref", "'A2:C4'"},
        {"wb.active.title", "'Sheet3'"},
        {"[wb.properties.title, wb.properties.subject, wb.properties.creator]",
         "['tab\\there, bell, Größe.csv', 'what it holds', 'the program 1.0']"},
    };
    /* clang-format on */
    for (const auto &f : facts)
        EXPECT_EQ(evalOfXlsx(path, f.expression), f.expected) << f.expression;
    // openpyxl gives the time without a zone. It is marked as UTC before it becomes seconds;
    // otherwise Python would take it as local time and the check would depend on the machine's
    // zone.
    long created = std::stol(evalOfXlsx(
        path, "int(wb.properties.created.replace(tzinfo=__import__('datetime').timezone.utc).timestamp())"));
    EXPECT_GE(created, (long)before);
    EXPECT_LE(created, (long)after);
    workbook_host::Workbook *late = nullptr;
    EXPECT_EQ(workbook_host::workbookOfHandle(book, &late, err), -1);
    EXPECT_EQ(std::string(err), automationText(EXCEL_E_SERVER_GONE));
}

/* Saving a workbook: the name it goes to, what it replaces and how, and
   what is left in the directory when it fails. */
class Save : public ::testing::Test {
protected:
    // The tests name a file both relatively and through dir.path(), and mean the same file. They
    // rely on the scratch directory being the current one.
    ScratchDir dir;
    int app = 0;
    int book = 0;
    void SetUp() override
    {
        resetProgramState();
        ASSERT_EQ(ExcelRpt_ApplicationNew(0, &app), 0);
        newBook(1, 3);
    }
    /* A new workbook of `sheets` sheets with `rows` numbers in column A. */
    void newBook(int sheets, int rows)
    {
        // Replaces the handle in `book`, so what save() writes is the workbook made last.
        ASSERT_EQ(ExcelRpt_WorkbookNew(app, &book), 0);
        std::vector<double> values(rows, 1.5);
        for (int i = 1; i <= sheets; i++) {
            int sheet;
            // A new workbook already has three sheets, so only the fourth and later ones are
            // added. With fewer than three asked for, the others stay in the workbook, empty.
            ASSERT_EQ(i <= 3 ? ExcelRpt_GetWorksheetFromIndex(book, i, &sheet)
                             : ExcelRpt_WorksheetNew(book, -1, &sheet),
                      0);
            // This is the mark that isWorkbook() looks for.
            ASSERT_EQ(ExcelRpt_SetCellValue(sheet, "B1", ExRConst_dataString, "saved"), 0);
            std::string range = "A1:A" + std::to_string(rows);
            ASSERT_EQ(ExcelRpt_WriteData(sheet, range.c_str(), ExRConst_dataDouble, rows, 1, values.data()), 0);
        }
    }
    /* Saves the workbook; "" on success, else the message. */
    std::string save(const std::string &path, int flags, SaveProgressHook progress = nullptr)
    {
        char message[ERROR_TEXT_SIZE] = "";
        int rc = ExcelHost_SaveWorkbook(book, path.c_str(), flags, progress, message);
        return rc == 0 ? "" : message;
    }
    // The file has to open as a workbook and hold the mark in its first sheet; a file that merely
    // exists is not enough. The inner quotes are there because the value comes back as Python
    // shows it.
    bool isWorkbook(const std::string &path) { return cellOfXlsx(path, 0, "B1") == "'saved'"; }
    static mode_t modeOf(const std::string &path)
    {
        struct stat st;
        // Follows symbolic links and keeps the permission bits without the file type. A file that
        // cannot be examined gives 0, which matches no mode expected here.
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(Save, ATakenNameIsNeverReplacedAndNothingIsLeft)
{
    // Four things can hold a name: a file, a link that leads nowhere, a directory and a pipe.
    // Testing for the link's target would call its name free, and opening the pipe to write would
    // wait for a reader.
    writeFile("file.xlsx", "the user's own");
    ASSERT_EQ(symlink("nowhere.xlsx", "dangling.xlsx"), 0);
    mkdir("dir.xlsx", 0755);
    ASSERT_EQ(mkfifo("fifo.xlsx", 0644), 0);
    for (const char *name : {"file.xlsx", "dangling.xlsx", "dir.xlsx", "fifo.xlsx"})
        EXPECT_EQ(save(dir.path(name), 0), "Cannot save the workbook as " + dir.path(name) + ": File exists");
    EXPECT_EQ(readFile("file.xlsx"), "the user's own");
    // The refused save has not gone through the dangling link and created its target.
    EXPECT_FALSE(fileExists("nowhere.xlsx"));
    // Four entries were made and four are there, so no temporary file has stayed behind.
    EXPECT_EQ(listDir(dir.path()).size(), 4u);

    // With this mask a new file gets 0666 less 027, which is 0640: the user's mask decides, not
    // the private mode a temporary file might have. The old mask is put back at once because it
    // belongs to the whole process.
    mode_t mask = umask(027);
    EXPECT_EQ(save(dir.path("new.xlsx"), 0), "");
    umask(mask);
    EXPECT_TRUE(isWorkbook("new.xlsx"));
    EXPECT_EQ(modeOf("new.xlsx"), 0640u);
    EXPECT_EQ(listDir(dir.path()).size(), 5u);
}

// The hook is a plain function that gets only the two counts, so the steps are gathered outside
// the fixture. The list outlives a test and has to be cleared before use.
static std::vector<std::pair<int, int>> saveSteps;
static void recordSaveStep(int written, int sheets)
{
    saveSteps.push_back({written, sheets});
}

TEST_F(Save, EachSheetWrittenIsReportedInOrder)
{
    newBook(5, 3);
    saveSteps.clear();
    writeFile("taken.xlsx", "the user's own");
    EXPECT_NE(save(dir.path("taken.xlsx"), 0, recordSaveStep), "");
    EXPECT_TRUE(saveSteps.empty()) << "nothing is written when the name is taken";
    newBook(5, 3);
    EXPECT_EQ(save(dir.path("five.xlsx"), 0, recordSaveStep), "");
    EXPECT_EQ(saveSteps, (std::vector<std::pair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    EXPECT_TRUE(isWorkbook("five.xlsx"));
}

TEST_F(Save, ReplacingFollowsLinksAndKeepsTheLinks)
{
    writeFile("real.xlsx", "old");
    mkdir("sub", 0755);
    ASSERT_EQ(symlink("sub/middle", "link.xlsx"), 0);
    // A relative link counts from the directory it lies in: ../real.xlsx inside sub is the
    // real.xlsx beside sub. Resolved from the current directory instead, the save would land
    // outside the scratch directory.
    ASSERT_EQ(symlink("../real.xlsx", "sub/middle"), 0);
    EXPECT_EQ(save(dir.path("link.xlsx"), SAVE_REPLACE), "");
    EXPECT_TRUE(isWorkbook("real.xlsx"));
    char target[64] = "";
    // readlink gives the length, 10 for "sub/middle", and adds no terminator. The zeroed buffer
    // and the byte held back supply one.
    EXPECT_EQ(readlink("link.xlsx", target, sizeof target - 1), 10);
    EXPECT_STREQ(target, "sub/middle");

    ASSERT_EQ(symlink("created.xlsx", "dangling.xlsx"), 0);
    EXPECT_EQ(save(dir.path("dangling.xlsx"), SAVE_REPLACE), "");
    EXPECT_TRUE(isWorkbook("created.xlsx"));
    struct stat st;
    // lstat looks at the link itself where stat would follow it: the save has created the target
    // and left the link a link.
    ASSERT_EQ(lstat("dangling.xlsx", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    ASSERT_EQ(symlink("loop2", "loop1"), 0);
    ASSERT_EQ(symlink("loop1", "loop2"), 0);
    EXPECT_EQ(save(dir.path("loop1"), SAVE_REPLACE),
              "Cannot save the workbook as " + dir.path("loop1") + ": Too many levels of symbolic links");
    mkdir("folder.xlsx", 0755);
    EXPECT_EQ(save(dir.path("folder.xlsx"), SAVE_REPLACE),
              "Cannot save the workbook as " + dir.path("folder.xlsx") + ": Is a directory");
    // The eight are real, sub, link, created, dangling, the two loops and folder. Neither the
    // saves nor the two failures have added anything else.
    EXPECT_EQ(listDir(dir.path()).size(), 8u);
}

TEST_F(Save, AReplacedFileKeepsItsModeAndOwner)
{
    writeFile("private.xlsx", "old");
    // A mode stricter than a new file would usually get, so that a replacement that took the
    // default mode would be noticed.
    chmod("private.xlsx", 0600);
    EXPECT_EQ(save(dir.path("private.xlsx"), SAVE_REPLACE), "");
    EXPECT_TRUE(isWorkbook("private.xlsx"));
    EXPECT_EQ(modeOf("private.xlsx"), 0600u);

    /* A read-only file of the user's own: the mode is given only after
       the writing, which would otherwise be refused (root would not see). */
    chmod(dir.path().c_str(), 0777);
    writeFile("readonly.xlsx", "old");
    chmod("readonly.xlsx", 0440);
    // Root can hand the file to another user, which gives the owner check at the end an owner
    // other than root to find.
    if (geteuid() == 0) {
        ASSERT_EQ(chown("readonly.xlsx", 65534, 65534), 0);
    }
    // The work is passed on as a function that returns a number, so the message is reduced to 0
    // for success and 1 for failure.
    EXPECT_EQ(withoutPrivileges([&] { return save(dir.path("readonly.xlsx"), SAVE_REPLACE) == "" ? 0 : 1; }), 0);
    EXPECT_TRUE(isWorkbook("readonly.xlsx"));
    EXPECT_EQ(modeOf("readonly.xlsx"), 0440u);
    // The mode has been checked by now for any user; only the check of the owner, which needs the
    // chown above, is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    struct stat st;
    ASSERT_EQ(stat("readonly.xlsx", &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(Save, ATargetNameOfFullLengthSaves)
{
    // 250 letters and ".xlsx" make 255 bytes, the usual limit for one name. A temporary name made
    // by adding to the target's would be too long, so both a new save and a replacing one are
    // tried.
    std::string name = std::string(250, 'n') + ".xlsx";
    EXPECT_EQ(save(dir.path(name), 0), "");
    EXPECT_EQ(save(dir.path(name), SAVE_REPLACE), "");
    EXPECT_TRUE(isWorkbook(name));
    EXPECT_EQ(listDir(dir.path()).size(), 1u);
}

TEST_F(Save, AFailedWriteNamesTheTargetAndTheSystemsReason)
{
    EXPECT_EQ(save("/nonexistent-kovan-dir/x.xlsx", 0),
              "Cannot save the workbook as /nonexistent-kovan-dir/x.xlsx: No such file or directory");
    /* Forty sheets make a file well above the limit. */
    newBook(40, 300);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The size limit is set in a child process, as it would otherwise hold for the rest of the
    // test program. The child also saves and closes only its own copy of the workbook, so the
    // parent can still save it below.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {32 * 1024, 32 * 1024};
        // Going over the limit raises a signal that ends the process by default. Ignored, it lets
        // the write fail with the error whose text is "File too large", which is what the save has
        // to report.
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = save(dir.path("big.xlsx"), SAVE_CLOSE);
        // _exit runs no destructors and no exit handlers, so the child does not tear down the
        // fixture or the scratch directory that the parent still uses.
        _exit(write(fds[1], message.data(), message.size()) == (ssize_t)message.size() ? 0 : 1);
    }
    // The parent has to close its writing end, or the read would wait for ever if the child ended
    // without writing.
    close(fds[1]);
    char message[ERROR_TEXT_SIZE] = "";
    ssize_t n = read(fds[0], message, sizeof message - 1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(message), "Cannot save the workbook as " + dir.path("big.xlsx") + ": File too large");
    // The partly written file is gone, and nothing took the target's name.
    EXPECT_TRUE(listDir(dir.path()).empty());
    // The same workbook saves without the limit, so it was the limit that failed the first
    // attempt.
    EXPECT_EQ(save(dir.path("big.xlsx"), SAVE_CLOSE), "");
    EXPECT_TRUE(isWorkbook("big.xlsx"));
}
