/*
 * The Win32 window, cross-built and run under Wine (or on Windows): the
 * Designer file loads with its ids and callbacks and is laid out, the help
 * shows in black, clicks and right-clicks reach the callbacks, and the
 * toggles are read at each commit. Then the desktop's habits: a file named
 * on the command line or dropped on the window (the shell's WM_DROPFILES)
 * is imported, the outcome of each of several files stays, settings survive
 * a restart in the registry, a long import shows its progress and a busy
 * cursor and leaves neither behind, and a saved workbook that no program
 * opens is reported in the box.
 *
 * HKEY_CURRENT_USER is a scratch key of its own for the whole program
 * (RegOverridePredefKey), so that nothing of the user's settings is read or
 * written.
 */
#include "app/app.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

/* The scratch key that stands for HKEY_CURRENT_USER, below the real one. */
static std::wstring scratchUserKey(void)
{
    return L"Software\\KovanTests\\user-" + std::to_wstring(GetCurrentProcessId());
}

/* Sends every use of HKEY_CURRENT_USER to the key path below the real one. */
static bool overrideUserKey(const std::wstring &path)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

/* A registry value below the program's key, as text ("" when missing). */
static std::string keptValue(const wchar_t *sub, const wchar_t *name)
{
    std::wstring path = std::wstring(L"Software\\" ORGANISATION_NAME L"\\" APPLICATION_NAME L"\\") + sub;
    wchar_t text[1024];
    DWORD value = 0, size = sizeof text, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_ANY, &type, text, &size) != ERROR_SUCCESS)
        return "";
    if (type == REG_DWORD) {
        memcpy(&value, text, sizeof value);
        return std::to_string(value);
    }
    char narrow[1024];
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    return narrow;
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

/* A path as the program shows it: with the system's backslashes. */
static std::string shown(std::string path)
{
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

/* The box after a good import of `runs` runs with the limits off, in a
   system where no program opens .xlsx files. */
static std::vector<std::string> importedLines(const std::string &path, int runs)
{
    std::string n = std::to_string(runs), workbook = shown(path);
    return {"File valid, processing data.", "Workbook saved as " + workbook + ".",
            "Cannot open " + workbook + ": no program to open .xlsx files is set up.",
            n + " runs: 0 PASS, 0 FAIL, 0 NoRq, " + n + " no limit", "Result file processing complete."};
}

static RECT placeOf(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), (POINT *)&r, 2);
    return r;
}

/* The window of a control, through the run-time's private seam. */
HWND controlWindow(int panel, int control);
HWND panelWindow(int panel);

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(overrideUserKey(scratchUserKey()));
        static char name[] = "platform_win_test";
        static char *argv[] = {name, nullptr};
        ASSERT_EQ(InitUserInterface(1, argv), 1);
        SetApplicationNames(ORGANISATION_NAME, APPLICATION_NAME);
    }
    static void TearDownTestSuite()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, scratchUserKey().c_str());
    }
    void SetUp() override
    {
        resetProgramState();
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
    /* The form's title, and the program's icon (made from the SVG) in both sizes. */
    HWND top = panelWindow(panelHandle);
    wchar_t title[128];
    GetWindowTextW(top, title, 128);
    EXPECT_STREQ(title, L"Kovan G.168 Result Viewer");
    EXPECT_NE(GetClassLongPtrW(top, GCLP_HICON), 0);
    EXPECT_NE(GetClassLongPtrW(top, GCLP_HICONSM), 0);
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
    /* A click on the toggle itself is a commit too, read after it changed. */
    SendMessageW(controlWindow(panel, APPLY_TOGGLE), BM_CLICK, 0, 0);
    EXPECT_EQ(commits, 4);
    EXPECT_EQ(toggleAtCommit, 0);
    DiscardPanel(panel);
}

