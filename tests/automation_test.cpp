/*
 * The workbook host and the instance lifecycle: starting, reusing and
 * replacing the instance, the shut-down's outcomes, the handle rules, the
 * sheet naming rules, ranges, and what cells keep.
 */
#include "automation/automation.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

static ExcelHostStats stats()
{
    ExcelHostStats s;
    ExcelHost_GetStats(&s);
    return s;
}

static std::string automationText(int code)
{
    char text[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(code, text, sizeof text);
    return text;
}

class Instance : public ::testing::Test {
protected:
    void SetUp() override { resetProgramState(); }
};

TEST_F(Instance, FirstImportStartsAVisibleInstanceWithANewWorkbook)
{
    EXPECT_GE(StartExcel(), 0);
    EXPECT_GT(excelApp, 0);
    EXPECT_GT(workbookHandle, 0);
    EXPECT_EQ(excelStarted, 1);
    int visible = 0;
    EXPECT_EQ(ExcelRpt_GetApplicationAttribute(excelApp, ER_AP_ATTR_VISIBLE, &visible), 0);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(stats().applicationsStarted, 1);
}

TEST_F(Instance, LaterImportsReuseAVisibleInstance)
{
    ASSERT_GE(StartExcel(), 0);
    int app = excelApp;
    releaseHandles();
    ASSERT_GE(StartExcel(), 0);
    EXPECT_EQ(excelApp, app);
    EXPECT_EQ(stats().applicationsStarted, 1);
    EXPECT_EQ(stats().workbooksOpen, 2);
}

TEST_F(Instance, AHiddenInstanceIsQuitAndReplaced)
{
    ASSERT_GE(StartExcel(), 0);
    releaseHandles();
    ExcelHost_SetFaults(EXCEL_FAULT_HIDDEN);
    ASSERT_GE(StartExcel(), 0);
    ExcelHostStats s = stats();
    EXPECT_EQ(s.applicationsStarted, 2);
    EXPECT_EQ(s.quitRequests, 1);
    EXPECT_EQ(s.applicationsRunning, 1);
    EXPECT_EQ(excelStarted, 1);
}

TEST_F(Instance, AFailedVisibilityReadFailsTheImportAndForgetsTheInstance)
{
    ASSERT_GE(StartExcel(), 0);
    releaseHandles();
    ExcelHost_SetFaults(EXCEL_FAULT_VISIBILITY_READ);
    EXPECT_EQ(StartExcel(), EXCEL_E_SERVER_GONE);
    EXPECT_EQ(std::string(errorText), automationText(EXCEL_E_SERVER_GONE));
    EXPECT_EQ(excelApp, 0);
    EXPECT_EQ(excelStarted, 0);
    EXPECT_EQ(workbookHandle, 0);
    ExcelHost_SetFaults(0);
    EXPECT_GE(StartExcel(), 0);
    EXPECT_EQ(stats().applicationsStarted, 2);
}

TEST_F(Instance, NoApplicationLeavesNothingAndTheNextImportTriesAgain)
{
    ExcelHost_SetFaults(EXCEL_FAULT_NO_SERVER);
    EXPECT_EQ(StartExcel(), EXCEL_E_NO_SERVER);
    EXPECT_EQ(std::string(errorText), automationText(EXCEL_E_NO_SERVER));
    EXPECT_EQ(excelApp, 0);
    EXPECT_EQ(excelStarted, 0);
    ExcelHost_SetFaults(0);
    EXPECT_GE(StartExcel(), 0);
    EXPECT_EQ(excelStarted, 1);
}

TEST_F(Instance, AFailedWorkbookKeepsTheInstance)
{
    ASSERT_GE(StartExcel(), 0);
    releaseHandles();
    ExcelHost_FailAfterCalls(1); /* the visibility read passes, the workbook fails */
    EXPECT_EQ(StartExcel(), EXCEL_E_FAIL);
    EXPECT_GT(excelApp, 0);
    EXPECT_EQ(excelStarted, 1);
    EXPECT_EQ(workbookHandle, 0);
    EXPECT_EQ(std::string(errorText), automationText(EXCEL_E_FAIL));
}

TEST_F(Instance, ReleaseDropsEveryPerImportHandleAndKeepsTheObjects)
{
    ASSERT_GE(StartExcel(), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(workbookHandle, 1, &sheetHandle), 0);
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(sheetHandle, 1, 1, 10, 10, &chartHandle), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(workbookHandle, 2, &probeSheetHandle), 0);
    EXPECT_EQ(stats().handlesHeld, 5);
    releaseHandles();
    EXPECT_EQ(chartHandle + sheetHandle + probeSheetHandle + workbookHandle, 0);
    EXPECT_EQ(stats().handlesHeld, 1);
    EXPECT_EQ(stats().workbooksOpen, 1);
    releaseHandles();
    EXPECT_EQ(stats().handlesHeld, 1);
}

