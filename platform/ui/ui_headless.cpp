/*
 * Display-free twin of the user interface. Panels are read from the same
 * resource file as the windowed one, but live in memory only: text boxes
 * keep what is written to them for the tests to read, and dialogs are
 * answered from a script set up beforehand. Files queued for a panel's drop
 * callback are handed to it when the event loop runs. The command-line
 * front end (whose console is its own, see cli/cli_console.cpp) and the
 * tests run on it.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "platform/ui/panel_file.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_headless_private.h"
#include "platform/ui/ui_script.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {
typedef struct Control {
    std::string callback; /* bound callback name, may be empty */
    std::string text;     /* a text box's contents */
    int colour = 0;       /* text colour, 0xRRGGBB */
    int value = 0;        /* a toggle's value */
} Control;
} // namespace

namespace {
typedef struct Panel {
    bool loaded = false;
    std::string dropCallback; /* callback for files dropped on the panel, may be empty */
    std::map<int, Control> controls;
} Panel;
} // namespace

namespace {
/* The display-free run-time's one session, as long as the program. */
struct HeadlessSession {
    const UiCallback *callbacks = nullptr;
    std::map<int, Panel> panels;
    int nextPanel = 1;
    int lastPanel = 0;
    int quitRequested = 0;
    int quitValue = 0;
    std::deque<std::pair<int, std::string>> droppedFiles; /* panel, path */
};
} // namespace

static HeadlessSession ui;

static CtrlCallbackPtr findCallback(const std::string &name)
{
    for (const UiCallback *c = ui.callbacks; c && c->name; c++)
        if (name == c->name)
            return c->function;
    return nullptr;
}

/* The box's text, created on demand: the command line writes status lines
   without loading a panel. */
static Control &controlOf(int panel, int control)
{
    return ui.panels[panel].controls[control];
}

/* The same answers without Qt: the usage is the description alone. */
int ParseCommandLine(int argc, char **argv, const char *description, const char *version)
{
    for (int i = 1; i < argc && argv[i] && strcmp(argv[i], "--") != 0; i++) {
        const char *option = argv[i];
        if (option[0] != '-' || option[1] == '\0')
            continue;
        option += option[1] == '-' ? 2 : 1;
        if (strcmp(option, "help") == 0 || strcmp(option, "h") == 0) {
            printf("%s\n", description);
            return 0;
        }
        if (strcmp(option, "version") == 0 || strcmp(option, "v") == 0) {
            fputs(version, stdout);
            return 0;
        }
        fprintf(stderr, "%s: Unknown option '%s'.\n", argv[0], option);
        return 1;
    }
    return -1;
}

int InitUserInterface(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return 1;
}

void SetApplicationNames(const char *organisation, const char *application)
{
    (void)organisation, (void)application;
}

void RegisterCallbacks(const UiCallback *table)
{
    ui.callbacks = table;
}

/* Beside the program, or in the installed data folder relative to it. */
static std::string resourcePath(const char *fileName)
{
    if (strchr(fileName, '/'))
        return fileName;
    std::string dir = programFolder();
    if (dir.empty())
        return fileName;
    std::string beside = dir + fileName;
    std::string installed = dir + KOVAN_DATA_FROM_BIN "/" + fileName;
    return EntryExists(beside.c_str()) == 1 || EntryExists(installed.c_str()) != 1 ? beside : installed;
}

/* The whole of the file at path into *text. Returns 0 or -1. */
static int readWhole(const std::string &path, std::string *text)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text->append(buffer, n);
    int failed = ferror(f);
    fclose(f);
    return failed ? -1 : 0;
}

/* The controls among the form's widgets: each one's controlId and callback. */
static void takeControls(const PanelNode &node, Panel &panel)
{
    for (const PanelNode &child : node.children) {
        int id = child.kind == "widget" ? panelNumber(child, "controlId", 0) : 0;
        if (id > 0)
            panel.controls[id].callback = panelProperty(child, "callback", "");
        takeControls(child, panel);
    }
}

/* Reads the panel's controls from the Designer file (panel_file.h): each
   widget's dynamic properties controlId and callback, and the top widget's
   panelId and dropCallback. */
static int readPanel(const std::string &path, int panelId, Panel &panel)
{
    std::string text, error;
    if (readWhole(path, &text) < 0)
        return -1;
    PanelNode form;
    if (readPanelText(text, &form, &error) < 0 || panelNumber(form, "panelId", -1) != panelId)
        return -2;
    panel.dropCallback = panelProperty(form, "dropCallback", "");
    takeControls(form, panel);
    for (auto &entry : panel.controls)
        if (!entry.second.callback.empty() && !findCallback(entry.second.callback))
            return -3;
    if (!panel.dropCallback.empty() && !findCallback(panel.dropCallback))
        return -3;
    return 0;
}

