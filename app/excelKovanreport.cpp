/*
 * The program's main module: start-up, the panel callbacks and the help
 * text. An import runs to its end inside the callback that started it (the
 * Import button, or a file dropped on the panel or named on the command
 * line); the panel repaints meanwhile but does not react.
 */
#include "app/app.h"

#include "automation/automation.h"
#include "import/baseline.h"
#include "import/import.h"
#include "intake/intake.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "state/state.h"
#include "state/version.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

static const char *const helpLines[] = {
    "The Kovan G.168 Result Viewer UI is a Windows application that opens a",
    "Kovan *.csv result file and imports the data into MS Excel.",
    "         Tested with Zelkor version 9.3.6.0.",
    "To open a file click on Import Data and select the file.",
    "  To apply the 2007 g.168 Standard to the results toggle Apply g.168 Spec. On.",
    "  An Excel workbook will be opened with one test per sheet.",
    "  Each sheet contains the test parameters, results, and a graph of the results.",
    "  The MS Excel features are available to customize your workbook.",
    "To quit this application click on Quit.",
    "  You can chose whether to close Excel upon exit or leave Excel open.",
    "",
    "To see this message again press the right mouse button.",
};

#define HELP_TEXT_SIZE 1024

/* clang-format off */
const UiCallback appCallbacks[] = {
    {"Import", Import},
    {"Quit", Quit},
    {"Info", Info},
    {"ImportFile", ImportFile},
    {nullptr, nullptr},
};
/* clang-format on */

const char *appHelpText(void)
{
    static char text[HELP_TEXT_SIZE];
    int used = 0;
    int count = (int)(sizeof helpLines / sizeof helpLines[0]);
    for (int i = 0; i < count; i++) {
        if (i > 0)
            used += CopyText(text + used, HELP_TEXT_SIZE - used, "\n", -1);
        used += CopyText(text + used, HELP_TEXT_SIZE - used, helpLines[i], -1);
    }
    return text;
}

void appDescription(void)
{
    statusMessage(0, 1, appHelpText());
}

/* The files of one drop or one command line, imported one after the
   other: each import starts the status box afresh, so what each came to is
   kept here and shown below the last one's lines once it has ended. */
typedef struct FileRound {
    std::vector<std::string> outcomes; /* "<name>: <outcome>", one per file imported so far */
    int failed = 0;                    /* how many of them failed */
} FileRound;

/* What the window keeps between imports besides its toggles: the baseline
   chosen with the Baseline button, for this session only, the outcomes of
   the files of the drop or command line being imported, and what each
   import hands on to the next: the noise reference and the folder the
   dialog opens in. The window program's one struct of its own, beside the
   ProgramState; each import is given what it needs of it. */
typedef struct WindowSession {
    std::string baselinePath; /* the chosen result file; empty for none */
    BaselineFile baseline;    /* its runs, judged again before each import */
    FileRound fileRound;
    NoiseReference noise;     /* the reference the next import starts from */
    std::string resultFolder; /* the folder of the last file accepted; empty before */
} WindowSession;

static WindowSession session;

/* The toggles of the panel that delivered the event, read at every import. */
static ImportSettings panelSettings(int panel)
{
    ImportSettings settings;
    GetCtrlVal(panel, APPLY_TOGGLE, &settings.apply);
    GetCtrlVal(panel, SUMMARY_TOGGLE, &settings.summary);
    GetCtrlVal(panel, PRINT_ALL_ROWS_TOGGLE, &settings.printAllRows);
    GetCtrlVal(panel, HTML_TOGGLE, &settings.htmlReport);
    settings.keepSeries = settings.htmlReport;
    settings.showWorkbook = 1;
    return settings;
}

/* Judges the chosen baseline with settings into the session, so that it
   is read as the import it is compared with is: the file may have changed
   and the toggles moved since it was chosen. Returns 0, or -1 after showing
   why in red. */
