/*
 * The application shell on the display-free panel: the help text, the status
 * box's colour and replace/append rules, the callbacks' events, files handed
 * to the panel, and start-up.
 */
#include "app/app.h"
#include "import/import_testing.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Drives the window's callbacks on a scripted panel without a display and checks what the user
// would find: the status box's text and colour, the files written and the state of the last
// import. Answers to the file dialog and the confirm question are scripted before the event is
// fired, because the callback asks for them while it runs. The Shell tests load the panel
// themselves and fire events at its controls; the Startup tests go through appMain, which loads
// its own panel. Files live in a scratch directory that also serves as the working directory, so a
// bare name and dir.path of it mean the same file.
static const char expectedHelp[] =
    "The Kovan G.168 Result Viewer UI is a Windows application that opens a\n"
    "Kovan *.csv result file and imports the data into MS Excel.\n"
    "         Tested with Zelkor version 9.3.6.0.\n"
    "To open a file click on Import Data and select the file.\n"
    "  To apply the 2007 g.168 Standard to the results toggle Apply g.168 Spec. On.\n"
    "  An Excel workbook will be opened with one test per sheet.\n"
    "  Each sheet contains the test parameters, results, and a graph of the results.\n"
    "  The MS Excel features are available to customize your workbook.\n"
    "To quit this application click on Quit.\n"
    "  You can chose whether to close Excel upon exit or leave Excel open.\n"
    "\n"
    "To see this message again press the right mouse button.";

// Control ids of the two buttons, which must agree with the numbers the panel's resource gives
// them; the other controls' ids come from the headers.
#define IMPORT_BUTTON 2
#define QUIT_BUTTON 3

// Gives each test a freshly loaded main panel with the real callbacks bound to it, and helpers to
// read the box and to write a small result file.
class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's state is global to the process, so it is reset before anything is loaded;
        // otherwise counts and imports of an earlier test would show up in this one.
        resetProgramState();
        appForgetSession();
        InitUserInterface(0, nullptr);
        // The callbacks go in before the panel is loaded, because the resource refers to them by
        // name and a name that is not registered makes start-up fail, as the last Startup test
        // shows.
        RegisterCallbacks(appCallbacks);
        panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
        // The sink keeps the handle in a static variable that outlives the panel, so each new
        // panel must be announced or statusMessage would still write to the discarded one.
        statusShowOn(panelHandle);
        // A fatal failure here makes gtest skip the test's body, so no test fires events at a
        // panel that did not load.
        ASSERT_GT(panelHandle, 0);
    }
    void TearDown() override { DiscardPanel(panelHandle); }

    // Returns the box's whole text; the colour is the return value of the read and is handed out
    // only when asked for. The static buffer is copied into the returned string, so an earlier
    // result survives the next call.
    std::string box(int *colour = nullptr)
    {
        static char text[8192];
        int c = UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text);
        if (colour)
            *colour = c;
        return text;
    }

    /* A layout-1 result file with two records in the scratch directory. */
    std::string writeResultFile(const ScratchDir &dir)
    {
        // The line before the header is optional to the import: other tests start their files with
        // the header itself.
        std::string text = std::string("Kovan results\n") + headerLayout1 + "\n";
        // The two records are identical and must still count as two runs, which the totals "2
        // runs" in the tests below depend on.
        for (int i = 0; i < 2; i++)
            text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - Convergence", "Span A", "1", "ECAN"},
                               "0.1", {}, 693) +
                    "\n";
        writeFile(dir.path("run.csv"), text);
        return dir.path("run.csv");
    }
};

TEST_F(Shell, HelpTextIsExactAndBlack)
{
    EXPECT_STREQ(appHelpText(), expectedHelp);
    // A red message goes first, so the checks prove that the help both replaces the old text and
    // sets the colour back to black.
    statusMessage(1, 1, "something red");
    appDescription();
    int colour;
    EXPECT_EQ(box(&colour), expectedHelp);
    EXPECT_EQ(colour, COLOUR_BLACK);
}