struct ShutdownCase {
    const char *name;
    bool start;
    int faults;
    int answer;
    int dialogs; /* expected confirm dialogs */
    int quits;   /* expected quit requests */
    int running; /* instances still running */
};

TEST_F(Instance, ShutdownOutcomes)
{
    const ShutdownCase cases[] = {
        {"never started", false, 0, 1, 0, 0, 0},
        {"visible, yes", true, 0, 1, 1, 1, 0},
        {"visible, no", true, 0, 0, 1, 0, 1},
        {"hidden", true, EXCEL_FAULT_HIDDEN, 1, 0, 1, 0},
        {"visibility unreadable, last seen visible", true, EXCEL_FAULT_VISIBILITY_READ, 0, 1, 0, 1},
    };
    for (const ShutdownCase &c : cases) {
        SCOPED_TRACE(c.name);
        resetProgramState();
        if (c.start) {
            ASSERT_GE(StartExcel(), 0);
            excelVisible = 1;
        }
        ExcelHost_SetFaults(c.faults);
        UiScriptConfirmAnswer(c.answer);
        shutdownExcel();
        ExcelHostStats s = stats();
        EXPECT_EQ(UiConfirmCount(), c.dialogs);
        EXPECT_EQ(s.quitRequests, c.quits);
        EXPECT_EQ(s.applicationsRunning, c.running);
        EXPECT_EQ(excelApp, 0);
        EXPECT_EQ(s.handlesHeld, 0);
    }
}

class Host : public ::testing::Test {
protected:
    int app = 0, book = 0, sheet = 0;
    void SetUp() override
    {
        resetProgramState();
        ASSERT_EQ(ExcelRpt_ApplicationNew(-1, &app), 0);
        ASSERT_EQ(ExcelRpt_WorkbookNew(app, &book), 0);
        ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 1, &sheet), 0);
    }
    std::string name(int s)
    {
        char text[64];
        ExcelHost_SheetName(s, text, sizeof text);
        return text;
    }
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
    EXPECT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 4, &s), EXCEL_E_NO_SHEET);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 0, &s), EXCEL_E_NO_SHEET);
    ASSERT_EQ(ExcelRpt_WorksheetNew(book, -1, &s), 0);
    EXPECT_EQ(name(s), "Sheet4");
    int fourth = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 4, &fourth), 0);
    EXPECT_EQ(name(fourth), "Sheet4");
}

TEST_F(Host, LookupByNameIsByteForByte)
{
    int s = -1;
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "sheet1", &s), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Sheet1", &s), 0);
    EXPECT_GT(s, 0);
    EXPECT_EQ(CA_DiscardObjHandle(s), 0);
    EXPECT_EQ(CA_DiscardObjHandle(s), EXCEL_E_HANDLE);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Sheet1", &s), 0);
    EXPECT_GT(s, 0);
}

static std::string u8e(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "\xC3\xA9";
    return text;
}

static std::string latin(int count)
{
    return std::string(count, '\xE9');
}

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
            EXPECT_EQ(name(sheet), c.name);
        }
        if (c.result < 0) {
            EXPECT_FALSE(automationText(c.result).empty());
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
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(second, ER_WS_ATTR_NAME, "Caf\xE9"), 0);
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(third, ER_WS_ATTR_NAME, "\xCE\xA3\xCE\x91\xCE\xA3"), 0);
    const char *clashes[] = {
        "Caf\xC3\xA9",              /* the same in UTF-8 */
        "CAF\xC3\x89",              /* capital E acute, UTF-8 */
        "CAF\xC9",                  /* and Latin-1 */
        "\xCF\x83\xCE\xB1\xCF\x82", /* small sigmas, the last one final */
    };
    for (const char *clash : clashes)
        EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, clash), EXCEL_E_NAME_TAKEN) << clash;
    EXPECT_EQ(name(sheet), "Sheet1");
    EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, "Cafe"), 0);
    /* The lookup by name stays byte for byte. */
    int found = -1;
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Caf\xC3\xA9", &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ExcelRpt_GetWorksheetFromName(book, "Caf\xE9", &found), 0);
    EXPECT_GT(found, 0);
}

TEST_F(Host, MalformedRangesFailWithoutHarm)
{
    const char *bad[] = {"",         "A",   "1",        "A0",    "a1",  "A1:",  "A1:B", "XFE1",
                         "A1048577", "A1 ", "A1:B2:C3", "AAAA1", "A01", "$A$1", "A-1"};
    for (const char *range : bad)
        EXPECT_EQ(ExcelRpt_SetCellValue(sheet, range, ExRConst_dataString, "x"), EXCEL_E_BAD_RANGE) << range;
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, nullptr, ExRConst_dataString, "x"), EXCEL_E_BAD_RANGE);
    EXPECT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "A1:XFD1048576", ER_CR_ATTR_BGCOLOR, 0xFF0000),
              EXCEL_E_RANGE_TOO_LARGE);
    EXPECT_EQ(ExcelRpt_SetCellValue(sheet, "XFD1048576", ExRConst_dataString, "corner"), 0);
}