TEST_F(Window, MissingResourcesAndPanelsAreRefused)
{
    EXPECT_LT(LoadPanel(0, "C:\\nonexistent\\ExcelKovanReport.uir", MAIN_PANEL_ID), 0);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, 2), 0);
    /* Every name the resource binds must be known, the drop callback too. */
    static const UiCallback partial[] = {
        {"Import", recordCommit}, {"Quit", recordCommit}, {"Info", recordCommit}, {nullptr, nullptr}};
    RegisterCallbacks(partial);
    EXPECT_LT(LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID), 0);
}

/* The controls are laid out as Qt lays out the form: the status box above
   the row of buttons, both across the window; the row's spacer keeps Quit
   at the right edge; and so again after the window was made larger. */
TEST_F(Window, TheLayoutFollowsTheWindowsSize)
{
    int panel = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panel, 0);
    HWND top = panelWindow(panel);
    for (int grow : {0, 300}) {
        RECT outer;
        GetWindowRect(top, &outer);
        SetWindowPos(top, nullptr, 0, 0, outer.right - outer.left + grow, outer.bottom - outer.top + grow,
                     SWP_NOMOVE | SWP_NOZORDER);
        RECT client, status = placeOf(controlWindow(panel, STATUS_BOX));
        GetClientRect(top, &client);
        RECT import = placeOf(controlWindow(panel, IMPORT_BUTTON)),
             quit = placeOf(controlWindow(panel, QUIT_BUTTON));
        RECT apply = placeOf(controlWindow(panel, APPLY_TOGGLE));
        SCOPED_TRACE(grow);
        EXPECT_GT(status.left, 0);
        EXPECT_EQ(status.left, import.left);
        EXPECT_EQ(client.right - status.right, status.left) << "the same margin on both sides";
        EXPECT_EQ(quit.right, status.right);
        EXPECT_LT(status.bottom, import.top);
        EXPECT_EQ(client.bottom - import.bottom, status.left);
        EXPECT_GT(status.bottom - status.top, (client.bottom - client.top) / 2);
        EXPECT_LT(import.right, apply.left);
        EXPECT_EQ((import.top + import.bottom) / 2, (apply.top + apply.bottom) / 2) << "one row";
    }
    /* It cannot be made smaller than its controls need. */
    SetWindowPos(top, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
    MINMAXINFO limits = {};
    SendMessageW(top, WM_GETMINMAXINFO, 0, (LPARAM)&limits);
    RECT outer;
    GetWindowRect(top, &outer);
    EXPECT_GT(limits.ptMinTrackSize.x, 300);
    EXPECT_GE(outer.right - outer.left, limits.ptMinTrackSize.x);
    DiscardPanel(panel);
}

/* Moved to a screen of 1.5 times the DPI (the system's WM_DPICHANGED with
   the rectangle it suggests), the window lays itself out at the new scale:
   margins and the buttons' height grow by half, and the font with them. */
