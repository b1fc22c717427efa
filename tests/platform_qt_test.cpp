/*
 * The windowed panel on Qt's offscreen platform: the Designer file loads
 * with its ids and callbacks, the help shows in black, clicks and
 * right-clicks reach the callbacks, and the toggles are read at each commit.
 * Then the desktop's habits: a file named on the command line or dropped on
 * the window is imported, settings survive a restart, a long import shows
 * its progress and a busy cursor and leaves neither behind, and a saved
 * workbook that the desktop cannot open is reported in the box.
 *
 * Settings go to a scratch XDG_CONFIG_HOME, and xdg-mime and xdg-open are
 * stand-ins in a scratch folder put first on PATH, so that nothing of the
 * user's desktop is read, written or started.
 */
#include "app/app.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

#define IMPORT_BUTTON 2
#define QUIT_BUTTON 3

static int commits;
static int toggleAtCommit;
static int summaryAtCommit;

static int recordCommit(int panel, int control, int event, void *, int, int)
{
    (void)control;
    if (event == EVENT_COMMIT) {
        commits++;
        GetCtrlVal(panel, APPLY_TOGGLE, &toggleAtCommit);
        GetCtrlVal(panel, SUMMARY_TOGGLE, &summaryAtCommit);
    }
    return 0;
}

static std::string scratchFolder(const char *prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? name.data() : "";
}

/* The stand-in for xdg-mime: prints what the desktop would name as the
   program for a type, nothing when there is none. */
static std::string fakeBin;
static std::string configHome;

static void setDefaultProgram(const std::string &desktopFile)
{
    std::string script = "#!/bin/sh\n";
    if (!desktopFile.empty())
        script += "echo " + desktopFile + "\n";
    writeFile(fakeBin + "/xdg-mime", script);
    chmod((fakeBin + "/xdg-mime").c_str(), 0755);
}

/* A layout-1 result file of `runs` records of 693 samples; the test names
   differ, as a workbook holds at most 100 sheets of one name. */
static std::string writeResultFile(const std::string &path, int runs)
{
    std::string text = std::string("Kovan results\n") + headerLayout1 + "\n";
    for (int i = 0; i < runs; i++)
        text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - Convergence " + std::to_string(i + 1),
                            "Span A", "1", "ECAN"},
                           "0.1", {}, 693) +
                "\n";
    writeFile(path, text);
    return path;
}

static std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

/* The box after a successful import whose workbook the offscreen platform
   could not open (it opens nothing), with no program set up for .xlsx. */
/* The box after a good import of `runs` runs with the limits off. */
static std::vector<std::string> importedLines(const std::string &workbook, int runs)
{
    std::string n = std::to_string(runs);
    return {"File valid, processing data.", "Workbook saved as " + workbook + ".",
            "Cannot open " + workbook + ": no program to open .xlsx files is set up.",
            n + " runs: 0 PASS, 0 FAIL, 0 NoRq, " + n + " no limit", "Result file processing complete."};
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        configHome = scratchFolder("kovan-config");
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        fakeBin = scratchFolder("kovan-bin");
        setenv("PATH", (fakeBin + ":" + getenv("PATH")).c_str(), 1);
        /* On an X server Qt opens documents through xdg-open, which would
           start whatever browser or spreadsheet the machine has, writing
           into the scratch settings while they are removed: a stand-in
           that opens nothing, as a desktop that started a program would
           report. */
        writeFile(fakeBin + "/xdg-open", "#!/bin/sh\nexit 0\n");
        chmod((fakeBin + "/xdg-open").c_str(), 0755);
        static char name[] = "platform_qt_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitUserInterface(1, argv), 1);
        SetApplicationNames(ORGANISATION_NAME, APPLICATION_NAME);
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(configHome);
        std::filesystem::remove_all(fakeBin);
    }
    void SetUp() override
    {
        resetProgramState();
        setDefaultProgram("");
        RegisterCallbacks(appCallbacks);
    }

    std::string box(int panel, int *colour = nullptr)
    {
        static char text[16384];
        int c = UiReadTextBox(panel, STATUS_BOX, text, sizeof text);
        if (colour)
            *colour = c;
        return text;
    }
};