static int judgeSessionBaseline(const ImportSettings &settings)
{
    char err[ERROR_TEXT_SIZE];
    session.baseline = BaselineFile{};
    if (judgeBaselineFile(session.baselinePath.c_str(), settings, &session.baseline, err) < 0) {
        char line[ERROR_TEXT_SIZE + 32];
        snprintf(line, sizeof line, "Baseline: %s", err);
        statusMessage(1, 1, line);
        return -1;
    }
    session.baseline.name = session.baselinePath;
    return 0;
}

/* Imports path with the panel's toggles, compared with the session's
   baseline when one is chosen, keeping what it came to in facts (null for
   none). Returns 0, or -1 when the import failed or the baseline could not
   be judged (the reason then in facts->error). */
static int importWithPanel(int panel, const char *path, ImportFacts *facts)
{
    ImportFacts own;
    if (!facts)
        facts = &own;
    ImportSettings settings = panelSettings(panel);
    settings.noise = session.noise;
    if (!session.baselinePath.empty()) {
        if (judgeSessionBaseline(settings) < 0) {
            if (facts)
                facts->error = "the baseline could not be read";
            return -1;
        }
        settings.baseline = &session.baseline;
    }
    int rc = importResultFile(program, path, settings, facts);
    /* As the noise tests of one file follow each other, so do those of
       the window's imports: the reference carries on. */
    session.noise = facts->noiseNext;
    if (!facts->resultFolder.empty())
        session.resultFolder = facts->resultFolder;
    return rc;
}

void appForgetSession(void)
{
    session = WindowSession{};
}

/* Forgets the baseline, and the outcomes of a drop with it. */
static void forgetBaseline(void)
{
    session.baselinePath.clear();
    session.baseline = BaselineFile{};
    session.fileRound = FileRound();
}

/* The Baseline button: asks for the baseline, or, with one chosen, whether
   to stop comparing; says the outcome in the status box. */
static void chooseBaseline(int panel)
{
    char line[PATH_SIZE + 96], shown[PATH_SIZE];
    if (!session.baselinePath.empty()) {
        snprintf(line, sizeof line, "Stop comparing the imports with %s?",
                 ShownName(session.baselinePath.c_str(), shown, PATH_SIZE));
        if (ConfirmPopup("Baseline", line) == 1) {
            forgetBaseline();
            statusMessage(0, 0, "Baseline: none; the next imports are not compared.");
        }
        return;
    }
    char path[PATH_SIZE], error[ERROR_TEXT_SIZE];
    if (chooseResultFile(session.resultFolder.c_str(), path, error) < 0)
        return;
    session.baselinePath = path;
    if (judgeSessionBaseline(panelSettings(panel)) < 0) {
        forgetBaseline();
        return;
    }
    snprintf(line, sizeof line, "Baseline: %s (%zu %s); the next imports are compared with it.",
             ShownName(path, shown, PATH_SIZE), session.baseline.runs.size(),
             session.baseline.runs.size() == 1 ? "run" : "runs");
    statusMessage(0, 0, line);
}

int Import(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK) {
        appDescription();
        return 0;
    }
    if (event != EVENT_COMMIT)
        return 0;
    if (control == BASELINE_BUTTON) {
        chooseBaseline(panel);
        return 0;
    }
    char path[PATH_SIZE], error[ERROR_TEXT_SIZE];
    if (chooseResultFile(session.resultFolder.c_str(), path, error) < 0) {
        statusMessage(1, 1, error);
        return 0;
    }
    importWithPanel(panel, path, nullptr);
    return 0;
}

/* The line of one file's outcome: "run.csv: imported into /lab/run.xlsx",
   or "bad.csv: failed: <why>". */