TEST_F(Window, AScreenOfAnotherDpiScalesTheLayout)
{
    int panel = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    ASSERT_GT(panel, 0);
    HWND top = panelWindow(panel);
    UINT dpi = GetDpiForWindow(top);
    ASSERT_GT(dpi, 0u);
    RECT before = placeOf(controlWindow(panel, QUIT_BUTTON)), status = placeOf(controlWindow(panel, STATUS_BOX));
    LONG fontBefore = 0;
    LOGFONTW font;
    if (GetObjectW((HFONT)SendMessageW(controlWindow(panel, QUIT_BUTTON), WM_GETFONT, 0, 0), sizeof font, &font))
        fontBefore = font.lfHeight;
    RECT outer;
    GetWindowRect(top, &outer);
    RECT suggested = {outer.left, outer.top, outer.left + (outer.right - outer.left) * 3 / 2,
                      outer.top + (outer.bottom - outer.top) * 3 / 2};
    UINT larger = dpi * 3 / 2;
    SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(larger, larger), (LPARAM)&suggested);
    RECT after = placeOf(controlWindow(panel, QUIT_BUTTON)),
         statusAfter = placeOf(controlWindow(panel, STATUS_BOX));
    EXPECT_EQ(after.bottom - after.top, MulDiv(before.bottom - before.top, 3, 2));
    EXPECT_EQ(statusAfter.left, MulDiv(status.left, 3, 2));
    ASSERT_TRUE(
        GetObjectW((HFONT)SendMessageW(controlWindow(panel, QUIT_BUTTON), WM_GETFONT, 0, 0), sizeof font, &font));
    EXPECT_NE(fontBefore, 0);
    EXPECT_GT(std::abs(font.lfHeight), std::abs(fontBefore));
    DiscardPanel(panel);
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
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    UiScriptConfirmAnswer(1);
    char program[] = "ExcelKovanReport.exe";
    char relative[] = "run.csv"; /* against the working directory at start */
    char *argv[] = {program, relative, nullptr};
    EXPECT_EQ(appMain(2, argv), 0);
    UiSetRepaintHook(nullptr);

    EXPECT_EQ(UiFileDialogCount(), 0);
    EXPECT_EQ(UiConfirmCount(), 0);
    ASSERT_FALSE(repaints.empty());
    EXPECT_EQ(repaints.front(), "File valid, processing data.\nImporting run 1 of 2");
    EXPECT_TRUE(fileExists(dir.path("run.xlsx")));
    /* The folder of the file is the file dialog's next start. */
    EXPECT_EQ(keptValue(L"fileDialog", L"lastFolder"), shown(dir.path("")));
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
    EXPECT_TRUE(fileExists(dir.path("first.xlsx")));
    EXPECT_TRUE(fileExists(dir.path("second.xlsx")));
    int colour;
    std::vector<std::string> expected = importedLines(dir.path("second.xlsx"), 3);
    expected.push_back("first.csv: imported into " + shown(dir.path("first.xlsx")));
    expected.push_back("second.log: imported into " + shown(dir.path("second.xlsx")));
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
    std::string shownGarbage = shown(garbage), shownMissing = shown(missing);
    struct {
        std::vector<std::string> files;
        std::vector<std::string> outcomes;
    } cases[] = {
        {{garbage, missing, good},
         {"garbage.log: failed: ERROR! No applicable data found in file: " + shownGarbage,
          "nosuch.csv: failed: ERROR! " + shownMissing + " is not a valid test file",
          "good.csv: imported into " + shown(dir.path("good.xlsx")), "3 files: 1 imported, 2 failed"}},
        {{good, garbage, missing},
         {"good.csv: imported into " + shown(dir.path("good (2).xlsx")),
          "garbage.log: failed: ERROR! No applicable data found in file: " + shownGarbage,
          "nosuch.csv: failed: ERROR! " + shownMissing + " is not a valid test file",
          "3 files: 1 imported, 2 failed"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files[0]);
        panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
        statusShowOn(panelHandle);
        ASSERT_GT(panelHandle, 0);
        DisplayPanel(panelHandle);
        /* A file that is gone by the time the shell's drop arrives is still
           named in it, and so fails on its own line. */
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

/* The shell hands dropped names over in UTF-16; under the programs'
   manifest they reach the import as the UTF-8 the C run-time opens. */
TEST_F(Window, DroppedNamesOutsideAsciiKeepTheirLetters)
{
    ASSERT_EQ(GetACP(), 65001u) << "the test program lacks the manifest's UTF-8 code page";
    ScratchDir dir;
    panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    statusShowOn(panelHandle);
    ASSERT_GT(panelHandle, 0);
    DisplayPanel(panelHandle);
    std::string latin = writeResultFile(dir.path("\xc3\x84rger.csv"), 1);
    std::string cjk = writeResultFile(dir.path("\xe7\xb5\x90\xe6\x9e\x9c #1.csv"), 1);
    const char *files[] = {latin.c_str(), cjk.c_str()};
    ASSERT_EQ(UiDropFiles(panelHandle, files, 2), 1);
    UiScriptEvent(QUIT_BUTTON, EVENT_COMMIT);
    EXPECT_EQ(RunUserInterface(), 0);

    EXPECT_TRUE(fileExists(dir.path("\xc3\x84rger.xlsx")));
    EXPECT_TRUE(fileExists(dir.path("\xe7\xb5\x90\xe6\x9e\x9c #1.xlsx")));
    std::vector<std::string> lines = linesOf(box(panelHandle));
    EXPECT_EQ(lines.back(), "2 files: 2 imported, 0 failed");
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
       save counting up to the last. */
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
        EXPECT_TRUE(busyAtRepaint[i]) << i;
    }
    EXPECT_EQ(linesOf(repaints.front())[1], "Importing run 1 of 150");
    EXPECT_EQ(lastRun, runs);
    EXPECT_EQ(linesOf(repaints.back())[1], "Saving sheet 150 of 150");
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
    EXPECT_TRUE(UiCursorIsBusy());
    statusMessage(0, 0, "second");
    EXPECT_EQ(box(panelHandle), "first\nsecond\nImporting run 3 of 10");
    statusMessage(1, 1, "replaced");
    EXPECT_EQ(box(panelHandle), "replaced\nImporting run 3 of 10");
    /* A drop while the import runs is refused, as the Qt window refuses it. */
    const char *files[] = {"C:\\lab\\run.csv"};
    EXPECT_EQ(UiDropFiles(panelHandle, files, 1), 0);
    EXPECT_EQ(PendingDroppedFiles(), 0);
    ShowProgress(panelHandle, STATUS_BOX, PROGRESS_RUNS, 0, 0);
    int colour;
    EXPECT_EQ(box(panelHandle, &colour), "replaced");
    EXPECT_EQ(colour, COLOUR_RED);
    EXPECT_FALSE(UiCursorIsBusy());
    DiscardPanel(panelHandle);
}

/* The saved workbook is opened by the shell when the import ends; when no
   program is registered for .xlsx, the reason follows the saved-as line in
   the box's colour: black after a good import, red after a failed one. */
TEST_F(Window, AWorkbookThatCannotBeOpenedIsSaidSoAfterItsName)
{
    for (int failAfterCalls : {-1, 60}) {
        ScratchDir dir;
        resetProgramState();
        panelHandle = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
        statusShowOn(panelHandle);
        ASSERT_GT(panelHandle, 0);
        std::string file = writeResultFile(dir.path("run.csv"), 2);
        std::string workbook = shown(dir.path("run.xlsx"));
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, file.c_str());
        ExcelHost_FailAfterCalls(failAfterCalls);
        UiFireEvent(panelHandle, IMPORT_BUTTON, EVENT_COMMIT);
        ExcelHost_FailAfterCalls(-1);

        std::string opening = "Cannot open " + workbook + ": no program to open .xlsx files is set up.";
        std::vector<std::string> expected = {"File valid, processing data.", "Workbook saved as " + workbook + ".",
                                             opening, "2 runs: 0 PASS, 0 FAIL, 0 NoRq, 2 no limit",
                                             "Result file processing complete."};
        int expectedColour = COLOUR_BLACK;
        if (failAfterCalls >= 0) {
            char failure[ERROR_TEXT_SIZE];
            CA_GetAutomationErrorString(EXCEL_E_FAIL, failure, sizeof failure);
            expected = {failure, "Partial workbook saved as " + workbook + ": 1 of 2 runs.", opening,
                        "1 run: 0 PASS, 0 FAIL, 0 NoRq, 1 no limit"};
            expectedColour = COLOUR_RED;
        }
        int colour;
        EXPECT_EQ(linesOf(box(panelHandle, &colour)), expected) << failAfterCalls;
        EXPECT_EQ(colour, expectedColour) << failAfterCalls;
        EXPECT_TRUE(fileExists(workbook));
        DiscardPanel(panelHandle);
    }
}