TEST_F(Window, PanelOpensWithTheHelpInBlack)
{
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    statusMessage(1, 1, "red before");
    appDescription();
    ASSERT_EQ(DisplayPanel(panelHandle), 0);
    char text[4096];
    EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_BLACK);
    EXPECT_STREQ(text, appHelpText());

    statusMessage(1, 0, "appended");
    EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_RED);
    EXPECT_EQ(std::string(text), std::string(appHelpText()) + "\nappended");

    for (int control : {IMPORT_BUTTON, QUIT_BUTTON, APPLY_TOGGLE, SUMMARY_TOGGLE, STATUS_BOX}) {
        statusMessage(1, 1, "error");
        UiFireEvent(panelHandle, control, EVENT_RIGHT_CLICK);
        EXPECT_EQ(UiReadTextBox(panelHandle, STATUS_BOX, text, sizeof text), COLOUR_BLACK) << control;
        EXPECT_STREQ(text, appHelpText()) << control;
    }
    EXPECT_EQ(DiscardPanel(panelHandle), 0);
    EXPECT_LT(DiscardPanel(panelHandle), 0);
}

TEST_F(Window, ClicksReachTheCallbackBoundByName)
{
    static const UiCallback table[] = {{"Import", recordCommit},
                                       {"Quit", recordCommit},
                                       {"Info", recordCommit},
                                       {"ImportFile", recordCommit},
                                       {nullptr, nullptr}};
    RegisterCallbacks(table);
    int panel = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panel, 0);
    commits = 0;
    for (int toggle : {1, 0, 1}) {
        UiSetToggle(panel, APPLY_TOGGLE, toggle);
        UiSetToggle(panel, SUMMARY_TOGGLE, !toggle);
        UiFireEvent(panel, IMPORT_BUTTON, EVENT_COMMIT);
        EXPECT_EQ(toggleAtCommit, toggle);
        EXPECT_EQ(summaryAtCommit, !toggle);
    }
    EXPECT_EQ(commits, 3);
    DiscardPanel(panel);
}

TEST_F(Window, MissingResourcesAndPanelsAreRefused)
{
    EXPECT_LT(LoadPanel(0, "/nonexistent/ExcelKovanReport.uir", MAIN_PANEL_ID), 0);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, 2), 0);
    /* Every name the resource binds must be known, the drop callback too. */
    static const UiCallback partial[] = {
        {"Import", recordCommit}, {"Quit", recordCommit}, {"Info", recordCommit}, {nullptr, nullptr}};
    RegisterCallbacks(partial);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID), 0);
}

/* What the box held each time the window was let repaint during an import. */
static std::vector<std::string> repaints;
static std::vector<int> busyAtRepaint;

static void recordRepaint(void)
{
    char text[16384];
    UiReadTextBox(statusPanel(), STATUS_BOX, text, sizeof text); /* appMain's panel too */
    repaints.push_back(text);
    busyAtRepaint.push_back(UiCursorIsBusy());
}

TEST_F(Window, FileNamedOnTheCommandLineIsImportedAtStart)
{
    ScratchDir dir;
    writeResultFile(dir.path("run.csv"), 2);
    repaints.clear();
    UiSetRepaintHook(recordRepaint);
    /* Quit comes after the file and finds the instance the import started,
       with nothing open to ask about. */
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptConfirmAnswer(1);
    char program[] = "ExcelKovanReport";
    char relative[] = "run.csv"; /* against the working directory at start */
    char *argv[] = {program, relative, nullptr};
    EXPECT_EQ(appMain(2, argv), 0);
    UiSetRepaintHook(nullptr);

    EXPECT_EQ(UiFileDialogCount(), 0);
    EXPECT_EQ(UiConfirmCount(), 0);
    ASSERT_FALSE(repaints.empty());
    EXPECT_EQ(repaints.front(), "File valid, processing data.\nImporting run 1 of 2");
    EXPECT_EQ(cellOfXlsx(dir.path("run.xlsx"), 1, "G4"), "'G.168(2007) 2Aa - Convergence 2'");
}