TEST_F(Shell, StatusBoxColourAndReplaceRules)
{
    // The steps share one box and build on each other, so their order matters. The third appends
    // an error and turns the two black lines above it red as well; the fourth appends a plain line
    // and the whole box is black again, although the error is still in it.
    struct {
        int isError, replace;
        const char *text;
        const char *expected;
        int colour;
    } steps[] = {
        {0, 1, "first", "first", COLOUR_BLACK},
        {0, 0, "second", "first\nsecond", COLOUR_BLACK},
        {1, 0, "third", "first\nsecond\nthird", COLOUR_RED},
        {0, 0, "fourth", "first\nsecond\nthird\nfourth", COLOUR_BLACK},
        {1, 1, "only", "only", COLOUR_RED},
    };
    for (const auto &s : steps) {
        statusMessage(s.isError, s.replace, s.text);
        int colour;
        EXPECT_EQ(box(&colour), s.expected) << s.text;
        EXPECT_EQ(colour, s.colour) << s.text;
    }
}

/* Texts from outside (names, test names, fields) reach the box escaped as
   they reach a terminal: C0, DEL, C1 and bytes that are not UTF-8, each
   byte in octal; a line end of the message stays one, UTF-8 stays text. */
TEST_F(Shell, TheBoxShowsOutsideTextsEscaped)
{
    // The BEL byte comes out as \a, the other escaped bytes in octal. U+009B as UTF-8 gives both
    // its bytes, \302\233, while a lone 9b byte gives \233. The second literal is split before
    // "2J" because a hex escape takes in every hex digit that follows, so the 2 would become part
    // of it.
    struct {
        const char *text, *shown;
    } cases[] = {
        {"ERROR! Maximum(100) sheets for test \x1b[2J\x1b]0;pwn\x07 in use.",
         "ERROR! Maximum(100) sheets for test \\033[2J\\033]0;pwn\\a in use."},
        {"Workbook saved as /lab/c1\xc2\x9b"
         "2J \x9b \xc2\x85.xlsx.",
         "Workbook saved as /lab/c1\\302\\2332J \\233 \\302\\205.xlsx."},
        {"two\nlines \xe2\x82\xac caf\xe9\x7f", "two\nlines \xe2\x82\xac caf\\351\\177"},
    };
    for (const auto &c : cases) {
        statusMessage(1, 1, c.text);
        EXPECT_EQ(box(), c.shown);
    }
}

TEST_F(Shell, RightClickOnAnyBoundControlBringsTheHelpBack)
{
    for (int control : {IMPORT_BUTTON, QUIT_BUTTON, APPLY_TOGGLE, SUMMARY_TOGGLE, STATUS_BOX}) {
        // An error is put back before each click, so the help left by the previous control cannot
        // pass for this one's.
        statusMessage(1, 1, "an error");
        ASSERT_EQ(UiFireEvent(panelHandle, control, EVENT_RIGHT_CLICK), 0) << control;
        int colour;
        EXPECT_EQ(box(&colour), expectedHelp) << control;
        EXPECT_EQ(colour, COLOUR_BLACK) << control;
    }
    // The other side of the rule: committing a toggle writes nothing, as toggles are read only
    // when an import starts, and event 3 on the import button neither brings the help nor opens a
    // file dialog.
    statusMessage(0, 1, "kept");
    UiFireEvent(panelHandle, APPLY_TOGGLE, EVENT_COMMIT);
    UiFireEvent(panelHandle, IMPORT_BUTTON, 3);
    EXPECT_EQ(box(), "kept");
    EXPECT_EQ(UiFileDialogCount(), 0);
}

TEST_F(Shell, CancelledSelectionShowsOnlyTheRedMessage)
{
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    int colour;
    EXPECT_EQ(box(&colour), "Request canceled by user.");
    EXPECT_EQ(colour, COLOUR_RED);
    ExcelHostStats stats;
    ExcelHost_GetStats(&stats);
    // The cancel must end the callback before the spreadsheet application is started, not merely
    // before a workbook is made.
    EXPECT_EQ(stats.applicationsStarted, 0);
}

