/*
 * The test-run record: how the comma count, the layout and what the line
 * really holds decide the rows, the fields and the times; and what the
 * import keeps of each run for its reports, and the words and escaping of
 * the JUnit and JSON reports.
 */
#include "cli/cli.h"
#include "g168/g168.h"
#include "import/import.h"
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "status/status.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

// Feeds handmade record lines, result files and run facts to the import and compares the outcome
// with exact rows, times and texts. The record tests parse single lines into the shared
// importState, while the facts tests write a run.csv, pass it through acceptResultFile and then
// importSelectedFile, and look at importState.runs and the saved workbook. The report tests copy
// those runs with keepImportFacts, or fill RunFacts by hand, and check the wording and the JUnit
// and JSON output. Because importState is shared, resetProgramState has to come before the path
// and settings of each import. The chart tests at the end need no state.
static const std::vector<std::string> plainFields = {"01/02/2011", "10:00:00", "G.168(2007) 2Aa - x", "Span", "1"};
// Adds a sixth field, the destination. Layouts 1 and 2 are both tested with it, so what separates
// their lines is the block of conditions that layout 2 carries.
static const std::vector<std::string> destFields = {"01/02/2011", "10:00:00", "G.168(2007) 2Aa - x",
                                                    "Span",       "1",        "ECAN"};
// Layout 3 puts two more fields, the jitter buffer and the packet size, between the channels and
// the destination, so the destination is the eighth field here and not the sixth.
static const std::vector<std::string> jitterFields = {
    "01/02/2011", "10:00:00", "G.168(2007) 2Aa - x", "Span", "1", "60", "20", "ECAN"};
// The six values that layouts 2 and 3 carry, in the order lRin, lSgen, freq, hybridModel,
// hybridLevel, hybridDelay. Layouts 0 and 1 get an empty list in their place.
static const std::vector<std::string> conditions = {"-20", "-40", "1004", "1", "-6.9", "5"};

// One line to parse and what must come out of it. lastRow is one more than the samples read, since
// the rows run one past the last level.
struct RecordCase {
    const char *name;
    int layout;
    std::string line;
    int lastRow;
    int samplesShown; /* lastRow - 1, checked against the generated values */
    const char *duration;
};

TEST(Record, RowsFollowTheCommasTheLayoutAndTheSamplesRead)
{
    // The sample counts sit on both sides of each boundary. Layout 1 reads 699 samples as 693 but
    // keeps all of 700, layouts 2 and 3 stop at 693, and layout 0 stops at 751. The duration is
    // the interval times lastRow, except that lastRow 694 counts as 693: 701 rows at 0.1 give
    // 70.1, while 694 give 69.3. A trailing comma adds no sample, and text that is no number ends
    // the samples at that point.
    const RecordCase cases[] = {
        {"layout 1, 693 samples", 1, recordLine(destFields, "0.1", {}, 693), 694, 693, "69.3"},
        {"layout 1, 699 samples is short", 1, recordLine(destFields, "0.1", {}, 699), 694, 693, "69.3"},
        {"layout 1, 700 samples is long", 1, recordLine(destFields, "0.1", {}, 700), 701, 700, "70.1"},
        {"layout 1, 751 samples", 1, recordLine(destFields, "0.1", {}, 751), 752, 751, "75.2"},
        {"layout 1, 692 and a trailing comma", 1, recordLine(destFields, "0.1", {}, 692, -6, -0.1, true), 693, 692,
         "69.3"},
        {"layout 1, 693 and a trailing comma", 1, recordLine(destFields, "0.1", {}, 693, -6, -0.1, true), 694, 693,
         "69.3"},
        {"layout 1, damaged after 100", 1, recordLine(destFields, "0.1", {}, 100) + ",junk,-1.0", 101, 100,
         "10.1"},
        {"layout 0, 100 samples", 0, recordLine(plainFields, "0.1", {}, 100), 101, 100, "10.1"},
        {"layout 0, trailing comma", 0, recordLine(plainFields, "0.1", {}, 100, -6, -0.1, true), 101, 100, "10.1"},
        {"layout 0, 800 samples", 0, recordLine(plainFields, "0.1", {}, 800), 752, 751, "75.2"},
        {"layout 0, no samples", 0, recordLine(plainFields, "0.1", {}, 0), 1, 0, "0.1"},
        {"layout 0, a bare marker", 0, "G.168", 1, 0, "0.0"},
        {"layout 2, 693 samples", 2, recordLine(destFields, "0.1", conditions, 693), 694, 693, "69.3"},
        {"layout 2, 751 samples", 2, recordLine(destFields, "0.1", conditions, 751), 694, 693, "69.3"},
        {"layout 2, 10 samples", 2, recordLine(destFields, "0.1", conditions, 10), 11, 10, "1.1"},
        {"layout 3, 693 samples", 3, recordLine(jitterFields, "0.05", conditions, 693), 694, 693, "34.6"},
        {"layout 3, 692 samples", 3, recordLine(jitterFields, "0.1", conditions, 692), 693, 692, "69.3"},
        {"interval with sign and exponent", 1, recordLine(destFields, "+1e-1", {}, 10), 11, 10, "1.1"},
        {"interval not a number", 1, recordLine(destFields, "fast", {}, 10), 1, 0, "0.0"},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one importState, so without the reset a short record could pass on
        // levels left by a longer one before it.
        resetProgramState();
        parseTestRunRecord(&importState, c.line.c_str(), c.layout);
        EXPECT_EQ(importState.lastRow, c.lastRow);
        EXPECT_STREQ(importState.record.duration, c.duration);
        // The expected levels start at -6.0 and fall by 0.1 a sample, the same series recordLine
        // is asked for. A sample lost or read twice would therefore shift the values after it.
        for (int i = 0; i < c.samplesShown; i++)
            ASSERT_DOUBLE_EQ(importState.level[i], -6.0 - 0.1 * i) << "sample " << i;
        // This loop runs to lastRow and not to samplesShown, because the extra last row has a time
        // too. The first sample lies at one interval, not at 0: with 0.1 the times are 0.1, 0.2
        // and so on.
        for (int i = 0; i < importState.lastRow; i++)
            ASSERT_DOUBLE_EQ(importState.time[i], importState.record.deltaT * (i + 1)) << "time " << i;
    }
}