/* The options answered before any window shows. */
TEST(CommandLine, HelpAndVersionAreAnsweredAndUnknownOptionsRefused)
{
    struct {
        std::vector<const char *> args;
        int status;
    } cases[] = {
        {{"ExcelKovanReport.exe", "--help"}, 0},      {{"ExcelKovanReport.exe", "-h"}, 0},
        {{"ExcelKovanReport.exe", "--version"}, 0},   {{"ExcelKovanReport.exe", "-v"}, 0},
        {{"ExcelKovanReport.exe", "--bogus"}, 1},     {{"ExcelKovanReport.exe", "run.csv"}, -1},
        {{"ExcelKovanReport.exe", "--", "-v"}, -1},   {{"ExcelKovanReport.exe"}, -1},
        {{"ExcelKovanReport.exe", "-", "--help"}, 0},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(ParseCommandLine((int)c.args.size(), argv.data(), "description", "version\n"), c.status)
            << c.args.back();
    }
}

/*
 * Settings across a restart: two sessions, each a process of its own (this
 * program started again with --session), share one scratch user key. The
 * first changes both toggles of two panels from their defaults and takes a
 * file from a folder; the second must find them so.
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

static int runSession(const char *which, const std::string &folder, const char *userKey)
{
    int n = MultiByteToWideChar(CP_ACP, 0, userKey, -1, nullptr, 0);
    std::wstring key(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, userKey, -1, key.data(), n);
    key.resize(n - 1);
    SESSION_CHECK(overrideUserKey(key));
    static char name[] = "platform_win_test";
    static char *argv[] = {name, nullptr};
    SESSION_CHECK(InitUserInterface(1, argv) == 1);
    SetApplicationNames(ORGANISATION_NAME, APPLICATION_NAME);
    RegisterCallbacks(appCallbacks);
    bool first = strcmp(which, "first") == 0;
    if (first)
        writeFile(folder + "\\extra.uir", extraPanel);
    int main = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    int extra = LoadPanel(0, (folder + "\\extra.uir").c_str(), 1);
    SESSION_CHECK(main > 0 && extra > 0);
    int apply = -1, summary = -1;
    GetCtrlVal(main, APPLY_TOGGLE, &apply);
    GetCtrlVal(extra, EXTRA_TOGGLE, &summary);
    char path[PATH_MAX];
    if (first) {
        SESSION_CHECK(apply == 0 && summary == 1);
        UiSetToggle(main, APPLY_TOGGLE, 1);
        UiSetToggle(extra, EXTRA_TOGGLE, 0);
        UiScriptFileAnswer(VAL_EXISTING_FILE_SELECTED, (folder + "\\run.csv").c_str());
        SESSION_CHECK(FileSelectPopup("C:\\", "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path) ==
                      VAL_EXISTING_FILE_SELECTED);
        return 0;
    }
    SESSION_CHECK(apply == 1 && summary == 0);
    /* Before any import the intake asks for no folder, so the dialog opens
       where the last session took its file; a folder asked for is honoured. */
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    FileSelectPopup("", "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    SESSION_CHECK(shown(folder) == UiLastFileDialogDirectory());
    UiScriptFileAnswer(VAL_NO_FILE_SELECTED, "");
    FileSelectPopup("C:\\", "*.csv", "*.csv;*.log", "", VAL_LOAD_BUTTON, 0, 0, 1, 0, path);
    SESSION_CHECK(strcmp(UiLastFileDialogDirectory(), "C:\\") == 0);
    return 0;
}

/* Starts this program as one session; returns its exit status. */
static int startSession(const char *which, const std::string &folder, const std::wstring &userKey)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    int n = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    std::wstring wideFolder(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wideFolder.data(), n);
    wideFolder.resize(n - 1);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --session " +
                           (which[0] == 'f' ? L"first" : L"second") + L" \"" + wideFolder + L"\" \"" + userKey +
                           L"\"";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return (int)status;
}

TEST(Settings, SurviveARestartInTheRegistry)
{
    ScratchDir dir;
    std::string folder = dir.path("results");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::wstring key = scratchUserKey() + L"-sessions";
    ASSERT_EQ(startSession("first", folder, key), 0);
    ASSERT_TRUE(overrideUserKey(key));
    EXPECT_EQ(keptValue(L"mainPanel", L"applySpecToggle"), "1");
    EXPECT_EQ(keptValue(L"extraPanel", L"summaryToggle"), "0");
    EXPECT_EQ(keptValue(L"fileDialog", L"lastFolder"), shown(folder));
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    EXPECT_EQ(startSession("second", folder, key), 0);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--session") == 0)
        return runSession(argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