TEST_F(Window, DroppedFilesAreImportedOneAfterTheOther)
{
    ScratchDir dir;
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    DisplayPanel(panelHandle);
    std::string first = writeResultFile(dir.path("first.csv"), 1);
    std::string second = writeResultFile(dir.path("second.log"), 3);
    const char *files[] = {first.c_str(), second.c_str()};
    EXPECT_EQ(UiDropFiles(panelHandle, nullptr, 0), 0);
    ASSERT_EQ(UiDropFiles(panelHandle, files, 2), 1);
    EXPECT_FALSE(fileExists(dir.path("first.xlsx"))) << "a drop is imported from the event loop, not inside it";
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptConfirmAnswer(0);
    EXPECT_EQ(RunUserInterface(), 0);

    EXPECT_EQ(UiFileDialogCount(), 0);
    EXPECT_EQ(cellOfXlsx(dir.path("first.xlsx"), 0, "G3"), "'10:00:00'");
    EXPECT_EQ(cellOfXlsx(dir.path("second.xlsx"), 2, "G3"), "'10:00:00'");
    int colour;
    std::vector<std::string> expected = importedLines(dir.path("second.xlsx"), 3);
    expected.push_back("first.csv: imported into " + dir.path("first.xlsx"));
    expected.push_back("second.log: imported into " + dir.path("second.xlsx"));
    expected.push_back("2 files: 2 imported, 0 failed");
    EXPECT_EQ(linesOf(box(panelHandle, &colour)), expected);
    EXPECT_EQ(colour, COLOUR_BLACK);
    DiscardPanel(panelHandle);
}

/* Each import starts the box afresh; the outcome of every file of a drop or
   a command line still shows once the last has ended, and a failure keeps
   the box red whatever came after it. */