int LoadPanel(int parentPanel, const char *fileName, int panelId)
{
    (void)parentPanel;
    Panel panel;
    int rc = readPanel(resourcePath(fileName), panelId, panel);
    if (rc < 0)
        return rc;
    panel.loaded = true;
    int handle = ui.nextPanel++;
    ui.panels[handle] = panel;
    ui.lastPanel = handle;
    return handle;
}

int DisplayPanel(int panel)
{
    return ui.panels.count(panel) && ui.panels[panel].loaded ? 0 : -1;
}

/* Files waiting for a drop callback go first, then the scripted events. */
int RunUserInterface(void)
{
    ui.quitRequested = 0;
    while (!ui.quitRequested && !ui.droppedFiles.empty()) {
        std::pair<int, std::string> file = ui.droppedFiles.front();
        ui.droppedFiles.pop_front();
        if (!ui.panels.count(file.first))
            continue;
        CtrlCallbackPtr function = findCallback(ui.panels[file.first].dropCallback);
        if (function)
            function(file.first, 0, EVENT_FILE_DROPPED, (void *)file.second.c_str(), 0, 0);
    }
    int control, event;
    while (!ui.quitRequested && takeScriptedEvent(&control, &event))
        fireControlEvent(ui.lastPanel, control, event);
    return ui.quitValue;
}

int QuitUserInterface(int value)
{
    ui.quitRequested = 1;
    ui.quitValue = value;
    return 0;
}

int DiscardPanel(int panel)
{
    return ui.panels.erase(panel) ? 0 : -1;
}

int GetCtrlVal(int panel, int control, int *value)
{
    *value = controlOf(panel, control).value;
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    if (attribute != ATTR_TEXT_COLOR)
        return -1;
    controlOf(panel, control).colour = value;
    return 0;
}

int ResetTextBox(int panel, int control, const char *text)
{
    Control &box = controlOf(panel, control);
    box.text = text;
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    Control &box = controlOf(panel, control);
    if (index >= 0) {
        size_t at = 0;
        for (int line = 0; line < index && at != std::string::npos; line++) {
            at = box.text.find('\n', at);
            if (at != std::string::npos)
                at++;
        }
        if (at != std::string::npos) {
            box.text.insert(at, std::string(text) + "\n");
            return 0;
        }
    }
    box.text += box.text.empty() ? text : "\n" + std::string(text);
    return 0;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *path)
{
    (void)defaultFileSpec, (void)fileTypeList, (void)title, (void)buttonLabel;
    (void)restrictDirectory, (void)restrictExtension, (void)allowCancel, (void)allowMakeDirectory;
    int result;
    std::string chosen;
    if (!takeScriptedFileAnswer(defaultDirectory, &result, &chosen))
        return VAL_NO_FILE_SELECTED;
    CopyText(path, PATH_MAX, chosen.c_str(), -1);
    return result;
}

int ConfirmPopup(const char *title, const char *message)
{
    (void)title;
    (void)message;
    int answer;
    return takeScriptedConfirmAnswer(&answer) ? answer : 0;
}

/* Unscripted, nobody answers: neither, as Escape would. */
int yesNoCancelPopup(const char *title, const char *message, int defaultAnswer)
{
    (void)title;
    (void)message;
    (void)defaultAnswer;
    int answer;
    return takeScriptedConfirmAnswer(&answer) ? answer : ANSWER_CANCEL;
}

/* Without a display there is nothing to show progress on. */
int ShowProgress(int panel, int control, int what, int done, int total)
{
    (void)panel, (void)control, (void)what, (void)done, (void)total;
    return 0;
}

int PendingDroppedFiles(void)
{
    return (int)ui.droppedFiles.size();
}

int QueueDroppedFile(int panel, const char *path)
{
    if (!ui.panels.count(panel) || ui.panels[panel].dropCallback.empty())
        return -1;
    ui.droppedFiles.push_back({panel, path});
    return 0;
}

/* Nothing is shown without a display, and that is no failure. */
int OpenDocument(const char *path, char *message, int size)
{
    (void)path;
    CopyText(message, size, "", -1);
    return 1;
}

int UiHasDisplay(void)
{
    return 0;
}

/* ----------------------------------------------------------------------
 * What the test seams reach (ui_headless_private.h, ui_script.h)
 * ---------------------------------------------------------------------- */

int fireControlEvent(int panel, int control, int event)
{
    if (!ui.panels.count(panel) || !ui.panels[panel].controls.count(control))
        return -1;
    CtrlCallbackPtr function = findCallback(ui.panels[panel].controls[control].callback);
    if (!function)
        return -1;
    function(panel, control, event, nullptr, 0, 0);
    return 0;
}

void setControlValue(int panel, int control, int value)
{
    controlOf(panel, control).value = value;
}

int readControlText(int panel, int control, std::string *text)
{
    Control &box = controlOf(panel, control);
    *text = box.text;
    return box.colour;
}

int panelExists(int panel)
{
    return ui.panels.count(panel) ? 1 : 0;
}

void forgetQueuedFiles(void)
{
    ui.droppedFiles.clear();
}