TEST_F(Host, TextIsNeverAFormulaAndDataStopsAtTheRange)
{
    std::string text;
    double number;
    ASSERT_EQ(ExcelRpt_SetCellValue(sheet, "A1", ExRConst_dataString, "=1+1"), 0);
    EXPECT_EQ(read("A1", &text, &number), 2);
    EXPECT_EQ(text, "=1+1");
    ASSERT_EQ(ExcelRpt_SetCellRangeAttribute(sheet, "B1", ER_CR_ATTR_FORMULA, "=1+1"), 0);
    EXPECT_EQ(read("B1", &text, &number), 3);
    EXPECT_EQ(text, "=1+1");
    ASSERT_EQ(ExcelRpt_SetCellValue(sheet, "C1:D4", ExRConst_dataString, "first cell"), 0);
    EXPECT_EQ(read("C1", &text, &number), 2);
    EXPECT_EQ(read("C2", &text, &number), 0);

    const double values[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ExcelRpt_WriteData(sheet, "A2:A4", ExRConst_dataDouble, 5, 1, values), 0);
    EXPECT_EQ(read("A4", &text, &number), 1);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(read("A5", &text, &number), 0);
    const char *labels[] = {"x", "y"};
    ASSERT_EQ(ExcelRpt_WriteData(sheet, "F2:F8", ExRConst_dataString, 2, 1, labels), 0);
    EXPECT_EQ(read("F3", &text, &number), 2);
    EXPECT_EQ(text, "y");
    EXPECT_EQ(read("F4", &text, &number), 0);
}

TEST_F(Host, ErrorTextsAreCutToTheBuffer)
{
    char small[10];
    memset(small, 'z', sizeof small);
    EXPECT_EQ(CA_GetAutomationErrorString(EXCEL_E_NAME_TAKEN, small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 9u);
    char text[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(-12345, text, sizeof text);
    EXPECT_NE(std::string(text).find("FFFFCFC7"), std::string::npos);
    EXPECT_LT(CA_GetAutomationErrorString(EXCEL_E_FAIL, text, 0), 0);
}

TEST_F(Host, OnlyTheDrivingThreadMayCall)
{
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    int fromOther = 0;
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
    EXPECT_EQ(ExcelRpt_WorkbookNew(sheet, &other), EXCEL_E_HANDLE);
}

TEST_F(Host, ChartHandlesOfAClosedWorkbookAreRefused)
{
    /* Closing a workbook empties its sheets' charts: a chart handle must fail
       before it indexes them, whether a save or a quit closed the workbook. */
    ScratchDir dir;
    int chart = 0;
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(sheet, 1, 1, 10, 10, &chart), 0);
    char message[ERROR_TEXT_SIZE];
    ASSERT_EQ(ExcelHost_SaveWorkbook(book, dir.path("closed.xlsx").c_str(), SAVE_CLOSE, message, sizeof message),
              0);
    EXPECT_EQ(ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY,
                                             ER_CH_ATTR_MAJOR_TICK_MARK, ExRConst_TickMarkNone),
              EXCEL_E_SERVER_GONE);

    int other = 0, otherSheet = 0, otherChart = 0;
    ASSERT_EQ(ExcelRpt_WorkbookNew(app, &other), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(other, 1, &otherSheet), 0);
    ASSERT_EQ(ExcelRpt_ChartAddtoWorksheet(otherSheet, 1, 1, 10, 10, &otherChart), 0);
    ASSERT_EQ(ExcelRpt_ApplicationQuit(app), 0);
    EXPECT_EQ(ExcelRpt_ChartWizard(otherChart, otherSheet, "A1:B2", ExRConst_GalleryLine, 10, ExRConst_Columns, 1,
                                   0, 0, "t", nullptr, nullptr, nullptr),
              EXCEL_E_SERVER_GONE);
}