TEST_F(Window, EveryOutcomeOfSeveralFilesStaysInTheStatusBox)
{
    ScratchDir dir;
    writeFile(dir.path("garbage.log"), std::string(200, 'x') + "\n");
    std::string good = writeResultFile(dir.path("good.csv"), 2);
    std::string garbage = dir.path("garbage.log"), missing = dir.path("nosuch.csv");
    struct {
        std::vector<std::string> files;
        std::vector<std::string> outcomes;
    } cases[] = {
        {{garbage, missing, good},
         {"garbage.log: failed: ERROR! No applicable data found in file: " + garbage,
          "nosuch.csv: failed: ERROR! " + missing + " is not a valid test file",
          "good.csv: imported into " + dir.path("good.xlsx"), "3 files: 1 imported, 2 failed"}},
        {{good, garbage, missing},
         {"good.csv: imported into " + dir.path("good (2).xlsx"),
          "garbage.log: failed: ERROR! No applicable data found in file: " + garbage,
          "nosuch.csv: failed: ERROR! " + missing + " is not a valid test file", "3 files: 1 imported, 2 failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files[0]);
        panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
        statusShowOn(panelHandle);
        ASSERT_GT(panelHandle, 0);
        DisplayPanel(panelHandle);
        std::vector<const char *> files;
        for (const std::string &file : c.files)
            files.push_back(file.c_str());
        ASSERT_EQ(UiDropFiles(panelHandle, files.data(), (int)files.size()), 1);
        UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
        EXPECT_EQ(RunUserInterface(), 0);
        int colour;
        std::vector<std::string> lines = linesOf(box(panelHandle, &colour));
        ASSERT_GE(lines.size(), c.outcomes.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.outcomes.size(), lines.end()), c.outcomes);
        EXPECT_EQ(colour, COLOUR_RED);
        DiscardPanel(panelHandle);
    }
}

TEST_F(Window, DroppedNamesKeepTheirBytes)
{
    ScratchDir dir;
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    DisplayPanel(panelHandle);
    /* Not UTF-8, and a byte that a URL carries only percent-encoded. */
    std::string latin1 = writeResultFile(dir.path("b\xff.csv"), 1);
    std::string percent = writeResultFile(dir.path("50% #1.csv"), 1);
    const char *files[] = {latin1.c_str(), percent.c_str()};
    ASSERT_EQ(UiDropFiles(panelHandle, files, 2), 1);
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptConfirmAnswer(0);
    EXPECT_EQ(RunUserInterface(), 0);

    EXPECT_EQ(cellOfXlsx(dir.path("b\xff.xlsx"), 0, "G3"), "'10:00:00'");
    EXPECT_EQ(cellOfXlsx(dir.path("50% #1.xlsx"), 0, "G3"), "'10:00:00'");
    DiscardPanel(panelHandle);
}

TEST_F(Window, ProgressShowsDuringALongImportAndIsGoneAtItsEnd)
{
    ScratchDir dir;
    const int runs = 150;
    std::string file = writeResultFile(dir.path("long.csv"), runs);
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    DisplayPanel(panelHandle);
    repaints.clear();
    busyAtRepaint.clear();
    UiSetRepaintHook(recordRepaint);
    UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
    UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
    UiSetRepaintHook(nullptr);

    /* Each repaint showed the box's lines with the progress line last,
       under a busy cursor: the runs counting up, then the sheets of the
       save (one per run) counting up to the last. */
    ASSERT_FALSE(repaints.empty());
    int lastRun = 0, lastSheet = 0;
    for (size_t i = 0; i < repaints.size(); i++) {
        std::vector<std::string> lines = linesOf(repaints[i]);
        ASSERT_EQ(lines.size(), 2u) << repaints[i];
        EXPECT_EQ(lines[0], "File valid, processing data.");
        int done = 0, total = 0;
        if (sscanf(lines[1].c_str(), "Importing run %d of %d", &done, &total) == 2) {
            EXPECT_EQ(lastSheet, 0) << "a run after the save began";
            EXPECT_GT(done, lastRun);
            lastRun = done;
        } else {
            ASSERT_EQ(sscanf(lines[1].c_str(), "Saving sheet %d of %d", &done, &total), 2) << lines[1];
            EXPECT_GT(done, lastSheet);
            lastSheet = done;
        }
        EXPECT_EQ(total, runs);
        EXPECT_LE(done, runs);
        EXPECT_TRUE(busyAtRepaint[i]) << i;
    }
    EXPECT_EQ(linesOf(repaints.front())[1], "Importing run 1 of 150");
    EXPECT_EQ(lastRun, runs);
    EXPECT_EQ(linesOf(repaints.back())[1], "Saving sheet 150 of 150");
    /* Afterwards: exactly the import's own lines, and the normal cursor. */
    int colour;
    EXPECT_EQ(linesOf(box(panelHandle, &colour)), importedLines(dir.path("long.xlsx"), runs));
    EXPECT_EQ(colour, COLOUR_BLACK);
    EXPECT_FALSE(UiCursorIsBusy());
    DiscardPanel(panelHandle);
}

TEST_F(Window, ProgressLineStaysLastWhileTheBoxChangesBeneathIt)
{
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    statusMessage(0, 1, "first");
    ASSERT_EQ(ShowProgress(panelHandle, STATUS_BOX, PROGRESS_RUNS, 3, 10), 0);
    EXPECT_EQ(box(panelHandle), "first\nImporting run 3 of 10");
    statusMessage(0, 0, "second");
    EXPECT_EQ(box(panelHandle), "first\nsecond\nImporting run 3 of 10");
    statusMessage(1, 1, "replaced");
    EXPECT_EQ(box(panelHandle), "replaced\nImporting run 3 of 10");
    ShowProgress(panelHandle, STATUS_BOX, PROGRESS_RUNS, 0, 0);
    int colour;
    EXPECT_EQ(box(panelHandle, &colour), "replaced");
    EXPECT_EQ(colour, COLOUR_RED);
    EXPECT_FALSE(UiCursorIsBusy());
    DiscardPanel(panelHandle);
}

/* The saved workbook is opened by the desktop when the import ends; when
   that cannot be done, the reason follows the saved-as line in the box's
   colour: black after a good import, red after a failed one. */
TEST_F(Window, AWorkbookThatCannotBeOpenedIsSaidSoAfterItsName)
{
    struct {
        const char *program; /* what xdg-mime names for .xlsx */
        int failAfterCalls;  /* -1: the import succeeds */
        const char *reason;
    } cases[] = {
        {"", -1, "no program to open .xlsx files is set up."},
        {"libreoffice-calc.desktop", -1, "the desktop could not start a program for it."},
        {"", 60, "no program to open .xlsx files is set up."},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        resetProgramState();
        setDefaultProgram(c.program);
        panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
        statusShowOn(panelHandle);
        ASSERT_GT(panelHandle, 0);
        std::string file = writeResultFile(dir.path("run.csv"), 2);
        std::string workbook = dir.path("run.xlsx");
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        ExcelHost_FailAfterCalls(c.failAfterCalls);
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        ExcelHost_FailAfterCalls(-1);

        std::string opening = "Cannot open " + workbook + ": " + c.reason;
        std::vector<std::string> expected = {"File valid, processing data.", "Workbook saved as " + workbook + ".",
                                             opening, "2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit",
                                             "Result file processing complete."};
        int expectedColour = COLOUR_BLACK;
        if (c.failAfterCalls >= 0) {
            char failure[ERROR_TEXT_SIZE];
            CA_GetAutomationErrorString(EXCEL_E_FAIL, failure, sizeof failure);
            expected = {failure, "Partial workbook saved as " + workbook + ": 1 of 2 runs.", opening,
                        "1 run: 0 PASS, 0 FAIL, 0 NoRq, 1 no limit"};
            expectedColour = COLOUR_RED;
        }
        int colour;
        EXPECT_EQ(linesOf(box(panelHandle, &colour)), expected) << c.program << c.failAfterCalls;
        EXPECT_EQ(colour, expectedColour) << c.program << c.failAfterCalls;
        EXPECT_TRUE(fileExists(workbook));
        DiscardPanel(panelHandle);
    }
}

/* The question before a large workbook opens, with its HTML report on:
   Yes opens the report, No the workbook, Cancel neither (the workbook
   stays saved, and the box says it was not opened); a document the
   desktop cannot open gets its line, the report's as the workbook's. */
TEST_F(Window, EachAnswerToTheLargeWorkbookQuestionIsSaid)
{
    ScratchDir dir;
    std::string text = std::string("Kovan results\n") + headerLayout1 + "\n";
    for (int i = 0; i < 200; i++)
        text += recordLine({"01/02/2011", "10:00:00", "G.168(2007) 2Aa - run " + std::to_string(i), "Span A", "1",
                            "ECAN"},
                           "0.1", {}, 3) +
                "\n";
    std::string file = dir.path("large.csv");
    writeFile(file, text);
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panelHandle, 0);
    statusShowOn(panelHandle);
    struct {
        int html, answer;
        const char *opening; /* the line after the totals' place, "" for none */
    } cases[] = {
        {1, ANSWER_YES, "Cannot open %r: no program to open .html files is set up."},
        {1, ANSWER_NO, "Cannot open %w: no program to open .xlsx files is set up."},
        {1, ANSWER_CANCEL, "Not opened in the spreadsheet program: open the workbook when you need it."},
        {0, 0, "Not opened in the spreadsheet program: open the workbook when you need it."},
        {0, 1, "Cannot open %w: no program to open .xlsx files is set up."},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        UiResetScript();
        UiSetToggle(panelHandle, HTML_TOGGLE, c.html);
        UiScriptConfirmAnswer(c.answer);
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        std::string suffix = n == 0 ? "" : " (" + std::to_string(n + 1) + ")";
        std::string workbook = dir.path("large" + suffix + ".xlsx");
        std::string report = dir.path("large" + suffix + ".html");
        std::string opening = c.opening;
        size_t at = opening.find('%');
        if (at != std::string::npos)
            opening.replace(at, 2, opening[at + 1] == 'r' ? report : workbook);
        std::string shown = box(panelHandle);
        EXPECT_EQ(UiConfirmCount(), 1);
        EXPECT_TRUE(fileExists(workbook)) << shown;
        EXPECT_NE(shown.find("Workbook saved as " + workbook + ".\n"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\n" + opening + "\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Cannot open") == std::string::npos, c.opening[0] == 'N') << shown;
        n++;
    }
    UiSetToggle(panelHandle, HTML_TOGGLE, 0);
    DiscardPanel(panelHandle);
}

/* Runs xdotool: once a window whose title matches title shows (and has
   taken the focus, as Qt gives it a dialog), key is pressed through the X
   server's test extension, as a keyboard does, to the focused window. */
static pid_t pressWhenShown(const char *title, const char *key)
{
    std::string line = std::string("xdotool search --sync --onlyvisible --name '") + title +
                       "' >/dev/null && sleep 0.5 && xdotool key " + key;
    const char *args[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, (char *const *)args, environ) != 0)
        return -1;
    return pid;
}

/* The dialogs on a real X server (Xvfb, Window.xvfb.*), keys pressed with
   xdotool: on the three-answer question Escape answers neither and Enter
   the default button; closing the box, as its close box does, neither;
   on the Yes/No question Escape answers No. */
TEST_F(Window, EscapeAndTheCloseBoxAnswerNeither)
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (!platform || strcmp(platform, "xcb") != 0)
        GTEST_SKIP() << "needs an X server: run as Window.xvfb.EscapeAndTheCloseBoxAnswerNeither";
    static bool timedOut;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        timedOut = true;
        if (QWidget *shown = QApplication::activeModalWidget())
            shown->close();
    });
    struct {
        const char *key;
        int defaultAnswer, expected;
    } cases[] = {
        {"Escape", ANSWER_YES, ANSWER_CANCEL},
        {"Escape", ANSWER_NO, ANSWER_CANCEL},
        {"Return", ANSWER_YES, ANSWER_YES},
        {"Return", ANSWER_NO, ANSWER_NO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.defaultAnswer));
        UiResetScript();
        timedOut = false;
        pid_t presser = pressWhenShown("^Three answers$", c.key);
        ASSERT_GT(presser, 0) << "xdotool";
        guard.start(30000);
        int answer = yesNoCancelPopup("Three answers", "Open it?", c.defaultAnswer);
        guard.stop();
        int status = -1;
        waitpid(presser, &status, 0);
        EXPECT_FALSE(timedOut);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(answer, c.expected);
    }

    timedOut = false;
    QTimer::singleShot(300, [] {
        if (QWidget *shown = QApplication::activeModalWidget())
            shown->close();
    });
    guard.start(30000);
    EXPECT_EQ(yesNoCancelPopup("Three answers", "Open it?", ANSWER_YES), ANSWER_CANCEL);
    guard.stop();
    EXPECT_FALSE(timedOut);

    timedOut = false;
    pid_t presser = pressWhenShown("^Two answers$", "Escape");
    ASSERT_GT(presser, 0);
    guard.start(30000);
    EXPECT_EQ(ConfirmPopup("Two answers", "Open it?"), 0);
    guard.stop();
    int status = -1;
    waitpid(presser, &status, 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/*
 * Settings across a restart: two sessions, each a process of its own (this
 * program started again with --session), share a scratch configuration
 * folder. The first changes both toggles of two panels from their defaults
 * and takes a file from a folder; the second must find them so.
 */
#define SESSION_CHECK(condition)                                                                                  \
    do {                                                                                                          \
        if (!(condition)) {                                                                                       \
            fprintf(stderr, "session %s: %s is not so (line %d)\n", which, #condition, __LINE__);                 \
            return 1;                                                                                             \
        }                                                                                                         \
    } while (0)

/* A panel beside the main one whose toggle is on by default, as a toggle
   added later would be: it is remembered by its name, with no code of its own. */
static const char extraPanel[] =
    "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"extraPanel\">"
    "<property name=\"panelId\" stdset=\"0\"><number>1</number></property>"
    "<widget class=\"QCheckBox\" name=\"summaryToggle\"><property name=\"checked\"><bool>true</bool></property>"
    "<property name=\"controlId\" stdset=\"0\"><number>8</number></property></widget></widget></ui>";
#define EXTRA_TOGGLE 8

/* One session in the folder `folder`: "first" or "second". Returns 0 when
   every check held. */
static int runSession(const char *which, const std::string &folder)
{
    static char name[] = "platform_qt_test";
    static char *argv[] = {name, nullptr};
    SESSION_CHECK(InitUserInterface(1, argv) == 1);
    SetApplicationNames(ORGANISATION_NAME, APPLICATION_NAME);
    RegisterCallbacks(appCallbacks);
    bool first = strcmp(which, "first") == 0;
    if (first)
        writeFile(folder + "/extra.uir", extraPanel);
    int main = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    int extra = LoadPanel(0, (folder + "/extra.uir").c_str(), 1);
    SESSION_CHECK(main > 0 && extra > 0);
    int apply = -1, summary = -1;
    GetCtrlVal(main, APPLY_TOGGLE, &apply);
    GetCtrlVal(extra, EXTRA_TOGGLE, &summary);
    char start[PATH_MAX], path[PATH_MAX];
    SESSION_CHECK(getcwd(start, sizeof start));
    if (first) {
        SESSION_CHECK(apply == 0 && summary == 1);
        UiSetToggle(main, APPLY_TOGGLE, 1);
        UiSetToggle(extra, EXTRA_TOGGLE, 0);
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, (folder + "/run.csv").c_str());
        SESSION_CHECK(FileSelectPopup(start, "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path) ==
                      VAL_EXISTING_FILE_SELECTED);
        return 0;
    }
    SESSION_CHECK(apply == 1 && summary == 0);
    /* Before any import the intake asks for no folder, so the dialog opens
       where the last session took its file; the folder of a file imported
       since, which the intake asks for, is honoured. */
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    FileSelectPopup("", "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    SESSION_CHECK(folder == UiLastFileDialogDirectory());
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    FileSelectPopup("/", "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    SESSION_CHECK(strcmp(UiLastFileDialogDirectory(), "/") == 0);
    return 0;
}

/* Starts this program as one session; returns its exit status. */
static int startSession(const char *which, const std::string &configHome, const std::string &folder)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return -1;
    exe[n] = '\0';
    char option[] = "--session";
    std::string folderArg = folder;
    char *argv[] = {exe, option, const_cast<char *>(which), folderArg.data(), nullptr};
    std::string config = "XDG_CONFIG_HOME=" + configHome;
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back(*e);
    env.push_back(config.data());
    env.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Settings, SurviveARestart)
{
    ScratchDir dir;
    std::string config = dir.path("config");
    std::string folder = dir.path("results");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(startSession("first", config, folder), 0);
    std::string kept = readFile(config + "/" ORGANISATION_NAME "/" APPLICATION_NAME ".conf");
    EXPECT_NE(kept.find("applySpecToggle=true"), std::string::npos) << kept;
    EXPECT_EQ(startSession("second", config, folder), 0);
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--session") == 0)
        return runSession(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
