/*
 * Sheet presentation: base names, the suffix search and its limit, refused
 * names, and a frame that fails part way.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "sheet/sheet.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

// Checks how a result sheet gets its name and its frame, working on the workbook host in memory.
// Each test starts from a new workbook whose first sheet is importState.sheet. For nameSheetTab(),
// addSheetNamed() takes names beforehand and the test name goes into importState.record; nameOf(),
// cell() and importState.error then show the outcome. resetProgramState() has to come first in
// SetUp(), since it clears the fields that the calls after it fill.
class SheetNaming : public ::testing::Test {
protected:
    int app = 0;
    void SetUp() override
    {
        resetProgramState();
        ASSERT_EQ(ExcelRpt_ApplicationNew(-1, &app), 0);
        ASSERT_EQ(ExcelRpt_WorkbookNew(app, &importState.workbook), 0);
        ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 1, &importState.sheet), 0);
    }
    std::string nameOf(int sheet)
    {
        char name[64];
        ExcelHost_SheetName(sheet, name, sizeof name);
        return name;
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // the failure recorded.
    void addSheetNamed(const std::string &name)
    {
        int s;
        ASSERT_EQ(ExcelRpt_WorksheetNew(importState.workbook, -1, &s), 0);
        ASSERT_EQ(ExcelRpt_SetWorksheetAttribute(s, ER_WS_ATTR_NAME, name.c_str()), 0) << name;
        // Only the handle is given up. The sheet stays in the workbook and its name stays taken,
        // which the tests rely on.
        CA_DiscardObjHandle(s);
    }
    std::string cell(const char *ref)
    {
        char text[256];
        double number;
        ExcelHost_ReadCell(importState.sheet, ref, text, sizeof text, &number);
        return text;
    }
};

// The first 12 bytes go by count, not by content: "123456789012X" gives "X". A name of 12 bytes or
// fewer stays whole, and an empty one becomes "Test". A colon or slash turns into one blank, so
// "Fax: Caller" ends up with two.
TEST_F(SheetNaming, BaseNames)
{
    struct {
        const char *testName, *base;
    } cases[] = {
        {"G.168(2007) 2Aa - Convergence w/NLP", "2Aa - Convergence w NLP"},
        {"G.168(2007) Fax: Caller Side w/NLP", "Fax  Caller Side w NLP"},
        {"G.168(2007) 2Bb - Convergence & Steady State w/o NLP", "2Bb - Convergence & Steady Sta"},
        {"G.168(2007) ", "G.168(2007) "},
        {"a:b/c", "a b c"},
        {"", "Test"},
        {"123456789012X", "X"},
        /* The 30-byte cut leaves out a character it would split. */
        {"G.168(2007) aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"G.168(2007) aaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE2\x82\xAC", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"G.168(2007) aaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9"},
        {"G.168(2007) aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE9xyz", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xE9"},
    };
    // After the prefix, 29 letters and a two-byte character make 31 bytes, so the character goes
    // and 29 bytes remain; 28 letters and the same character make exactly 30 and stay. The lone
    // byte \xE9 begins no complete UTF-8 sequence, so it counts as one character and is kept as
    // byte 30.
    for (const auto &c : cases) {
        char base[SHEET_NAME_SIZE];
        sheetBaseName(c.testName, base, sizeof base);
        EXPECT_STREQ(base, c.base) << c.testName;
    }
}

// The bare name and the suffixes 01 to 98 fill 99 of the 100 places. The first call therefore
// still gets 99, and the second finds nothing left.
TEST_F(SheetNaming, TheHundredthRunOfATestFailsWithTheLimitText)
{
    const std::string base = "2Aa - Convergence";
    addSheetNamed(base);
    char suffixed[64];
    for (int n = 1; n <= 98; n++) {
        snprintf(suffixed, sizeof suffixed, "%s-%02d", base.c_str(), n);
        addSheetNamed(suffixed);
    }
    CopyText(importState.record.testName, FIELD_SIZE, ("G.168(2007) " + base).c_str(), -1);
    EXPECT_EQ(nameSheetTab(&importState), 0);
    EXPECT_EQ(nameOf(importState.sheet), base + "-99");
    EXPECT_EQ(cell("G1"), base + "-99");

    // The workbook's second sheet still has its default name, so the checks below can tell that a
    // failed search changes neither the tab nor G1.
    int next;
    ASSERT_EQ(ExcelRpt_GetWorksheetFromIndex(importState.workbook, 2, &next), 0);
    importState.sheet = next;
    EXPECT_EQ(nameSheetTab(&importState), -1);
    EXPECT_STREQ(importState.error, "ERROR! Maximum(100) sheets for test G.168(2007) 2Aa - Convergence in use.");
    EXPECT_EQ(nameOf(importState.sheet), "Sheet2");
    EXPECT_EQ(cell("G1"), "");
    EXPECT_EQ(importState.probeSheet, 0);
}

// The search takes the lowest free suffix instead of counting on from the highest: with the bare
// name and 02 in use, it picks 01.
TEST_F(SheetNaming, AFreedSuffixIsTakenAgain)
{
    addSheetNamed("3C - Talk");
    addSheetNamed("3C - Talk-02");
    CopyText(importState.record.testName, FIELD_SIZE, "G.168(2007) 3C - Talk", -1);
    EXPECT_EQ(nameSheetTab(&importState), 0);
    EXPECT_EQ(nameOf(importState.sheet), "3C - Talk-01");
}