TEST_F(Host, LinksRefuseWhatTheyCannotReach)
{
    std::string text;
    double number;
    /* clang-format off */
    struct {
        const char *cell, *target, *targetCell;
        int result;
    } cases[] = {
        {"A1", "Sheet9", "A1", EXCEL_E_NO_TARGET},
        {"A1", "sheet2", "A1", EXCEL_E_NO_TARGET}, /* names are matched byte for byte */
        {"A1", "Sheet2", "A0", EXCEL_E_BAD_RANGE},
        {"a1", "Sheet2", "A1", EXCEL_E_BAD_RANGE},
        {"A1", nullptr, "A1", EXCEL_E_INVALIDARG},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        EXPECT_EQ(ExcelRpt_SetCellLink(sheet, c.cell, "to it", c.target, c.targetCell), c.result) << c.target;
        EXPECT_EQ(read("A1", &text, &number), 0) << c.target;
    }
    EXPECT_FALSE(automationText(EXCEL_E_NO_TARGET).empty());
    ASSERT_EQ(ExcelRpt_SetCellLink(sheet, "A1:B4", "to Sheet2", "Sheet2", "C3"), 0);
    EXPECT_EQ(read("A1", &text, &number), 4);
    EXPECT_EQ(text, "to Sheet2");
    EXPECT_EQ(read("B1", &text, &number), 0);
}

TEST_F(Host, AttributesOutOfRangeAreRefused)
{
    char name[8];
    EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_TAB_COLOR, 0x1000000), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_TAB_COLOR, -2), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, 0xFF0000), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_GetWorksheetAttribute(sheet, ER_WS_ATTR_TAB_COLOR, name, sizeof name), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_GetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name, 0), EXCEL_E_INVALIDARG);
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, "A long sheet name"), 0);
    EXPECT_EQ(ExcelRpt_GetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name, sizeof name), 0);
    EXPECT_STREQ(name, "A long ");
    EXPECT_EQ(ExcelRpt_SetWorkbookAttribute(book, 99, "x"), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_SetWorkbookAttribute(book, ER_WB_ATTR_TITLE, nullptr), EXCEL_E_INVALIDARG);
    EXPECT_EQ(ExcelRpt_SetWorkbookAttribute(sheet, ER_WB_ATTR_TITLE, "x"), EXCEL_E_HANDLE);
    EXPECT_EQ(ExcelRpt_FreezePanes(sheet, "B"), EXCEL_E_BAD_RANGE);
    EXPECT_EQ(ExcelRpt_SetAutoFilter(sheet, "A1:"), EXCEL_E_BAD_RANGE);
    EXPECT_EQ(ExcelRpt_ActivateWorksheet(book), EXCEL_E_HANDLE);
}

/* What a sheet shows besides its cells, the links and the document
   properties, read back from the saved file by openpyxl. */
TEST_F(Host, ViewLinksAndPropertiesReachTheFile)
{
    ScratchDir dir;
    time_t before = time(nullptr);
    int second = 0, third = 0;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 2, &second), 0);
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(book, 3, &third), 0);
    ASSERT_EQ(ExcelRpt_SetCellLink(sheet, "A2", "second", "Sheet2", "B3"), 0);
    ASSERT_EQ(ExcelRpt_SetCellLink(sheet, "A3", "third", "Sheet3", "A1"), 0);
    /* The link follows its sheet's new name, quoted as the format wants. */
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(second, ER_WS_ATTR_NAME, "It's R&D 2Aa"), 0);
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(second, ER_WS_ATTR_TAB_COLOR, 0xFF0000), 0);
    ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(third, ER_WS_ATTR_TAB_COLOR, COLOUR_BLACK), 0);
    ASSERT_EQ(ExcelRpt_FreezePanes(sheet, "B3"), 0);
    ASSERT_EQ(ExcelRpt_SetAutoFilter(sheet, "A4:C2"), 0);
    ASSERT_EQ(ExcelRpt_ActivateWorksheet(third), 0);
    ASSERT_EQ(ExcelRpt_SetWorkbookAttribute(book, ER_WB_ATTR_TITLE,
                                            "tab\there, bell\x07, Gr\xf6\xdf"
                                            "e.csv"),
              0);
    ASSERT_EQ(ExcelRpt_SetWorkbookAttribute(book, ER_WB_ATTR_SUBJECT, "what it holds"), 0);
    ASSERT_EQ(ExcelRpt_SetWorkbookAttribute(book, ER_WB_ATTR_AUTHOR, "the program 1.0"), 0);
    std::string path = dir.path("view.xlsx");
    char message[ERROR_TEXT_SIZE];
    ASSERT_EQ(ExcelHost_SaveWorkbook(book, path.c_str(), SAVE_CLOSE, message, sizeof message), 0) << message;
    time_t after = time(nullptr);

    /* clang-format off */
    struct {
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
    long created = std::stol(evalOfXlsx(
        path, "int(wb.properties.created.replace(tzinfo=__import__('datetime').timezone.utc).timestamp())"));
    EXPECT_GE(created, (long)before);
    EXPECT_LE(created, (long)after);
    EXPECT_EQ(ExcelRpt_ActivateWorksheet(sheet), EXCEL_E_SERVER_GONE);
    EXPECT_EQ(ExcelRpt_SetWorkbookAttribute(book, ER_WB_ATTR_TITLE, "late"), EXCEL_E_SERVER_GONE);
}