TEST_F(Shell, TogglesAreReadAtEveryCommit)
{
    ScratchDir dir;
    std::string file = writeResultFile(dir);
    // Gives the test 2Aa a level limit of -20 from time 0 to 100. With the specification applied
    // both runs fail it; without it the same runs are counted as having no limit.
    writeFile(dir.path("g168spec.ini"), "[Aa2]\nPARAMS: = 4\nT0 = 0\nL0 = -20\nT1 = 100\nL1 = -20\n");
    // One file is imported four times with every combination of the two toggles, so a toggle
    // remembered from an earlier import would show in the totals or the first sheet. Each workbook
    // gets the next free number, since the ones before it stay in the directory.
    struct {
        int apply, summary;
        const char *workbook, *totals, *firstSheet;
    } steps[] = {
        {0, 1, "run.xlsx", "2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit", "'Summary'"},
        {1, 0, "run (2).xlsx", "2 runs: 0 PASS, 2 FAIL, 0 NoRq, 0 no limit", "'2Aa - Convergence'"},
        {1, 1, "run (3).xlsx", "2 runs: 0 PASS, 2 FAIL, 0 NoRq, 0 no limit", "'Summary'"},
        {0, 0, "run (4).xlsx", "2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit", "'2Aa - Convergence'"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.workbook);
        UiSetToggle(panelHandle, APPLY_TOGGLE, step.apply);
        UiSetToggle(panelHandle, SUMMARY_TOGGLE, step.summary);
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        EXPECT_EQ(lastImport().settings.apply, step.apply);
        EXPECT_EQ(lastImport().settings.summary, step.summary);
        int colour;
        std::string text = box(&colour);
        EXPECT_EQ(colour, COLOUR_BLACK) << text;
        // The whole text is compared, so this also checks that an import starts the box afresh:
        // nothing of the previous step may be left above "File valid".
        EXPECT_EQ(text, "File valid, processing data.\nWorkbook saved as " + dir.path(step.workbook) + ".\n" +
                            step.totals + "\nResult file processing complete.");
        // The helper evaluates a Python expression on the saved workbook and returns the printed
        // form of the result, which is why the expected sheet names carry their own quotes.
        EXPECT_EQ(evalOfXlsx(dir.path(step.workbook), "wb.sheetnames[0]"), step.firstSheet);
    }
}

/* A file handed to the drop callback (dropped on the window, or named on
   the command line) skips the dialog but passes every check after it. */
TEST_F(Shell, HandedFilesAreCheckedAsIfChosenInTheDialog)
{
    ScratchDir dir;
    std::string good = writeResultFile(dir);
    // Two files without data that fail at different checks: 70 bytes are refused as no valid test
    // file, while 201 bytes pass that check and fail only when no data is found in them.
    writeFile(dir.path("tiny.csv"), std::string(70, 'x'));
    writeFile(dir.path("plain.csv"), std::string(200, 'x') + "\n");
    ASSERT_EQ(mkdir(dir.path("folder.csv").c_str(), 0755), 0);
    std::string notValid = "ERROR! %s is not a valid test file";
    // The placeholders are filled in below: %s stands for the path handed over and %x for the
    // workbook's path. The good file is imported only once, so its workbook is run.xlsx without a
    // number.
    struct {
        std::string path;
        std::string expected; /* %s: the path */
        int colour;
    } cases[] = {
        {good,
         "File valid, processing data.\nWorkbook saved as %x.\n2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit\n"
         "Result file processing complete.",
         COLOUR_BLACK},
        {dir.path("tiny.csv"), notValid, COLOUR_RED},
        {dir.path("missing.csv"), notValid, COLOUR_RED},
        {dir.path("folder.csv"), notValid, COLOUR_RED},
        {dir.path("plain.csv"), "ERROR! No applicable data found in file: %s\n", COLOUR_RED},
        {std::string(PATH_SIZE, 'a'), "ERROR! %s is not a valid test file", COLOUR_RED},
    };
    for (const auto &c : cases) {
        std::string expected = c.expected;
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, c.path);
        at = expected.find("%x");
        if (at != std::string::npos)
            expected.replace(at, 2, dir.path("run.xlsx"));
        // The message is built in a buffer of ERROR_TEXT_SIZE bytes, so a long one arrives cut.
        // The path of PATH_SIZE letters makes a text of PATH_SIZE + 32 characters before the cut.
        // The minimum matters, because resize would pad a shorter text with zero bytes and the
        // comparison would fail.
        expected.resize(std::min(expected.size(), (size_t)ERROR_TEXT_SIZE - 1));
        statusMessage(0, 1, "before");
        // Queueing only stores the path; the callback runs inside the loop below, which returns by
        // itself once nothing is left to deliver, as no Quit is scripted here.
        ASSERT_EQ(QueueDroppedFile(panelHandle, c.path.c_str()), 0);
        EXPECT_EQ(RunUserInterface(), 0);
        int colour;
        EXPECT_EQ(box(&colour), expected) << c.path.substr(0, 80);
        EXPECT_EQ(colour, c.colour) << c.path.substr(0, 80);
    }
    EXPECT_EQ(UiFileDialogCount(), 0);
    // A file for a panel that is not loaded is refused at once rather than queued.
    EXPECT_EQ(QueueDroppedFile(panelHandle + 1, good.c_str()), -1);
}