static std::string outcomeLine(const char *path, int rc, const ImportFacts &facts)
{
    char file[PATH_SIZE], name[PATH_SIZE], workbook[PATH_SIZE];
    SplitPath(path, nullptr, 0, nullptr, 0, file, PATH_SIZE);
    ShownName(file, name, PATH_SIZE);
    if (rc == 0)
        return std::string(name) + ": imported into " + ShownName(facts.workbook.c_str(), workbook, PATH_SIZE);
    std::string why = facts.error;
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    return std::string(name) + ": failed: " + why;
}

/* The dialog is skipped, every check after it is made. */
int ImportFile(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)control, (void)eventData1, (void)eventData2;
    const char *path = (const char *)callbackData;
    if (event != EVENT_FILE_DROPPED || !path)
        return 0;
    if (session.fileRound.outcomes.empty() && PendingDroppedFiles() == 0) {
        importWithPanel(panel, path, nullptr);
        return 0;
    }
    ImportFacts facts;
    int rc = importWithPanel(panel, path, &facts);
    session.fileRound.outcomes.push_back(outcomeLine(path, rc, facts));
    session.fileRound.failed += rc != 0;
    if (PendingDroppedFiles() > 0)
        return 0;
    /* The last of them: every outcome, in red when one failed, so that a
       later success never hides an earlier failure. */
    int isError = session.fileRound.failed > 0;
    for (const std::string &line : session.fileRound.outcomes)
        statusMessage(isError, 0, line.c_str());
    char total[96];
    size_t files = session.fileRound.outcomes.size();
    snprintf(total, sizeof total, "%zu files: %zu imported, %d failed", files, files - session.fileRound.failed,
             session.fileRound.failed);
    statusMessage(isError, 0, total);
    session.fileRound = FileRound();
    return 0;
}

int Quit(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK) {
        appDescription();
        return 0;
    }
    if (event != EVENT_COMMIT)
        return 0;
    shutdownExcel(program);
    QuitUserInterface(0);
    return 0;
}

int Info(int panel, int control, int event, void *callbackData, int eventData1, int eventData2)
{
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_RIGHT_CLICK)
        appDescription();
    return 0;
}

#define PROGRAM_NAME "ExcelKovanReport"

const char *appVersionText(void)
{
    static char text[VERSION_TEXT_SIZE];
    versionText(PROGRAM_NAME, text, sizeof text);
    return text;
}

/* The result files named on the command line, imported one after the other
   once the panel shows. The run-time has taken its own options out of argv
   by now and ends it with a null; the options of this program were answered
   before it started, so what is left are files, but for the "--" that ends
   the options. The names are passed on as bytes: they need not be text. */
static void queueNamedFiles(int panel, int argc, char **argv)
{
    char path[PATH_SIZE];
    int optionsEnded = 0;
    for (int i = 1; i < argc && argv[i]; i++) {
        if (!optionsEnded && strcmp(argv[i], "--") == 0) {
            optionsEnded = 1;
            continue;
        }
        QueueDroppedFile(panel, AbsolutePath(argv[i], path, PATH_SIZE) == 0 ? path : argv[i]);
    }
}

int appMain(int argc, char **argv)
{
    int answered = ParseCommandLine(argc, argv, "Kovan G.168 Result Viewer: imports result files into workbooks.",
                                    appVersionText());
    if (answered >= 0)
        return answered;
    if (!InitUserInterface(argc, argv))
        return -1;
    SetApplicationNames(ORGANISATION_NAME, APPLICATION_NAME);
    CA_InitActiveXThreadStyleForCurrentThread(0, COINIT_APARTMENTTHREADED);
    RegisterCallbacks(appCallbacks);
    int panel = LoadPanel(0, RESOURCE_FILE, MAIN_PANEL_ID);
    if (panel < 0) {
        fprintf(stderr, "ExcelKovanReport: cannot load panel %d of %s beside the program.\n", MAIN_PANEL_ID,
                RESOURCE_FILE);
        return -1;
    }
    statusShowOn(panel);
    appDescription();
    DisplayPanel(panel);
    queueNamedFiles(panel, argc, argv);
    RunUserInterface();
    DiscardPanel(panel);
    return 0;
}