TEST(Record, FieldsGoWhereTheirLayoutPutsThem)
{
    resetProgramState();
    // Each field has a value of its own where a mix-up between neighbours would matter. "L-20" is
    // not a number and must still arrive unchanged, which shows that the conditions are kept as
    // text.
    parseTestRunRecord(&importState,
                       recordLine(jitterFields, "0.1", {"L-20", "-40", "1004", "3", "-6.9", "5"}, 3).c_str(), 3);
    const ResultRecord &r = importState.record;
    EXPECT_STREQ(r.date, "01/02/2011");
    EXPECT_STREQ(r.time, "10:00:00");
    EXPECT_STREQ(r.testName, "G.168(2007) 2Aa - x");
    EXPECT_STREQ(r.spanName, "Span");
    EXPECT_STREQ(r.channels, "1");
    EXPECT_STREQ(r.jitterBuffer, "60");
    EXPECT_STREQ(r.packetSize, "20");
    EXPECT_STREQ(r.destination, "ECAN");
    EXPECT_STREQ(r.lRin, "L-20");
    EXPECT_STREQ(r.lSgen, "-40");
    EXPECT_STREQ(r.freq, "1004");
    EXPECT_STREQ(r.hybridModel, "3");
    EXPECT_STREQ(r.hybridLevel, "-6.9");
    EXPECT_STREQ(r.hybridDelay, "5");
    // The interval is the one field here that is turned into a number. It stands after the
    // conditions or before them without changing their places, so it is checked last, once the
    // fields around it are known to be right.
    EXPECT_DOUBLE_EQ(r.deltaT, 0.1);
}

TEST(Record, ARecordNeverShowsWhatItDoesNotHold)
{
    resetProgramState();
    // Fills every field and 693 rows first, so that the short record parsed next has something to
    // leave behind. There is deliberately no reset between the two calls: parsing itself has to
    // clear the old record.
    parseTestRunRecord(&importState, recordLine(destFields, "0.1", conditions, 693).c_str(), 2);
    parseTestRunRecord(&importState, "05/05/2011,11:00:00,G.168(2007) 3C - y", 2);
    // A reference into importState, not a copy, so the checks after the third parse below see the
    // new record through the same name.
    const ResultRecord &r = importState.record;
    EXPECT_STREQ(r.testName, "G.168(2007) 3C - y");
    EXPECT_STREQ(r.spanName, "");
    EXPECT_STREQ(r.destination, "");
    EXPECT_STREQ(r.lRin, "");
    EXPECT_STREQ(r.hybridDelay, "");
    // With no interval in the line the step is 0 and no sample is read, which leaves lastRow at 1,
    // its value for a record without samples.
    EXPECT_EQ(r.deltaT, 0.0);
    EXPECT_EQ(importState.lastRow, 1);

    // A field holds 59 characters, so 80 are cut to 59. The span name after it must still be "s":
    // the cut shortens the stored copy only and does not move the start of the next field.
    std::string longName(80, 'N');
    parseTestRunRecord(&importState, recordLine({"d", "t", longName, "s", "c", "e"}, "0.1", {}, 2).c_str(), 1);
    EXPECT_EQ(std::string(r.testName), std::string(59, 'N'));
    EXPECT_STREQ(r.spanName, "s");
}

TEST(Record, AFieldCutToItsSizeKeepsWholeCharacters)
{
    resetProgramState();
    const std::string n58(58, 'N');
    // Each field is longer than 59 bytes, with the cut in a different place. 58 N and a two-byte
    // character make 60 bytes, and cutting at 59 would leave half of it, so 58 remain. 57 S and a
    // three-byte character lose all three bytes. \xE9 followed by x is no UTF-8 sequence and
    // counts as one character, so it stays as byte 59. After 59 C the cut falls exactly between
    // two characters.
    std::string line = recordLine({"d", "t", n58 + "\xC3\xA9", std::string(57, 'S') + "\xE2\x82\xAC",
                                   n58 + "\xE9" + "x", std::string(59, 'C') + "\xC3\xA9"},
                                  "0.1", {}, 2);
    parseTestRunRecord(&importState, line.c_str(), 1);
    const ResultRecord &r = importState.record;
    EXPECT_EQ(std::string(r.testName), n58);
    EXPECT_EQ(std::string(r.spanName), std::string(57, 'S'));
    EXPECT_EQ(std::string(r.channels), n58 + "\xE9");
    EXPECT_EQ(std::string(r.destination), std::string(59, 'C'));
    // The interval follows all four overlong fields, so reading 0.1 here proves that none of the
    // cuts upset the position in the line.
    EXPECT_DOUBLE_EQ(r.deltaT, 0.1);
}