TEST_F(Shell, NoiseReferenceCarriesFromOneImportToTheNext)
{
    ScratchDir dir;
    // The first two conditions are L Rin and L Sgen, the two levels that the expected limits are
    // worked out from.
    std::vector<std::string> conditions = {"-20", "-35", "1004", "1", "-6", "5"};
    std::vector<std::string> fields = {"d", "t", "G.168(2007) Noise-Pt. 2", "s", "1", "e"};
    std::string second = std::string(headerLayout2) + "\n" + recordLine(fields, "0.1", conditions, 20) + "\n";
    fields[2] = "G.168(2007) Noise-Pt. 1";
    std::string first = std::string(headerLayout2) + "\n" + recordLine(fields, "0.1", conditions, 20) + "\n";
    writeFile("first.csv", first);
    writeFile("second.csv", second);
    UiSetToggle(panelHandle, APPLY_TOGGLE, 1);
    // second.csv is imported on both sides of first.csv. Its content does not change, so the
    // difference between its two workbooks can come only from the reference that first.csv left
    // behind.
    for (const char *name : {"second.csv", "first.csv", "second.csv"}) {
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path(name).c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    }
    /* Noise-Pt. 2's limit is 10 dB under the last Noise-Pt. 1's L Sgen (-40
       before any), relative to L Rin, and its column C holds the upper edge. */
    EXPECT_EQ(cellOfXlsx(dir.path("second.xlsx"), 0, "C2"), "-28");
    EXPECT_EQ(cellOfXlsx(dir.path("first.xlsx"), 0, "C2"), "-13");
    // With the reference at -35 the limit is -45, which is -25 relative to the L Rin of -20, and
    // the upper edge 2 dB above it is -23. The first import still had the initial -40, which gives
    // -50, -30 and so -28.
    EXPECT_EQ(cellOfXlsx(dir.path("second (2).xlsx"), 0, "C2"), "-23");
}

/* The window passes the noise reference on from one import to the next,
   and the Summary of each says which reference a noise run was judged with
   and where it came from. */
TEST_F(Shell, TheSummaryNamesEachNoiseRunsReference)
{
    ScratchDir dir;
    auto noise = [](const char *test, const char *lsgen) {
        return recordLine({"d", "t", std::string("G.168(2007) ") + test, "s", "1", "e"}, "0.1",
                          {"-20", lsgen, "1004", "1", "-6", "5"}, 20) +
               "\n";
    };
    // The order of the records is the point. Noise-Pt. 2 comes before the file's Noise-Pt. 1 and
    // is judged with the initial -40; Noise-Pt. 3 comes after it and is judged with its L Sgen of
    // -35.
    writeFile("first.csv", std::string(headerLayout2) + "\n" + noise("Noise-Pt. 2", "-40") +
                               noise("Noise-Pt. 1", "-35") + noise("Noise-Pt. 3", "-40"));
    writeFile("second.csv", std::string(headerLayout2) + "\n" + noise("Noise-Pt. 2", "-40"));
    UiSetToggle(panelHandle, APPLY_TOGGLE, 1);
    UiSetToggle(panelHandle, SUMMARY_TOGGLE, 1);
    for (const char *name : {"first.csv", "second.csv"}) {
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path(name).c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    }
    /* The column headed "Noise Reference" of the Summary's table, a row per run. */
    auto column = [](const std::string &workbook, int runs) {
        // The column is found by its heading and read from the row below it, so the check holds
        // wherever the table stands on the sheet. A missing heading makes the expression fail
        // rather than return an empty list.
        return evalOfXlsx(workbook, "(lambda ws: (lambda h: [ws.cell(r, h.column).value for r in range(h.row + 1, "
                                    "h.row + 1 + " +
                                        std::to_string(runs) +
                                        ")])(next(c for row in ws.iter_rows() for c in row if c.value == "
                                        "'Noise Reference')))(wb.worksheets[0])");
    };
    // The middle entry is None because Noise-Pt. 1 supplies the reference and is not itself judged
    // with one.
    EXPECT_EQ(column(dir.path("first.xlsx"), 3),
              "['-40 dBm0 (initial)', None, '-35 dBm0 (Noise-Pt. 1 of this file)']");
    // The source is named as a file here, since the reference comes from an earlier import and not
    // from a record of second.csv.
    EXPECT_EQ(column(dir.path("second.xlsx"), 1), "['-35 dBm0 (Noise-Pt. 1 of first.csv)']");
    /* Noise-Pt. 2 10 dB under the reference, relative to L Rin, its upper edge 2 dB above. */
    EXPECT_EQ(cellOfXlsx(dir.path("second.xlsx"), 1, "C2"), "-23");
}