TEST_F(SheetNaming, ANameTakenInOtherLetterCaseOrEncodingIsRefused)
{
    /* The lookup is byte for byte and finds neither; the host then refuses
       the rename, since the file would hold the same name twice. */
    struct {
        const char *existing, *testName;
    } cases[] = {
        {"2AA - CONVERGENCE", "G.168(2007) 2Aa - Convergence"},
        {"2Aa - Caf\xC3\xA9", "G.168(2007) 2Aa - Caf\xE9"},
        {"2Aa - CAF\xC3\x89", "G.168(2007) 2Aa - caf\xC3\xA9"},
    };
    // The expected text is fetched by error code, so the test holds whatever the wording is.
    char expected[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(EXCEL_E_NAME_TAKEN, expected, sizeof expected);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.testName);
        // Each pair needs a new workbook: the names of the second and third pairs differ only in
        // case and encoding, so adding the third beside the second would itself be refused.
        SetUp();
        addSheetNamed(c.existing);
        CopyText(importState.record.testName, FIELD_SIZE, c.testName, -1);
        EXPECT_EQ(nameSheetTab(&importState), -1);
        EXPECT_STREQ(importState.error, expected);
        EXPECT_EQ(nameOf(importState.sheet), "Sheet1");
        EXPECT_EQ(importState.probeSheet, 0);
    }
}

TEST_F(SheetNaming, TheCutForTheSuffixNeverSplitsACharacter)
{
    /* 29 bytes lose three to the suffix: the cut at 26 falls inside the
       two-byte letter, which is left out whole. */
    const std::string base = "aaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9"
                             "bb";
    // At 29 bytes the name passes the 30-byte limit uncut, and being taken it forces a suffix. The
    // result is 25 letters and three bytes of suffix, 28 in all.
    addSheetNamed(base);
    CopyText(importState.record.testName, FIELD_SIZE, ("G.168(2007) " + base).c_str(), -1);
    EXPECT_EQ(nameSheetTab(&importState), 0);
    EXPECT_EQ(nameOf(importState.sheet), "aaaaaaaaaaaaaaaaaaaaaaaaa-01");
}

// A failure in the middle must come back as the host's own code, with the matching text in
// importState.error.
TEST_F(SheetNaming, AFrameFailingPartWayKeepsWhatWasWritten)
{
    importState.layout = 2;
    /* Widths C, F, G, H, the three parameter-block steps up to its labels
       pass; the fill of the parameter labels fails. */
    ExcelHost_FailAfterCalls(6);
    EXPECT_EQ(formatResultSheet(&importState), EXCEL_E_FAIL);
    char expected[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(EXCEL_E_FAIL, expected, sizeof expected);
    EXPECT_STREQ(importState.error, expected);
    EXPECT_EQ(cell("H2"), "");
    EXPECT_EQ(cell("F2"), "");
    // A count of -1 ends the forced failure. The second call works on the same half-made sheet and
    // completes it, so a retry needs no new one.
    ExcelHost_FailAfterCalls(-1);
    EXPECT_GE(formatResultSheet(&importState), 0);
    EXPECT_EQ(cell("H2"), "L Rin");
    EXPECT_EQ(cell("F8"), "Duration(sec)");
    /* Excel's form exactly, wrapped for LibreOffice's. */
    EXPECT_EQ(cell("G10").rfind(
                  "=IFERROR(SUBSTITUTE(LEFT(CELL(\"filename\"),FIND(\"]\",CELL(\"filename\"))-1),\"[\",\"\"),", 0),
              0u)
        << cell("G10");
}

/* A run page's header: the verdict word bold in its ink, then its words,
   each "&" of them doubled so that none starts a code, and a long text cut
   at a whole character within the format's 255 bytes. */
TEST(VerdictHeader, TheWordBoldInItsInkThenTheWords)
{
    struct {
        int verdict;
        std::string words, header;
    } cases[] = {
        {VERDICT_FAIL, "2 of 5 samples fail", "&L&12&B&KC00000FAIL&B&K000000: 2 of 5 samples fail"},
        {VERDICT_PASS, "worst 2.10 dB below the limit",
         "&L&12&B&K0B5D24PASS&B&K000000: worst 2.10 dB below the limit"},
        {VERDICT_NORQ, "none of the 2 samples has a requirement",
         "&L&12&B&K000000NoRq&B&K000000: none of the 2 samples has a requirement"},
        {VERDICT_NO_LIMIT, "R&D: Error! Bb2 spec not found",
         "&L&12&B&K000000No limit&B&K000000: R&&D: Error! Bb2 spec not found"},
        {VERDICT_PASS, "", "&L&12&B&K0B5D24PASS&B&K000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(verdictHeader(c.verdict, c.words.c_str()), c.header);
    std::string head = "&L&12&B&K000000No limit&B&K000000: ";
    for (const char *unit : {"&", "\xc3\xa9", "x"}) {
        std::string words;
        while (words.size() < 300)
            words += unit;
        std::string header = verdictHeader(VERDICT_NO_LIMIT, words.c_str());
        SCOPED_TRACE(unit);
        EXPECT_LE(header.size(), 255u);
        EXPECT_GE(header.size(), 254u - strlen(unit));
        EXPECT_EQ(header.compare(0, head.size(), head), 0);
        std::string tail = header.substr(head.size());
        /* Whole units only: "&&" pairs, two-byte characters. */
        EXPECT_EQ(tail.size() % (strlen(unit) == 1 && unit[0] == '&' ? 2 : strlen(unit)), 0u);
    }
}