TEST(Record, ALineIsCutAt4999Characters)
{
    ScratchDir dir;
    resetProgramState();
    // Starts from a record without samples and appends them by hand, eight characters each, until
    // the line is longer than the reader accepts.
    std::string line = recordLine(plainFields, "0.1", {}, 0);
    while (line.size() < 6000)
        line += ",-60.000";
    writeFile("long.csv", line + "\n");
    int h = CVI_OpenFile("long.csv", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    static char lineBuffer[LINE_SIZE];
    // Asserted and not just expected, because the parse and the comma count below both rely on the
    // buffer holding exactly the first 4999 characters.
    ASSERT_EQ(ReadLine(h, lineBuffer, LINE_SIZE - 1), 4999);
    CVI_CloseFile(h);
    parseTestRunRecord(&importState, lineBuffer, 0);
    // Counts the commas in the part that was read. Five of them belong to the fields and the
    // interval, and each further one opens a sample, so the samples are commas - 5 and lastRow,
    // one more, is commas - 4. At eight characters a sample there are fewer than 625, so layout
    // 0's limit of 751 does not come into play.
    int commas = 0;
    for (int i = 0; i < 4999; i++)
        commas += line[i] == ',';
    EXPECT_EQ(importState.lastRow, commas - 4);
}

TEST(Record, NumbersIgnoreTheUsersLocale)
{
    // German numbers use a decimal comma. A conversion that followed the locale would stop at the
    // point and read 0.1 as 0 and -7.25 as -7. The assertion fails on a machine where this locale
    // is not installed.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    resetProgramState();
    parseTestRunRecord(&importState, "d,t,G.168 x,s,c,e,0.1,-6.5,-7.25", 1);
    // The locale belongs to the whole process, so it goes back to "C" straight after the parse.
    // Later tests format numbers with snprintf, and a decimal comma there would split one level
    // into two fields.
    setlocale(LC_ALL, "C");
    EXPECT_DOUBLE_EQ(importState.record.deltaT, 0.1);
    EXPECT_DOUBLE_EQ(importState.level[1], -7.25);
    EXPECT_EQ(importState.lastRow, 3);
    // Two samples give lastRow 3, and 3 times 0.1 is the 0.3 shown. The text has a point because
    // the duration was written while the German locale was still set.
    EXPECT_STREQ(importState.record.duration, "0.3");
}

/* A layout-1 record line with the given levels. */
static std::string levelsLine(const std::string &testName, const std::vector<double> &levels)
{
    // The line ends with the interval, and each level brings its own comma in front. An empty list
    // therefore gives a run without samples and no trailing comma.
    std::string line = "01/02/2011,10:00:00," + testName + ",Span,1,ECAN,0.1";
    char number[32];
    for (double level : levels) {
        // One decimal is written, so a level given with more would be rounded and the margins
        // expected from it would no longer match.
        snprintf(number, sizeof number, ",%.1f", level);
        line += number;
    }
    return line;
}

/* Imports text as run.csv beside g168spec.ini through the command line's
   path into the import. Returns the import's result. */
static int importText(const ScratchDir &dir, const std::string &text, int apply)
{
    resetProgramState();
    // Each section is a flat limit: two points, at 0 and 100 s, with the same level. PARAMS counts
    // the four items that follow. Test 2Aa finds its limit under [Aa2] and 2Ab under [Ab2], where
    // a level of 0 stands for no requirement. There is no [Bb2], so that 2Bb has no limit.
    writeFile(dir.path("g168spec.ini"), "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n"
                                        "[A8]\nPARAMS: = 4\nT0 = 0\nL0 = -5\nT1 = 100\nL1 = -5\n"
                                        "[A9]\nPARAMS: = 4\nT0 = 0\nL0 = -40\nT1 = 100\nL1 = -40\n"
                                        "[Ab2]\nPARAMS: = 4\nT0 = 0\nL0 = 0\nT1 = 100\nL1 = 0\n");
    // Two lines come before the records: a title and the header. The header is the one for layout
    // 1, which has to agree with the lines levelsLine writes.
    writeFile(dir.path("run.csv"), std::string("Kovan results\n") + headerLayout1 + "\n" + text);
    CopyText(importState.path, PATH_SIZE, dir.path("run.csv").c_str(), -1);
    // Names the workbook outright, so a second import into the same folder saves to run.xlsx
    // again. The callers open that name and would miss a numbered one such as run (2).xlsx.
    importState.settings.outputPath = dir.path("run.xlsx");
    // Gives -2 for a file that is refused before the import, to keep it apart from the -1 with
    // which an import itself can end.
    if (acceptResultFile(&importState) != 0)
        return -2;
    importState.settings.apply = apply;
    return importSelectedFile(&importState);
}

/* Seven runs of every kind: a general test that fails, the band of test 8,
   a noise test, a test without a parameter-file section, an unknown test, a
   test whose limit is 0 (NoRq), and a run without samples. */
static std::string mixedRuns(void)
{
    // The levels are chosen around the limits. Against -20, the level -20 fails like -19 does, so
    // 2Aa has two FAIL. In the band of test 8, from -2 to 2, the level -2 on the edge still passes
    // and only 2.5 fails. The last run repeats the first one's name to force a numbered sheet
    // name.
    return levelsLine("G.168(2007) 2Aa - general", {-25, -20, -19, -30}) + "\n" +
           levelsLine("G.168(2007) 8  - band", {0, 2.5, -2}) + "\n" +
           levelsLine("G.168(2007) Noise-Pt. 1", {-40, -41.5}) + "\n" +
           levelsLine("G.168(2007) 2Bb - no section", {-30, -30}) + "\n" +
           levelsLine("G.168(2007) unknown", {-30}) + "\n" + levelsLine("G.168(2007) 2Ab - zero", {-30, 5}) +
           "\n" + levelsLine("G.168(2007) 2Aa - general", {}) + "\n";
}

/* The spreadsheet application holds no workbook once an import has ended,
   whether the save closed it, the runs were only judged, or no name was
   left to save under: a window's session of many imports keeps none. */
TEST(Facts, NoWorkbookStaysOpenAfterAnImport)
{
    // The third case is the one where the import fails after the runs are written, when a workbook
    // is open and cannot be saved. No parameter file is written in any case, and the first two
    // still return 0: missing limits do not fail an import.
    struct {
        const char *name;
        int noWorkbook;
        bool namesTaken; /* run.xlsx, run (2).xlsx ... run (1000).xlsx all there */
        int result;
    } cases[] = {{"saved", 0, false, 0}, {"judged only", 1, false, 0}, {"no free name", 0, true, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        resetProgramState();
        writeFile(dir.path("run.csv"), std::string("Kovan results\n") + headerLayout1 + "\n" +
                                           levelsLine("G.168(2007) 2Aa - general", {-25, -20}) + "\n");
        // Takes every name the save would try, run.xlsx and then run (2).xlsx up to run
        // (1000).xlsx. Empty files are enough, since a name counts as taken once a file has it. No
        // outputPath is set, so that the import has to look for a free name by itself.
        for (int n = 1; c.namesTaken && n <= 1000; n++)
            writeFile(dir.path(n == 1 ? "run.xlsx" : "run (" + std::to_string(n) + ").xlsx"), "");
        CopyText(importState.path, PATH_SIZE, dir.path("run.csv").c_str(), -1);
        importState.settings.noWorkbook = c.noWorkbook;
        ASSERT_EQ(acceptResultFile(&importState), 0);
        EXPECT_EQ(importSelectedFile(&importState), c.result);
        ExcelHostStats stats;
        ExcelHost_GetStats(&stats);
        EXPECT_EQ(stats.workbooksOpen, 0);
        // Handles are counted apart from workbooks, so a sheet or range that was not released
        // shows up here even when the workbook itself is closed.
        EXPECT_EQ(stats.handlesHeld, 1) << "the application's alone";
    }
}

/* The facts of each run come from the same judgement as its column E: the
   sheet's name, the test, the source of the limit, the counts, the first
   FAIL and the worst margin, one entry per run in the order of the file. */
TEST(Facts, OneEntryPerRunFromTheVerdictsOfItsSheet)
{
    ScratchDir dir;
    std::string text = mixedRuns();
    ASSERT_EQ(importText(dir, text, 1), 0) << importState.error;

    /* clang-format off */
    struct {
        // The rows stand in the order of mixedRuns. Times are those of the samples at 0.1 s steps:
        // in the first run -20 at 0.2 s is the first FAIL and -19 at 0.3 s the worst, 1.0 above
        // -20. In the noise run -41.5 lies 0.5 inside the band from -42 to -38, so its margin is
        // -0.5. firstFail is 0 where nothing failed.
        const char *sheet;
        int testIndex, samples, source, verdict, pass, fail, noRq;
        double firstFail, worst, worstAt; /* worst NAN: no margin */
    } expected[] = {
        {"2Aa - general", 0, 4, LIMIT_PARAMETER_FILE, VERDICT_FAIL, 2, 2, 0, 0.2, 1.0, 0.3},
        {"8  - band", 15, 3, LIMIT_PARAMETER_FILE, VERDICT_FAIL, 2, 1, 0, 0.2, 0.5, 0.2},
        {"Noise-Pt. 1", 16, 2, LIMIT_PARAMETER_FILE, VERDICT_PASS, 2, 0, 0, 0, -0.5, 0.2},
        {"2Bb - no section", 3, 2, LIMIT_NONE, VERDICT_NO_LIMIT, 0, 0, 0, 0, NAN, 0},
        {"unknown", -1, 1, LIMIT_NONE, VERDICT_NO_LIMIT, 0, 0, 0, 0, NAN, 0},
        {"2Ab - zero", 1, 2, LIMIT_PARAMETER_FILE, VERDICT_NORQ, 0, 0, 2, 0, NAN, 0},
        {"2Aa - general-01", 0, 0, LIMIT_NONE, VERDICT_NO_LIMIT, 0, 0, 0, 0, NAN, 0},
    };
    /* clang-format on */
    ASSERT_EQ(importState.runs.size(), sizeof expected / sizeof expected[0]);
    // Builds the list the way Python prints it, such as ['2Aa - general', '8  - band'], because
    // evalOfXlsx returns the value as Python text. Cell G1 of each sheet must hold the same name
    // as the facts, in the same order.
    std::string names = "[";
    for (const auto &e : expected)
        names += std::string(names.size() > 1 ? ", " : "") + "'" + e.sheet + "'";
    EXPECT_EQ(evalOfXlsx(dir.path("run.xlsx"), "[ws['G1'].value for ws in wb]"), names + "]");
    for (size_t i = 0; i < importState.runs.size(); i++) {
        const RunFacts &run = importState.runs[i];
        const auto &e = expected[i];
        SCOPED_TRACE(e.sheet);
        EXPECT_STREQ(run.sheetName, e.sheet);
        EXPECT_EQ(run.testIndex, e.testIndex);
        EXPECT_EQ(run.samples, e.samples);
        EXPECT_EQ(run.limitSource, e.source);
        EXPECT_EQ(run.verdict, e.verdict);
        EXPECT_EQ(run.passCount, e.pass);
        EXPECT_EQ(run.failCount, e.fail);
        EXPECT_EQ(run.noRqCount, e.noRq);
        EXPECT_DOUBLE_EQ(run.firstFailTime, e.firstFail);
        // A margin exists only where a sample was measured against a limit. The comparison also
        // catches a margin reported for a run that should have none.
        EXPECT_EQ(run.hasMargin, !std::isnan(e.worst));
        if (run.hasMargin) {
            EXPECT_DOUBLE_EQ(run.worstMargin, e.worst);
            EXPECT_DOUBLE_EQ(run.worstMarginTime, e.worstAt);
        }
    }
    // The record keeps the whole test name with its G.168 prefix, while the sheet's name drops it.
    // The two spaces after the 8 survive in both.
    EXPECT_STREQ(importState.runs[1].record.testName, "G.168(2007) 8  - band");
    char totals[128];
    runTotals(importState.runs, totals, sizeof totals);
    // The totals count runs by their verdict, not samples: 1 + 2 + 1 + 3 make the 7 runs, although
    // the first run alone has two failing samples.
    EXPECT_STREQ(totals, "7 runs: 1 PASS, 2 FAIL, 1 NoRq, 3 no limit");

    /* Apply off: every run without a limit, its test still identified. */
    ASSERT_EQ(importText(dir, text, 0), 0) << importState.error;
    ASSERT_EQ(importState.runs.size(), 7u);
    for (const RunFacts &run : importState.runs) {
        EXPECT_EQ(run.verdict, VERDICT_NO_LIMIT) << run.sheetName;
        EXPECT_EQ(run.limitSource, LIMIT_NONE) << run.sheetName;
        EXPECT_EQ(run.failCount + run.passCount + run.noRqCount, 0) << run.sheetName;
    }
    // The noise test is recognised even when no limit is looked up, so the test index does not
    // depend on the apply setting.
    EXPECT_EQ(importState.runs[2].testIndex, 16);
    runTotals(importState.runs, totals, sizeof totals);
    EXPECT_STREQ(totals, "7 runs: 0 PASS, 0 FAIL, 0 NoRq, 7 no limit");

    /* The next import starts a list of its own. */
    ASSERT_EQ(importText(dir, levelsLine("G.168(2007) 2Aa - general", {-25}) + "\n", 1), 0);
    runTotals(importState.runs, totals, sizeof totals);
    EXPECT_STREQ(totals, "1 run: 1 PASS, 0 FAIL, 0 NoRq, 0 no limit");
    // A file without any record is not an error: the import returns 0 with an empty list, and the
    // totals still give every count as 0.
    ASSERT_EQ(importText(dir, "no records here, only a long enough line of text to pass the size check\n", 1), 0);
    runTotals(importState.runs, totals, sizeof totals);
    EXPECT_STREQ(totals, "0 runs: 0 PASS, 0 FAIL, 0 NoRq, 0 no limit");
}

/* A spreadsheet call that fails anywhere in the import is put into words
   where it fails: whichever call it is, the import ends with that call's
   text in the error slot, keeps the runs written before it and still saves
   the workbook with them. */
TEST(Facts, AFailingSpreadsheetCallIsReportedWhereItFails)
{
    ScratchDir dir;
    std::string text = levelsLine("G.168(2007) 2Aa - general", {-25, -20, -19}) + "\n" +
                       levelsLine("G.168(2007) 8  - band", {0, 2.5, -2}) + "\n" +
                       levelsLine("G.168(2007) Noise-Pt. 1", {-40, -41.5}) + "\n";
    // Asks for the text of the very error code the host will return, so the comparison does not
    // depend on how that code is worded.
    char expected[ERROR_TEXT_SIZE];
    CA_GetAutomationErrorString(EXCEL_E_FAIL, expected, sizeof expected);
    int failedWithinImport = 0;
    // The number of spreadsheet calls let through before one fails. Each round starts the import
    // afresh and moves the failure one call further on, until an import ends with all three runs.
    for (int calls = 0;; calls++) {
        SCOPED_TRACE(calls);
        ASSERT_LT(calls, 5000) << "the import never got through";
        resetProgramState();
        writeFile(dir.path("g168spec.ini"), "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n");
        writeFile(dir.path("run.csv"), std::string("Kovan results\n") + headerLayout1 + "\n" + text);
        // Removes the workbook of the round before. Otherwise the check that run.xlsx exists could
        // be met by an old file.
        unlink(dir.path("run.xlsx").c_str());
        CopyText(importState.path, PATH_SIZE, dir.path("run.csv").c_str(), -1);
        importState.settings.outputPath = dir.path("run.xlsx");
        importState.settings.apply = 1;
        // The Summary adds calls after the last run, so failures can also fall at a time when all
        // three runs are already kept.
        importState.settings.summary = 1;
        ASSERT_EQ(acceptResultFile(&importState), 0);
        ExcelHost_FailAfterCalls(calls);
        int rc = importSelectedFile(&importState);
        // Switches the failure off again at once, before any branch can leave the round, so that
        // it cannot reach the next import.
        ExcelHost_FailAfterCalls(-1);
        if (rc == 0 && importState.runs.size() == 3)
            break;
        if (rc == 0)
            continue; /* a call whose result only changes the look */
        /* A failing start leaves no workbook to save. */
        if (importState.savedWorkbook[0] == '\0')
            continue;
        failedWithinImport++;
        EXPECT_STREQ(importState.error, expected);
        // How many runs are kept depends on where the failure fell: none if it came in the first
        // sheet, all three if it came in the Summary.
        EXPECT_LE(importState.runs.size(), 3u);
        EXPECT_TRUE(EntryExists(dir.path("run.xlsx").c_str()) == 1);
    }
    /* Every run's steps and the Summary's had their turn to fail. */
    EXPECT_GT(failedWithinImport, 30);
}

/* The reports' words for each kind of run, from the facts of a real import:
   a FAIL names its count and worst margin, every other verdict but PASS is
   skipped with its reason. */
TEST(Reports, EachRunSaysWhyItFailedOrWasSkipped)
{
    ScratchDir dir;
    std::string text = mixedRuns();
    // One text per run of mixedRuns, in its order. An empty text stands for PASS, which needs no
    // explanation. The general test is worded against a limit and test 8 against a band.
    const char *expected[] = {
        "2 of 4 samples FAIL; worst 1.00 dB above the limit at 0.3 s",
        "1 of 3 samples FAIL; worst 0.50 dB outside the band at 0.2 s",
        "",
        "no limit: Error! Bb2 spec not found",
        "no limit: Test Spec name not found",
        "NoRq: none of the 2 samples has a requirement",
        "no limit: the run has no samples",
    };
    ASSERT_EQ(importText(dir, text, 1), 0) << importState.error;
    ImportFacts facts;
    keepImportFacts(&importState, &facts, 1);
    EXPECT_EQ(facts.workbook, dir.path("run.xlsx"));
    EXPECT_EQ(facts.applied, 1);
    EXPECT_EQ(facts.error, "");
    ASSERT_EQ(facts.runs.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < facts.runs.size(); i++) {
        const RunFacts &run = facts.runs[i];
        // Puts the words together as a reader of the reports gets them: the failure message alone
        // for FAIL, and the verdict's name, a colon and the reason for the skipped ones.
        std::string said = run.verdict == VERDICT_FAIL ? failureMessage(run)
                           : run.verdict == VERDICT_PASS
                               ? ""
                               : std::string(verdictName(run.verdict)) + ": " + runReason(run);
        EXPECT_EQ(said, expected[i]) << run.sheetName;
    }

    ASSERT_EQ(importText(dir, text, 0), 0) << importState.error;
    keepImportFacts(&importState, &facts, 1);
    for (const RunFacts &run : facts.runs) {
        // This holds for the unknown test and the run without samples too. With limits switched
        // off that reason comes before any other, as nothing further is looked up.
        EXPECT_EQ(run.lookup.outcome, NO_LIMIT_NOT_APPLIED) << run.sheetName;
        EXPECT_EQ(runReason(run), "limits not applied") << run.sheetName;
    }

    /* A failed import keeps its message and the runs it wrote. */
    snprintf(importState.error, ERROR_TEXT_SIZE, "ERROR! something broke\n");
    keepImportFacts(&importState, &facts, 0);
    EXPECT_EQ(facts.error, "ERROR! something broke");
    EXPECT_EQ(facts.runs.size(), 7u);
}

/* Every way a run can end without PASS or FAIL, each from a real import of
   one run: the outcome its limit's lookup kept, and the same reason in the
   JUnit skip, the JSON and the Summary's Reason column; the status line
   about a parameter file that cannot be read, and none otherwise. */
TEST(Reports, EveryReasonIsTheOneRecordedWhereItArose)
{
    static const char *const aa2 = "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n";
    /* clang-format off */
    struct {
        // The outcome tells more than the words do. A section without PARAMS and a missing section
        // both say "Error! Aa2 spec not found" but have different outcomes. A missing parameter
        // file counts only when limits are applied: with apply 0 the reason is "limits not
        // applied" and no status line appears.
        const char *name;
        const char *ini; /* null: no parameter file; "-": one nobody can read */
        const char *test;
        int samples, apply;
        LimitOutcome outcome;
        const char *verdict, *reason, *statusLine; /* reason "": none */
    } cases[] = {
        {"a limit", aa2, "2Aa - x", 3, 1, LIMIT_FOUND, "PASS", "", nullptr},
        {"no requirement", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = 0\nT1 = 100\nL1 = 0\n", "2Aa - x", 3, 1,
         LIMIT_FOUND, "NoRq", "none of the 3 samples has a requirement", nullptr},
        {"not applied", aa2, "2Aa - x", 3, 0, NO_LIMIT_NOT_APPLIED, "no limit", "limits not applied", nullptr},
        {"no samples", aa2, "2Aa - x", 0, 1, NO_LIMIT_NO_SAMPLES, "no limit", "the run has no samples", nullptr},
        {"unknown test", aa2, "what is this", 3, 1, NO_LIMIT_UNKNOWN_TEST, "no limit", "Test Spec name not found",
         nullptr},
        {"file missing", nullptr, "2Aa - x", 3, 1, NO_LIMIT_FILE_MISSING, "no limit", "g168spec.ini file not found",
         "No limits: g168spec.ini not found in "},
        {"file unreadable", "-", "2Aa - x", 3, 1, NO_LIMIT_FILE_UNREADABLE, "no limit",
         "g168spec.ini file error 13 (Permission denied)",
         "No limits: g168spec.ini file error 13 (Permission denied) in "},
        {"file missing, limits not applied", nullptr, "2Aa - x", 3, 0, NO_LIMIT_NOT_APPLIED, "no limit",
         "limits not applied", nullptr},
        {"no section", "[Ab2]\nPARAMS: = 0\n", "2Aa - x", 3, 1, NO_LIMIT_NO_SECTION, "no limit",
         "Error! Aa2 spec not found", nullptr},
        {"no count", "[Aa2]\nT0 = 0\n", "2Aa - x", 3, 1, NO_LIMIT_INCOMPLETE_SECTION, "no limit",
         "Error! Aa2 spec not found", nullptr},
        {"an item missing", "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\n", "2Aa - x", 3, 1,
         NO_LIMIT_INCOMPLETE_SECTION, "no limit", "Error! Aa2, L1 not found", nullptr},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The import below runs without privileges and saves run.xlsx into this folder, so the
        // folder has to be writable for everyone.
        chmod(dir.path().c_str(), 0777);
        if (c.ini)
            writeFile(dir.path("g168spec.ini"), strcmp(c.ini, "-") == 0 ? aa2 : c.ini);
        // Mode 0 takes away all access. For root that would change nothing, which is why the
        // import is run as an ordinary user.
        if (c.ini && strcmp(c.ini, "-") == 0)
            chmod(dir.path("g168spec.ini").c_str(), 0);
        // All levels are -30, well below the limit of -20, so the case with a limit passes and the
        // verdicts in the others come from the lookup alone.
        std::vector<double> levels(c.samples, -30.0);
        writeFile(dir.path("run.csv"), std::string("Kovan results\n") + headerLayout1 + "\n" +
                                           levelsLine(std::string("G.168(2007) ") + c.test, levels) + "\n");
        /* Unprivileged, so that the unreadable file is unreadable; every
           check is made in there and failures are counted. The child works
           from another folder: g168spec.ini is looked for beside run.csv,
           wherever the program was started. */
        int failures = withoutPrivileges([&] {
            if (chdir("/") != 0)
                return 102;
            resetProgramState();
            CopyText(importState.path, PATH_SIZE, dir.path("run.csv").c_str(), -1);
            importState.settings.outputPath = dir.path("run.xlsx");
            if (acceptResultFile(&importState) != 0)
                return 100;
            importState.settings.apply = c.apply;
            importState.settings.summary = 1;
            if (importSelectedFile(&importState) != 0 || importState.runs.size() != 1)
                return 101;
            const RunFacts &run = importState.runs[0];
            int bad = 0;
            bad += run.lookup.outcome != c.outcome;
            bad += std::string(verdictName(run.verdict)) != c.verdict;
            bad += runReason(run) != c.reason;
            // Only a failed lookup records a reason. For NoRq the limit was found, and runReason
            // derives the words from the sample count, so the two are not compared there.
            bad += c.outcome != LIMIT_FOUND && std::string(run.lookup.reason) != c.reason;
            ImportFacts facts;
            keepImportFacts(&importState, &facts, 1);
            ReportContext context;
            context.program = "kovan-report";
            std::string junit = junitReport(context, {facts});
            std::string skipped = std::string("<skipped message=\"") + c.verdict + ": " + c.reason + "\"/>";
            // Compares two truths: the skipped element must be there exactly when a reason is
            // expected. For the PASS case this checks that no skip was written.
            bad += (junit.find(skipped) != std::string::npos) != (c.reason[0] != '\0');
            std::string json = jsonReport(context, {facts});
            // JSON has null for a run without a reason, not an empty string. Outcome and reason
            // are searched as one piece, so they must also stand next to each other and in this
            // order.
            std::string member = std::string("\"limitOutcome\": \"") + limitOutcomeName(c.outcome) +
                                 "\", \"reason\": " + (c.reason[0] ? jsonText(c.reason) : "null");
            bad += json.find(member) == std::string::npos;
            // The Summary has its headings in row 2 and the only run in row 3. The column is found
            // by its heading, so adding or moving columns does not break the check. An empty cell
            // comes back as None.
            std::string summaryReason = evalOfXlsx(
                dir.path("run.xlsx"),
                "(lambda ws: ws.cell(row=3, column=[c.value for c in ws[2]].index('Reason') + 1).value)(wb['Summary'])");
            bad += summaryReason != (c.reason[0] ? "'" + std::string(c.reason) + "'" : "None");
            char box[4096];
            UiReadTextBox(panelHandle, STATUS_BOX, box, sizeof box);
            std::string status = box;
            // The status line has to end with the folder of run.csv, not the folder the child
            // works in. Cases without such a line must not mention limits at all.
            bad += c.statusLine ? status.find(c.statusLine + dir.path()) == std::string::npos
                                : status.find("No limits") != std::string::npos;
            // The parent only learns the number of failed checks, so the child prints the texts
            // itself to show which one was wrong.
            if (bad)
                fprintf(stderr, "%s: outcome %d reason '%s' summary %s\n%s\n%s\n%s\n", c.name, run.lookup.outcome,
                        run.lookup.reason, summaryReason.c_str(), status.c_str(), junit.c_str(), json.c_str());
            return bad;
        });
        EXPECT_EQ(failures, 0);
    }
}

TEST(Reports, FailureMessagesGiveTheMarginAsTheSummaryDoesAndSayAtTheLimit)
{
    /* clang-format off */
    struct {
        // Margins are rounded to two decimals, and one that rounds to 0.00, such as 0.004, is
        // worded as "at the limit". Times lose only their binary noise: 0.30000000000000004
        // becomes 0.3 and 4.0 becomes 4, but 0.004 stays. Indexes 15, 16 and 17 are judged against
        // a band; the others, -1 for an unknown test included, against a limit.
        int testIndex, fail, samples;
        double worst, at;
        const char *message;
    } cases[] = {
        {0, 12, 693, 1.6, 0.3, "12 of 693 samples FAIL; worst 1.60 dB above the limit at 0.3 s"},
        {0, 1, 1, 0.0, 0.1, "1 of 1 samples FAIL; worst at the limit at 0.1 s"},
        {0, 1, 1, 0.004, 0.1, "1 of 1 samples FAIL; worst at the limit at 0.1 s"},
        {0, 3, 751, 1.9000000000000004, 0.30000000000000004, "3 of 751 samples FAIL; worst 1.90 dB above the limit at 0.3 s"},
        {3, 2, 10, 1.05, 4.0, "2 of 10 samples FAIL; worst 1.05 dB above the limit at 4 s"},
        {3, 2, 10, 0.956, 4.0, "2 of 10 samples FAIL; worst 0.96 dB above the limit at 4 s"},
        {-1, 2, 10, 12.34, 75.1, "2 of 10 samples FAIL; worst 12.34 dB above the limit at 75.1 s"},
        {17, 5, 700, 2.25, 0.004, "5 of 700 samples FAIL; worst 2.25 dB outside the band at 0.004 s"},
        {15, 1, 700, 0.05, 69.9, "1 of 700 samples FAIL; worst 0.05 dB outside the band at 69.9 s"},
        {16, 1, 700, 0.0, 69.9, "1 of 700 samples FAIL; worst at the band's edge at 69.9 s"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        RunFacts run = {};
        run.testIndex = c.testIndex;
        run.failCount = c.fail;
        run.samples = c.samples;
        run.hasMargin = 1;
        run.worstMargin = c.worst;
        run.worstMarginTime = c.at;
        run.verdict = VERDICT_FAIL;
        EXPECT_EQ(failureMessage(run), c.message);
    }
}

/* What a run's printed page says after its verdict word: a FAIL its count,
   its first FAIL and its worst margin with its time, a PASS its worst
   margin, the others the Summary's Reason. */
TEST(Reports, VerdictWordsForThePrintedPage)
{
    /* clang-format off */
    struct {
        // A PASS has a margin of 0 or less, and the words turn the sign around: -2.1 is shown as
        // "2.10 dB below the limit" and -0.5 as "0.50 dB inside the band". Unlike the JUnit
        // message, these words write "fail" in small letters and add the time of the first one.
        int verdict, testIndex, fail, hasMargin;
        double first, worst, at;
        const char *words;
    } cases[] = {
        {VERDICT_FAIL, 0, 3, 1, 23.8, 1.05, 0.30000000000000004,
         "3 of 693 samples fail, first at 23.8 s; worst 1.05 dB above the limit at 0.3 s"},
        {VERDICT_FAIL, 0, 2, 1, 23.8, 0.0, 23.8, "2 of 693 samples fail, first at 23.8 s; worst at the limit at 23.8 s"},
        {VERDICT_FAIL, 17, 1, 1, 0.5, 2.6, 0.5, "1 of 693 samples fail, first at 0.5 s; worst 2.60 dB outside the band at 0.5 s"},
        {VERDICT_PASS, 0, 0, 1, 0, -2.1, 1.0, "worst 2.10 dB below the limit"},
        {VERDICT_PASS, 15, 0, 1, 0, -0.5, 1.0, "worst 0.50 dB inside the band"},
        {VERDICT_NORQ, 0, 0, 0, 0, 0, 0, "none of the 693 samples has a requirement"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        RunFacts run = {};
        run.verdict = c.verdict;
        run.testIndex = c.testIndex;
        run.samples = 693;
        run.record.deltaT = 0.1;
        run.failCount = c.fail;
        run.firstFailTime = c.first;
        run.hasMargin = c.hasMargin;
        run.worstMargin = c.worst;
        run.worstMarginTime = c.at;
        EXPECT_EQ(verdictWords(run), c.words);
    }
    // Everything but the verdict and the reason is left at zero, so the words can come from the
    // lookup's own text alone.
    RunFacts none = {};
    none.verdict = VERDICT_NO_LIMIT;
    strcpy(none.lookup.reason, "Error! Bb2 spec not found");
    EXPECT_EQ(verdictWords(none), "Error! Bb2 spec not found");
}

/* The large-workbook question's figures are the README's measurements
   at their two points and on the line between and beyond them. */
TEST(Reports, LargeWorkbookCostIsTheMeasuredOne)
{
    // Two points fix the line: 270 sheets with 1.3 GB and 18 s, and 1000 sheets with 4.4 GB and
    // 150 s. That is 3.1 / 730 GB and 132 / 730 s for each sheet. 200 sheets are 70 below the
    // first point, so 18 - 12.658 gives 5.342 s, and 635 is the midpoint with 2.85 GB and 84 s.
    struct {
        int sheets;
        double gigabytes, seconds;
    } cases[] = {{270, 1.3, 18.0}, {1000, 4.4, 150.0}, {200, 1.0027, 5.342}, {635, 2.85, 84.0}};
    for (const auto &c : cases) {
        double gigabytes, seconds;
        largeWorkbookCost(c.sheets, &gigabytes, &seconds);
        EXPECT_NEAR(gigabytes, c.gigabytes, 0.001) << c.sheets;
        EXPECT_NEAR(seconds, c.seconds, 0.01) << c.sheets;
    }
}

TEST(Reports, TextsAreEscapedForXmlAndJsonAsUtf8)
{
    /* clang-format off */
    struct {
        const char *name;
        std::string text, xml, json;
    } cases[] = {
        {"plain", "2Aa - x", "2Aa - x", "\"2Aa - x\""},
        {"markup", "R&D <a> \"q\" 'a'", "R&amp;D &lt;a&gt; &quot;q&quot; &apos;a&apos;",
         "\"R&D <a> \\\"q\\\" 'a'\""},
        {"backslash and slash", "a\\b/c", "a\\b/c", "\"a\\\\b/c\""},
        {"tab, line feed, carriage return", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d", "\"a\\tb\\nc\\rd\""},
        {"other control characters", std::string("a\x01\x08\x0c\x1f" "b", 6), "ab", "\"a\\u0001\\b\\f\\u001fb\""},
        {"delete passes", "a\x7f" "b", "a\x7f" "b", "\"a\x7f" "b\""},
        {"Latin-1 becomes UTF-8", "caf\xE9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"UTF-8 stays", "\xE2\x82\xAC", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"empty", "", "", "\"\""},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        EXPECT_EQ(xmlText(c.text), c.xml) << c.name;
        EXPECT_EQ(jsonText(c.text), c.json) << c.name;
    }
}

/* The counts of the JUnit document: a failed import is one more test, an
   error; the counts of the whole sum those of the files. Each file's
   classes begin with its stem, made unique across the files; a suite tells
   when, where and how long; a failure's body names its worst sample and
   its failing samples. */
TEST(Reports, AFailedImportCountsAsAnErrorTestcase)
{
    // Both runs start zeroed, so what is not set below, such as the seconds of the skipped run, is
    // reported as 0.
    RunFacts fail = {}, skipped = {};
    CopyText(fail.sheetName, ANY_SHEET_NAME_SIZE, "2Aa - x", -1);
    fail.verdict = VERDICT_FAIL;
    fail.failCount = 1;
    fail.samples = 2;
    fail.hasMargin = 1;
    fail.worstMargin = 0.5;
    fail.worstMarginTime = 0.2;
    fail.worstLevel = -19.5;
    fail.worstLimit = -20;
    // Tells how many entries of failTimes are filled; the failure body lists that many times.
    fail.failTimesKept = 1;
    fail.failTimes[0] = 0.2;
    fail.record.deltaT = 0.1;
    // Chosen to show the rounding to three decimals: the report must say 0.013.
    fail.seconds = 0.0125;
    CopyText(skipped.sheetName, ANY_SHEET_NAME_SIZE, "odd", -1);
    CopyText(skipped.record.testName, FIELD_SIZE, "odd", -1);
    skipped.testIndex = -1;
    skipped.samples = 1;
    skipped.verdict = VERDICT_NO_LIMIT;
    // Sets the outcome and its words together, as a lookup would, so the skip message and the JSON
    // count have both.
    setNoLimit(&skipped.lookup, NO_LIMIT_UNKNOWN_TEST, "Test Spec name not found");
    ImportFacts good, broken, again;
    good.file = "lab/good.csv";
    good.imported = 1;
    good.applied = 1;
    good.workbook = "/w/good.xlsx";
    good.runs = {fail, skipped};
    good.started = 1797418264.5; /* 2026-12-16T10:51:04.5Z */
    good.seconds = 1.25;
    // A failed import that had already written one run. It gives two testcases, the run and the
    // import error, and has no start time or workbook.
    broken.file = "bad.csv";
    broken.error = "ERROR! bad.csv is not a valid test file";
    broken.runs = {fail};
    // Has the same stem as lab/good.csv although folder and extension differ, so its classes must
    // begin with good-2 to stay apart from the first file's.
    again.file = "other/good.log";
    again.imported = 1;
    again.runs = {fail};
    ReportContext context;
    context.program = "kovan-report";
    context.hostname = "lab-pc";
    // The sums are 2 tests from the first file, 2 from the failed import with its error, and 1
    // from the last, 5 in all. The same failing run is in all three files, which makes 3 failures.
    std::string xml = junitReport(context, {good, broken, again});
    // Each part is searched by itself, so the order of the parts is not checked. Parts that stop
    // in the middle of a tag leave the rest of its attributes open. The half second of the start
    // time is cut off, and a start time that was not set comes out as 1970.
    for (
        const char *part : {
            "<testsuites name=\"kovan-report\" tests=\"5\" failures=\"3\" errors=\"1\">",
            "<testsuite name=\"lab/good.csv\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"1.250\" "
            "timestamp=\"2026-12-16T10:51:04Z\" hostname=\"lab-pc\">",
            "<property name=\"workbook\" value=\"/w/good.xlsx\"/>",
            "<testcase name=\"2Aa\" classname=\"good.2Aa\" time=\"0.013\">\n      <failure message=\"1 of 2 "
            "samples FAIL; worst 0.50 dB above the limit at 0.2 s\" type=\"FAIL\">1 of 2 samples FAIL&#10;worst: "
            "0.50 dB above the limit at 0.2 s (level -19.5 dB, limit -20 dB)&#10;failing samples at (s): "
            "0.2&#10;</failure>",
            "<testcase name=\"odd\" classname=\"good.unidentified\" time=\"0.000\">\n      <skipped "
            "message=\"no limit: Test Spec name not found\"/>",
            "<testsuite name=\"bad.csv\" tests=\"2\" failures=\"1\" errors=\"1\" skipped=\"0\" time=\"0.000\" "
            "timestamp=\"1970-01-01T00:00:00Z\" hostname=\"lab-pc\">",
            "<testcase name=\"2Aa\" classname=\"bad.2Aa\"",
            "<testcase name=\"import\" classname=\"bad\" time=\"0.000\">\n      <error message=\"ERROR! bad.csv is "
            "not a valid test file\"/>",
            "<testcase name=\"2Aa\" classname=\"good-2.2Aa\"",
        })
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\nin\n" << xml;
    EXPECT_EQ(xml.find("workbook", xml.find("bad.csv")), std::string::npos) << "no workbook was saved for bad.csv";
    std::string json = jsonReport(context, {good, broken});
    // The unknown test counts under noLimit but not under missingLimit, which stays 0. An error or
    // workbook that does not exist is null, and seconds are written as 1.25, without the padding
    // that JUnit's 1.250 has.
    for (
        const char *part : {
            "\"workbook\": \"/w/good.xlsx\",\n      \"imported\": true,\n      \"error\": null,\n      \"started\": "
            "\"2026-12-16T10:51:04Z\",\n      \"seconds\": 1.25,\n      \"totals\": {\"runs\": 2, \"pass\": 0, "
            "\"fail\": 1, \"noRq\": 0, \"noLimit\": 1, \"missingLimit\": 0}",
            "\"workbook\": null,\n      \"imported\": false,\n      \"error\": \"ERROR! bad.csv is not a valid test "
            "file\"",
            "\"totals\": {\"files\": 2, \"imported\": 1, \"failed\": 1, \"runs\": 3, \"pass\": 0, \"fail\": 2, "
            "\"noRq\": 0, \"noLimit\": 1, \"missingLimit\": 0}",
        })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
    // Compares the whole document, so any change to the order of members, the indentation or the
    // format version shows here. It can be exact because the context's creation time is unset and
    // gives 1970.
    EXPECT_EQ(
        jsonReport(context, {}),
        "{\n  \"program\": \"kovan-report\",\n  \"version\": \"\",\n  \"created\": \"1970-01-01T00:00:00Z\",\n"
        "  \"hostname\": \"lab-pc\",\n  \"options\": {},\n  \"totals\": {\"files\": 0, \"imported\": 0, "
        "\"failed\": 0, \"runs\": 0, \"pass\": 0, \"fail\": 0, \"noRq\": 0, \"noLimit\": 0, \"missingLimit\": "
        "0},\n  \"formatVersion\": 2,\n  \"files\": []\n}\n");
}

/* The failure body of each kind of test: the worst sample against its
   limit or band, times without binary noise, at most 20 failing samples'
   times and how many more. */
TEST(Reports, FailureDetailsNameTheWorstAndTheFailingSamples)
{
    /* clang-format off */
    struct {
        // The limit of a noise test is the middle of its band, so -40 is shown as -42 to -38. Test
        // 8 shows -2 to 2 with a limit of -5, so its band is not simply two to either side of the
        // stored limit. In the last case 25 failed and 20 times are kept, which leaves "and 5
        // more"; the counts are printed as given, even where 25 exceeds the 10 samples.
        const char *name;
        int testIndex, fail, kept;
        double deltaT, worst, at, level, limit;
        const char *details;
    } cases[] = {
        {"general test", 0, 2, 2, 0.1, 1.9000000000000004, 0.30000000000000004, -18.099999999999998,
         -20.000000000000004,
         "2 of 10 samples FAIL\nworst: 1.90 dB above the limit at 0.3 s (level -18.1 dB, limit -20 dB)\n"
         "failing samples at (s): 0.1, 0.2\n"},
        {"noise test", 16, 1, 1, 0.05, 0.5, 0.15000000000000002, -37.5, -40,
         "1 of 10 samples FAIL\nworst: 0.50 dB outside the band at 0.15 s (level -37.5 dB, band -42 to -38 dB)\n"
         "failing samples at (s): 0.1\n"},
        {"test 8", 15, 1, 1, 0.1, 0.5, 0.2, 2.5, -5,
         "1 of 10 samples FAIL\nworst: 0.50 dB outside the band at 0.2 s (level 2.5 dB, band -2 to 2 dB)\n"
         "failing samples at (s): 0.1\n"},
        {"more than 20", 0, 25, 20, 0.1, 3.0, 1.0, -17, -20,
         "25 of 10 samples FAIL\nworst: 3.00 dB above the limit at 1 s (level -17 dB, limit -20 dB)\n"
         "failing samples at (s): 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, "
         "1.7, 1.8, 1.9, 2 and 5 more\n"},
    };
    /* clang-format on */
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunFacts run = {};
        run.testIndex = c.testIndex;
        run.samples = 10;
        run.failCount = c.fail;
        run.failTimesKept = c.kept;
        for (int i = 0; i < c.kept; i++)
            run.failTimes[i] = c.deltaT == 0.05 ? 0.1 : 0.1 * (i + 1); /* 0.1 * 3 is 0.30000000000000004 */
        run.record.deltaT = c.deltaT;
        run.hasMargin = 1;
        run.worstMargin = c.worst;
        run.worstMarginTime = c.at;
        run.worstLevel = c.level;
        run.worstLimit = c.limit;
        EXPECT_EQ(failureDetails(run), c.details);
    }
}

TEST(Chart, TimeLabelsAreAsWideAsTheLastAndABlankWithTheIntervalsDecimals)
{
    struct {
        double lastTime;
        int decimals;
        const char *format;
    } cases[] = {{0.1, 1, "?0.0"},   {9.9, 1, "?0.0"},     {10, 1, "??0.0"},
                 {69.1, 1, "??0.0"}, {169.1, 1, "???0.0"}, {75.2, 2, "??0.00"},
                 {3600, 0, "????0"}, {-25.5, 1, "??0.0"},  {1e300, 9, "????????????????0.000000000"},
                 {NAN, 1, "?0.0"}};
    for (const auto &c : cases) {
        char format[32];
        timeLabelFormat(format, sizeof format, c.lastTime, c.decimals);
        EXPECT_STREQ(format, c.format) << c.lastTime;
    }
}

TEST(Chart, TimeLabelsStepByRoundCountsAndNeverExceedTen)
{
    struct {
        // The steps run 1, 2, 5, 10, 20 and on by tens, and the smallest that gives at most ten
        // labels is taken. The pairs lie on either side of a change: 50 samples still fit with a
        // step of 5, and 51 need 10.
        int samples, spacing;
    } cases[] = {{1, 1},    {10, 1},   {11, 2},    {20, 2},    {21, 5},     {50, 5},     {51, 10},
                 {100, 10}, {101, 20}, {693, 100}, {752, 100}, {1000, 100}, {1001, 200}, {100000, 10000}};
    for (const auto &c : cases) {
        EXPECT_EQ(timeLabelSpacing(c.samples), c.spacing) << c.samples;
        // Counts the labels by rounding the division up: 693 samples at a step of 100 give (693 +
        // 99) / 100 = 7. It uses the table's spacing, so it checks that the expected values
        // themselves keep to the limit of ten.
        EXPECT_LE((c.samples + c.spacing - 1) / c.spacing, 10) << c.samples;
    }
}