/* With the HTML report toggle on, each import saves its report beside its
   workbook, named after it and never replacing a file; the question before
   a large workbook opens offers the report instead: Yes takes it, Cancel
   neither. */
TEST_F(Shell, TheHtmlReportGoesBesideTheWorkbook)
{
    ScratchDir dir;
    std::string file = writeResultFile(dir);
    // Occupies the name that the second import's report would take. That report is named after its
    // workbook, run (2).xlsx, and so has to move on to "run (2) (2).html".
    writeFile(dir.path("run (2).html"), "not ours");
    UiSetToggle(panelHandle, HTML_TOGGLE, 1);
    const char *reports[] = {"run.html", "run (2) (2).html"};
    for (int i = 0; i < 2; i++) {
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        std::string workbook = dir.path(i == 0 ? "run.xlsx" : "run (2).xlsx");
        int colour;
        EXPECT_EQ(box(&colour),
                  "File valid, processing data.\nWorkbook saved as " + workbook + ".\nHTML report saved as " +
                      dir.path(reports[i]) +
                      ".\n2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit\nResult file processing complete.");
        EXPECT_EQ(colour, COLOUR_BLACK);
        std::string page = readFile(dir.path(reports[i]));
        // A reverse search limited to position 0 tests whether the page begins with this text.
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_NE(page.find("<dt>Apply g.168 Spec.</dt><dd><bdi>off</bdi></dd>"), std::string::npos);
        // Counts the figures by the start of their tag, one for each run; the class attribute may
        // go on after "run".
        size_t figures = 0;
        for (size_t at = page.find("<figure class=\"run"); at != std::string::npos;
             at = page.find("<figure class=\"run", at + 1))
            figures++;
        EXPECT_EQ(figures, 2u);
        EXPECT_NE(page.find("class=\"s level\" d=\"M1 "), std::string::npos);
    }
    EXPECT_EQ(readFile(dir.path("run (2).html")), "not ours");
    EXPECT_EQ(UiConfirmCount(), 0);

    std::string text = std::string("Kovan results\n") + headerLayout1 + "\n";
    // 200 runs are the smallest number that raises the question; another test here shows that 199
    // do not.
    for (int i = 0; i < 200; i++)
        text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - run " + std::to_string(i), "Span A", "1",
                            "ECAN"},
                           "0.1", {}, 20) +
                "\n";
    writeFile(dir.path("large.csv"), text);
    UiScriptConfirmAnswer(1);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("large.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    // The number of questions adds up over the three large imports of this test, hence 1, 2 and 3
    // in the checks.
    EXPECT_EQ(UiConfirmCount(), 1);
    EXPECT_NE(box().find("HTML report saved as " + dir.path("large.html") + "."), std::string::npos);
    EXPECT_EQ(box().find("Not opened"), std::string::npos) << "the report was opened";
    /* Cancel (Escape, the close box): neither, the workbook stays saved. */
    UiScriptConfirmAnswer(ANSWER_CANCEL);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("large.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(UiConfirmCount(), 2);
    // Numbered because the import answered with Yes had already saved large.xlsx: the workbook is
    // written whatever the answer, which decides only what is opened.
    EXPECT_NE(box().find("Workbook saved as " + dir.path("large (2).xlsx") + ".\n"), std::string::npos) << box();
    EXPECT_NE(box().find("Not opened in the spreadsheet program"), std::string::npos) << box();
    EXPECT_TRUE(fileExists(dir.path("large (2).xlsx")));

    // With the report off the question is about the workbook alone, so the answer No leaves it
    // saved but not opened.
    UiSetToggle(panelHandle, HTML_TOGGLE, 0);
    UiScriptConfirmAnswer(0);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("large.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(UiConfirmCount(), 3) << "the large workbook's own question";
    EXPECT_NE(box().find("Not opened in the spreadsheet program"), std::string::npos);
    // This import's workbook is the third, so a report would have been called "large (3).html".
    EXPECT_EQ(access(dir.path("large (3).html").c_str(), F_OK), -1);
    EXPECT_EQ(lastImport().settings.keepSeries, 0);
    EXPECT_TRUE(lastImport().series.empty()) << "an import without the report keeps no series";
}

TEST_F(Shell, FailedImportLeavesOnlyTheRedError)
{
    ScratchDir dir;
    std::string file = writeResultFile(dir);
    ExcelHost_SetFaults(EXCEL_FAULT_NO_SERVER);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    int colour;
    char expected[ERROR_TEXT_SIZE];
    // The expected text is fetched from the host by its code, so the test does not depend on the
    // wording. The box must hold nothing else, which means the progress lines written before the
    // failure are gone.
    CA_GetAutomationErrorString(EXCEL_E_NO_SERVER, expected, sizeof expected);
    EXPECT_EQ(box(&colour), expected);
    EXPECT_EQ(colour, COLOUR_RED);
    EXPECT_EQ(std::string(lastImport().path), file); /* the import ran, and closed its file */
    EXPECT_EQ(lastImport().file, 0);
}

TEST_F(Shell, QuitEndsTheLoopWithoutTouchingAnUnstartedInstance)
{
    // A right click is queued behind Quit. Had the loop gone on after Quit, the help would have
    // replaced "before".
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptEvent(STATUS_BOX, EVENT_RIGHT_CLICK);
    statusMessage(0, 1, "before");
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_EQ(box(), "before");
    EXPECT_EQ(UiConfirmCount(), 0);
}

TEST(Startup, FilesNamedOnTheCommandLineAreImportedInTurnBeforeAnyEvent)
{
    // There is no fixture here, so the state is reset by hand; the panel is left to appMain.
    resetProgramState();
    ScratchDir dir;
    std::string text = std::string(headerLayout1) + "\n" +
                       recordLine({"d", "t", "G.168(2007) 2Aa - Convergence", "s", "1", "e"}, "0.1", {}, 10) +
                       "\n";
    writeFile("one.csv", text);
    writeFile("two.csv", text);
    // Scripted ahead of time because appMain returns only after Quit. The files are imported
    // before the first event is taken, so Quit cannot overtake them.
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptConfirmAnswer(1);
    // The casts are needed because argv holds pointers to non-const char. The closing null pointer
    // follows the C convention and is not part of the count of 3.
    char *argv[] = {(char *)"ExcelKovanReport", (char *)"one.csv", (char *)"two.csv", nullptr};
    EXPECT_EQ(appMain(3, argv), 0);
    EXPECT_TRUE(fileExists(dir.path("one.xlsx")));
    EXPECT_TRUE(fileExists(dir.path("two.xlsx")));
    EXPECT_EQ(UiFileDialogCount(), 0);
    /* Quit came after the imports and found the instance they started: its
       workbooks saved and closed, there was nothing to ask about. */
    ExcelHostStats stats;
    ExcelHost_GetStats(&stats);
    EXPECT_EQ(UiConfirmCount(), 0);
    EXPECT_EQ(stats.quitRequests, 1);
    EXPECT_EQ(stats.workbooksOpen, 0);
}

TEST(Startup, MainRunsUntilQuitAndFailsWithoutItsPanel)
{
    resetProgramState();
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    char *argv[] = {(char *)"ExcelKovanReport", nullptr};
    EXPECT_EQ(appMain(1, argv), 0);

    // The resource is looked for beside the executable, so its directory is taken from the running
    // program's own link. readlink does not terminate what it writes, hence the byte kept free and
    // the zero stored after it.
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string resource = std::string(exe).substr(0, std::string(exe).rfind('/') + 1) + RESOURCE_FILE;
    std::string hidden = resource + ".hidden";
    ASSERT_EQ(rename(resource.c_str(), hidden.c_str()), 0);
    int missing = appMain(1, argv);
    // A readable resource whose only panel has the wrong number, so loading fails on the panel's
    // id and not on the file.
    writeFile(resource, "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"p\"><property name=\"panelId\" "
                        "stdset=\"0\"><number>2</number></property></widget></ui>");
    int wrongPanel = appMain(1, argv);
    // Here the panel's number is right and the one thing wrong is the button's callback, a name
    // that was never registered.
    writeFile(resource,
              "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"p\"><property name=\"panelId\" "
              "stdset=\"0\"><number>1</number></property><widget class=\"QPushButton\" name=\"b\">"
              "<property name=\"controlId\" stdset=\"0\"><number>2</number></property><property "
              "name=\"callback\" stdset=\"0\"><string>Nowhere</string></property></widget></widget></ui>");
    int unknownCallback = appMain(1, argv);
    // The real resource goes back, replacing the substitute, before any result is checked, because
    // the tests that follow load their panel from it.
    ASSERT_EQ(rename(hidden.c_str(), resource.c_str()), 0);
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(wrongPanel, -1);
    EXPECT_EQ(unknownCallback, -1);
}

/* The window's third toggle reaches the import; a workbook of many run
   sheets is opened only when the user agrees to what it costs, and one
   below the threshold without a question. */
TEST_F(Shell, ALargeWorkbookIsOpenedOnlyWhenTheUserAgrees)
{
    ScratchDir dir;
    // With 199 runs the scripted No is never asked for and the workbook opens all the same; with
    // 200 the answer decides. The print toggle changes between the cases so that a value left from
    // the previous import would be noticed.
    struct {
        int runs, answer, printAllRows, asked;
        bool opened;
    } cases[] = {
        {199, 0, 1, 0, true},
        {200, 0, 0, 1, false},
        {200, 1, 1, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.runs);
        std::string text = std::string(headerLayout1) + "\n";
        for (int i = 0; i < c.runs; i++)
            text +=
                recordLine({"d", "t", "G.168(2007) 2Aa - run " + std::to_string(i), "s", "1", "e"}, "0.1", {}, 3) +
                "\n";
        // The name carries both the run count and the answer, for example many2000.csv and
        // many2001.csv, so no two cases share a file or a workbook.
        std::string file = dir.path("many" + std::to_string(c.runs) + std::to_string(c.answer) + ".csv");
        writeFile(file, text);
        // Sets the count of questions back to 0, so that the third case expects 1 and not 2.
        UiResetScript();
        UiSetToggle(panelHandle, PRINT_ALL_ROWS_TOGGLE, c.printAllRows);
        UiScriptConfirmAnswer(c.answer);
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        EXPECT_EQ(lastImport().settings.printAllRows, c.printAllRows);
        EXPECT_EQ(UiConfirmCount(), c.asked);
        std::string shown = box();
        // Compares two truth values: the note must be missing exactly when the workbook was to be
        // opened.
        EXPECT_EQ(shown.find("Not opened in the spreadsheet program") == std::string::npos, c.opened) << shown;
        EXPECT_NE(shown.find("Result file processing complete."), std::string::npos) << shown;
    }
}

/* The Baseline button: a chosen result file is what the next imports are
   compared with, read again before each; one that has gone stops the
   import in red; pressed again, it asks before it forgets the baseline. */
TEST_F(Shell, TheBaselineButtonComparesTheNextImports)
{
    ScratchDir dir;
    std::vector<std::string> conditions = {"-20", "-40", "1004", "1", "-6.9", "5"};
    // Builds a file of two runs that differ from one suite to the next only in the levels passed
    // in. With the limits applied -50 passes and -44 fails, so from old to new run a regresses and
    // run b stays the same.
    auto suite = [&](double first, double second) {
        std::string text = std::string("Kovan results\n") + headerLayout2 + "\n";
        text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - a", "Span", "1", "ECAN"}, "0.1",
                           conditions, 30, first, 0) +
                "\n";
        text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - b", "Span", "2", "ECAN"}, "0.1",
                           conditions, 30, second, 0) +
                "\n";
        return text;
    };
    writeFile(dir.path("old.csv"), suite(-50, -50));
    writeFile(dir.path("new.csv"), suite(-44, -50));
    // The comparison needs verdicts, and without the specification applied these runs would have
    // none to compare.
    UiSetToggle(panelHandle, APPLY_TOGGLE, 1);

    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    UiFireEvent(panelHandle, BASELINE_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(box().find("Baseline"), std::string::npos);

    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("old.csv").c_str());
    UiFireEvent(panelHandle, BASELINE_BUTTON, EVENT_COMMIT);
    std::string chosen = "Baseline: " + dir.path("old.csv") + " (2 runs); the next imports are compared with it.";
    EXPECT_NE(box().find(chosen), std::string::npos) << box();
    // Choosing a baseline only reads it: no workbook may appear beside the two files.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"new.csv", "old.csv"}));

    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("new.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    int colour;
    std::string text = box(&colour);
    EXPECT_EQ(colour, COLOUR_BLACK) << text;
    EXPECT_NE(text.find("Compared with the baseline " + dir.path("old.csv") + " (2 runs).\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("2 runs: 1 PASS, 1 FAIL, 0 NoRq, 0 no limit\nAgainst the baseline: 1 regression, 0 new "
                        "failures, 0 missing, 0 worse, 0 fixed\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(lastImport().runs.size(), 2u);
    EXPECT_EQ(lastImport().runs[0].baseline.change, CHANGE_REGRESSION);
    EXPECT_EQ(lastImport().runs[1].baseline.change, CHANGE_SAME);

    /* Gone: said in red, and no workbook. */
    ASSERT_EQ(rename(dir.path("old.csv").c_str(), dir.path("old.keep").c_str()), 0);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("new.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    text = box(&colour);
    EXPECT_EQ(colour, COLOUR_RED);
    EXPECT_EQ(text.rfind("Baseline: ", 0), 0u) << text;
    // The successful import above saved new.xlsx, so "new (2).xlsx" is the name a workbook of this
    // one would have taken.
    EXPECT_FALSE(fileExists(dir.path("new (2).xlsx")));
    /* A FIFO in its place is refused without waiting for a writer, which
       would hold the window for good. */
    ASSERT_EQ(mkfifo(dir.path("old.csv").c_str(), 0600), 0);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("new.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    text = box(&colour);
    EXPECT_EQ(colour, COLOUR_RED);
    EXPECT_EQ(text.rfind("Baseline: " + dir.path("old.csv") + ": not a regular file", 0), 0u) << text;
    EXPECT_FALSE(fileExists(dir.path("new (2).xlsx")));
    ASSERT_EQ(unlink(dir.path("old.csv").c_str()), 0);
    // The file is put back so that the last import could be compared. That it is not then shows
    // that the baseline was forgotten, not that it could not be read.
    ASSERT_EQ(rename(dir.path("old.keep").c_str(), dir.path("old.csv").c_str()), 0);

    /* Asked before it is forgotten: No keeps it, Yes lets it go. */
    UiScriptConfirmAnswer(0);
    UiFireEvent(panelHandle, BASELINE_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(UiConfirmCount(), 1);
    EXPECT_EQ(box().find("Baseline: none"), std::string::npos) << box();
    UiScriptConfirmAnswer(1);
    UiFireEvent(panelHandle, BASELINE_BUTTON, EVENT_COMMIT);
    EXPECT_NE(box().find("Baseline: none; the next imports are not compared."), std::string::npos) << box();
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, dir.path("new.csv").c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(lastImport().settings.baseline, nullptr);
    // The search is for the lower-case word, which the import's comparison lines use; the button's
    // own messages begin with a capital.
    EXPECT_EQ(box().find("baseline"), std::string::npos) << box();
    EXPECT_EQ(lastImport().runs[0].baseline.change, CHANGE_NONE);
}
