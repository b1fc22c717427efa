/*
 * Windowed user interface over plain Win32, for Windows, where Qt is not at
 * hand. A panel is a top-level window made from the same Designer file the
 * Qt window loads (read with panel_file.h): its push buttons, check boxes
 * and text boxes become the system's own controls, laid out as Qt's box
 * layouts lay them out, again at each resize and when the window moves to a
 * screen of another DPI. The dynamic properties mean what they mean there:
 * controlId, callback and shortcutKey on a control, panelId, closeCallback,
 * dropCallback and fileTypesName on the panel. Buttons deliver the commit
 * event when clicked; a right-button press on a bound control delivers the
 * right-click event. Toggles and the folder of the last file are kept in
 * the registry, under HKCU\Software\<organisation>\<application>.
 *
 * Texts cross into the program as the system's 8-bit code page (UTF-8
 * under the programs' manifest), as the C run-time's file calls take them.
 *
 * Everything runs on the one thread. A long callback (an import) lets the
 * window repaint through ShowProgress, which dispatches every message but
 * user input; what arrives meanwhile and would start work (files, a close
 * request) waits until the outermost callback has returned.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ui/panel_file.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/ui_win_private.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#define PROGRESS_INTERVAL_MS 100 /* the progress line changes at most this often */
#define PANEL_CLASS L"KovanResultViewerPanel"
#define WAKE_CLASS L"KovanResultViewerWake"
#define WM_KOVAN_DRAIN (WM_APP + 1)
#define FIRST_CHILD_ID 100  /* a control's child-window id is this plus its index */
#define PROGRAM_ICON_ID 1   /* the icon's id in the programs' resource file */
#define BASE_DPI 96         /* sizes below are in pixels at this DPI */
#define LAYOUT_MARGIN 11    /* around a panel's outermost layout, as Qt's */
#define LAYOUT_SPACING 6    /* between the items of a layout */
#define BUTTON_MIN_WIDTH 75 /* the system's standard push button */
#define BUTTON_HEIGHT 23
#define BUTTON_PADDING 16 /* text to the button's sides, together */
#define CHECK_GAP 6       /* from the check box's square to its text */
#define TEXT_BOX_MIN_WIDTH 160
#define TEXT_BOX_MIN_HEIGHT 60
#define LAST_FOLDER_KEY L"fileDialog"
#define LAST_FOLDER_VALUE L"lastFolder"
#define FILE_BUFFER_CHARS 32768 /* the longest path the file dialog gives back */

namespace {
enum ControlKind { CONTROL_OTHER, CONTROL_BUTTON, CONTROL_TOGGLE, CONTROL_TEXT_BOX };

typedef struct Control {
    const PanelNode *node = nullptr;
    ControlKind kind = CONTROL_OTHER;
    int id = 0;           /* controlId; 0 for none */
    std::string callback; /* bound callback name, may be empty */
    HWND hwnd = nullptr;
    std::string text; /* a text box's contents, lines joined by "\n" */
    int colour = 0;   /* a text box's colour, 0xRRGGBB */
} Control;

typedef struct Panel {
    HWND hwnd = nullptr;
    PanelNode form;
    std::vector<Control> controls;
    HACCEL accelerators = nullptr;
    HFONT font = nullptr;
    HWND tooltips = nullptr;
    UINT dpi = BASE_DPI;
} Panel;

typedef struct PendingFile {
    HWND panel; /* the panel it was dropped on; checked before it is handed on */
    std::string path;
} PendingFile;

/* The Win32 run-time's one session, as long as the program. */
struct Win32Session {
    const UiCallback *callbacks = nullptr;
    std::vector<Panel *> panels; /* handle h is panels[h - 1]; null once discarded */
    bool started = false;
    HWND wake = nullptr;      /* a message-only window: drains and wake-ups land here */
    std::wstring settingsKey; /* "Software\<organisation>\<application>"; empty until named */

    /* Work waiting for the event loop, as in the Qt run-time: files for drop
       callbacks, then scripted events; waiting work starts at depth 0 only. */
    int callbackDepth = 0;
    bool quitRequested = false;
    int quitValue = 0;
    bool draining = false;
    bool drainPosted = false;
    std::deque<PendingFile> pendingFiles;
    HWND closePending = nullptr; /* close box pressed during a callback */

    /* The transient progress line: the last line of progressBox while shown. */
    Control *progressBox = nullptr;
    std::string progressText;
    ULONGLONG progressShown = 0;
    bool busyCursor = false;
    void (*repaintHook)(void) = nullptr;
};
} // namespace

static Win32Session w32;

/* ----------------------------------------------------------------------
 * Texts: the program's 8-bit code page to and from the system's UTF-16
 * ---------------------------------------------------------------------- */

static std::wstring wide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), out.data(), n);
    return out;
}

static std::string narrow(const wchar_t *text, int length = -1)
{
    if (length < 0)
        length = (int)wcslen(text);
    if (length == 0)
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

/* A text for an edit control: its lines end in CR LF. */
static std::wstring withCrLf(const std::string &text)
{
    std::wstring in = wide(text), out;
    out.reserve(in.size() + in.size() / 16);
    for (wchar_t c : in) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}

/* The folder part of a path, without its last separator but for a
   drive's root, in the system's own form: backslashes. */
static std::string folderOf(const std::string &path)
{
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos)
        return std::string();
    std::string folder = path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut);
    for (char &c : folder)
        if (c == '/')
            c = '\\';
    return folder;
}

/* ----------------------------------------------------------------------
 * Settings in the registry
 * ---------------------------------------------------------------------- */

/* Opens the program's key, or a key below it; null before the program has
   named itself, so that nothing lands under a made-up name. */
static HKEY settingsKey(const wchar_t *sub, bool create)
{
    if (w32.settingsKey.empty())
        return nullptr;
    std::wstring path = w32.settingsKey;
    if (sub && *sub)
        path += std::wstring(L"\\") + sub;
    HKEY key = nullptr;
    LONG rc = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                       nullptr, &key, nullptr)
                     : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return rc == ERROR_SUCCESS ? key : nullptr;
}

/* A toggle is kept as a DWORD 1 or 0 named after it, in the key of its panel. */
static void keepToggle(const Panel &panel, const Control &control, int on)
{
    if (control.node->name.empty() || panel.form.name.empty())
        return;
    HKEY key = settingsKey(wide(panel.form.name).c_str(), true);
    if (!key)
        return;
    DWORD value = on ? 1 : 0;
    RegSetValueExW(key, wide(control.node->name).c_str(), 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    RegCloseKey(key);
}

/* The kept state of a toggle: 1 or 0, or -1 when none is kept. */
static int keptToggle(const Panel &panel, const Control &control)
{
    if (control.node->name.empty() || panel.form.name.empty())
        return -1;
    HKEY key = settingsKey(wide(panel.form.name).c_str(), false);
    if (!key)
        return -1;
    DWORD value = 0, size = sizeof value, type = 0;
    LONG rc = RegQueryValueExW(key, wide(control.node->name).c_str(), nullptr, &type, (BYTE *)&value, &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? value != 0 : -1;
}

static void rememberFolderOf(const std::string &file)
{
    HKEY key = settingsKey(LAST_FOLDER_KEY, true);
    if (!key)
        return;
    std::wstring folder = wide(folderOf(file));
    RegSetValueExW(key, LAST_FOLDER_VALUE, 0, REG_SZ, (const BYTE *)folder.c_str(),
                   (DWORD)((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

static std::wstring rememberedFolder(void)
{
    HKEY key = settingsKey(LAST_FOLDER_KEY, false);
    if (!key)
        return std::wstring();
    std::vector<wchar_t> folder(FILE_BUFFER_CHARS + 1, L'\0');
    DWORD size = FILE_BUFFER_CHARS * sizeof(wchar_t), type = 0;
    LONG rc = RegQueryValueExW(key, LAST_FOLDER_VALUE, nullptr, &type, (BYTE *)folder.data(), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(folder.data()) : std::wstring();
}

/* ----------------------------------------------------------------------
 * Panels and controls
 * ---------------------------------------------------------------------- */

static CtrlCallbackPtr findCallback(const std::string &name)
{
    for (const UiCallback *c = w32.callbacks; c && c->name; c++)
        if (name == c->name)
            return c->function;
    return nullptr;
}

static Panel *panelOf(int panel)
{
    if (panel < 1 || panel > (int)w32.panels.size())
        return nullptr;
    return w32.panels[panel - 1];
}

static int handleOf(HWND hwnd)
{
    for (size_t i = 0; i < w32.panels.size(); i++)
        if (w32.panels[i] && w32.panels[i]->hwnd == hwnd)
            return (int)i + 1;
    return 0;
}

static Control *controlOf(int panel, int control)
{
    Panel *p = panelOf(panel);
    if (!p || control <= 0)
        return nullptr;
    for (Control &c : p->controls)
        if (c.id == control)
            return &c;
    return nullptr;
}

static Control *controlOfWindow(Panel *panel, HWND hwnd)
{
    for (Control &c : panel->controls)
        if (c.hwnd && c.hwnd == hwnd)
            return &c;
    return nullptr;
}

/* ----------------------------------------------------------------------
 * Callbacks and the work waiting for them
 * ---------------------------------------------------------------------- */

/* A callback runs, or an import shows its progress: new work waits. */
static bool busy(void)
{
    return w32.callbackDepth > 0 || w32.progressBox;
}

static void endBusyCursor(void)
{
    if (w32.busyCursor) {
        POINT at;
        GetCursorPos(&at);
        SetCursor(LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW));
        SetCursorPos(at.x, at.y); /* lets the window under the cursor set its own again */
    }
    w32.busyCursor = false;
}

static void postDrain(void)
{
    if (w32.drainPosted || w32.draining || (w32.pendingFiles.empty() && !scriptedEventWaiting()))
        return;
    w32.drainPosted = true;
    PostMessageW(w32.wake, WM_KOVAN_DRAIN, 0, 0);
}

static void deliverClose(HWND top);

/* What waited for the outermost callback to end: the busy cursor goes, a
   close request is honoured, and waiting work is started. */
static void afterCallbacks(void)
{
    endBusyCursor();
    if (w32.closePending) {
        HWND top = w32.closePending;
        w32.closePending = nullptr;
        deliverClose(top);
        return;
    }
    postDrain();
}

static void runCallback(CtrlCallbackPtr function, int panel, int control, int event, void *data)
{
    w32.callbackDepth++;
    function(panel, control, event, data, 0, 0);
    if (--w32.callbackDepth == 0)
        afterCallbacks();
}

static void deliver(int panel, const Control &control, int event)
{
    CtrlCallbackPtr function = findCallback(control.callback);
    if (function)
        runCallback(function, panel, control.id, event, nullptr);
}

static void deliverClose(HWND top)
{
    int handle = handleOf(top);
    if (!handle)
        return;
    CtrlCallbackPtr function = findCallback(panelProperty(panelOf(handle)->form, "closeCallback", ""));
    if (function)
        runCallback(function, handle, 0, EVENT_COMMIT, nullptr);
}

static void deliverFile(PendingFile &file)
{
    int handle = handleOf(file.panel);
    if (!handle)
        return;
    CtrlCallbackPtr function = findCallback(panelProperty(panelOf(handle)->form, "dropCallback", ""));
    if (function)
        runCallback(function, handle, 0, EVENT_FILE_DROPPED, file.path.data());
}

/* Runs the waiting work one piece after the other, files first. */
static void drain(void)
{
    w32.drainPosted = false;
    if (busy() || w32.draining)
        return;
    w32.draining = true;
    int control, event;
    while (!w32.quitRequested) {
        if (!w32.pendingFiles.empty()) {
            PendingFile file = w32.pendingFiles.front();
            w32.pendingFiles.pop_front();
            deliverFile(file);
        } else if (takeScriptedEvent(&control, &event)) {
            int last = (int)w32.panels.size();
            while (last > 0 && !w32.panels[last - 1])
                last--;
            fireControlEvent(last, control, event);
        } else {
            break;
        }
    }
    w32.draining = false;
}

static void queueFile(HWND top, const std::string &path)
{
    w32.pendingFiles.push_back({top, path});
    rememberFolderOf(path);
    if (!busy())
        postDrain();
}

/* ----------------------------------------------------------------------
 * Layout: Qt's box layouts over the form's tree
 * ---------------------------------------------------------------------- */

static int scaled(const Panel &panel, int pixels)
{
    return MulDiv(pixels, (int)panel.dpi, BASE_DPI);
}

static Control *controlOfNode(Panel &panel, const PanelNode &node)
{
    for (Control &c : panel.controls)
        if (c.node == &node)
            return &c;
    return nullptr;
}

/* The size a control's text takes in the panel's font, mnemonic marks left out. */
static SIZE textSize(const Panel &panel, HWND hwnd)
{
    int length = GetWindowTextLengthW(hwnd);
    std::wstring text(length + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), length + 1);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, panel.font);
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), length, &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return {r.right - r.left, r.bottom - r.top};
}

static bool isLayout(const PanelNode &node)
{
    return node.kind == "layout";
}

static bool horizontal(const PanelNode &layout)
{
    return layout.className == "QHBoxLayout";
}

/* Whether the node takes the room left over along one axis. */
static bool expands(const PanelNode &node, bool alongX)
{
    if (node.kind == "spacer")
        return (panelProperty(node, "orientation", "Qt::Horizontal") == "Qt::Horizontal") == alongX;
    if (isLayout(node)) {
        for (const PanelNode &child : node.children)
            if (expands(child, alongX))
                return true;
        return false;
    }
    return node.className == "QPlainTextEdit" || node.className == "QTextEdit";
}

/* The size the node asks for; the least it takes for a text box. */
static SIZE preferredSize(Panel &panel, const PanelNode &node)
{
    if (isLayout(node)) {
        bool alongX = horizontal(node);
        SIZE total = {0, 0};
        int items = 0;
        for (const PanelNode &child : node.children) {
            SIZE s = preferredSize(panel, child);
            if (alongX) {
                total.cx += s.cx;
                total.cy = s.cy > total.cy ? s.cy : total.cy;
            } else {
                total.cy += s.cy;
                total.cx = s.cx > total.cx ? s.cx : total.cx;
            }
            items += child.kind != "spacer";
        }
        int gaps = items > 1 ? (items - 1) * scaled(panel, LAYOUT_SPACING) : 0;
        (alongX ? total.cx : total.cy) += gaps;
        return total;
    }
    if (node.kind == "spacer")
        return {0, 0};
    Control *c = controlOfNode(panel, node);
    if (!c || !c->hwnd)
        return {0, 0};
    SIZE text = textSize(panel, c->hwnd);
    switch (c->kind) {
    case CONTROL_TEXT_BOX:
        return {scaled(panel, TEXT_BOX_MIN_WIDTH), scaled(panel, TEXT_BOX_MIN_HEIGHT)};
    case CONTROL_BUTTON: {
        int width = text.cx + scaled(panel, BUTTON_PADDING);
        int least = scaled(panel, BUTTON_MIN_WIDTH);
        return {width > least ? width : least, scaled(panel, BUTTON_HEIGHT)};
    }
    case CONTROL_TOGGLE: {
        int box = GetSystemMetricsForDpi(SM_CXMENUCHECK, panel.dpi);
        return {box + scaled(panel, CHECK_GAP) + text.cx, scaled(panel, BUTTON_HEIGHT)};
    }
    default:
        return {text.cx, text.cy};
    }
}

/* Places the node's controls in r: along a box layout's axis each item gets
   what it asks for, and the items that expand share what is left; across
   it, what expands and the layouts fill r, and the rest is centred at its
   own size. */
static void place(Panel &panel, const PanelNode &node, RECT r, HDWP *positions)
{
    if (!isLayout(node)) {
        Control *c = controlOfNode(panel, node);
        if (c && c->hwnd && *positions)
            *positions = DeferWindowPos(*positions, c->hwnd, nullptr, r.left, r.top, r.right - r.left,
                                        r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    bool alongX = horizontal(node);
    int spacing = scaled(panel, LAYOUT_SPACING);
    int length = alongX ? r.right - r.left : r.bottom - r.top;
    int asked = 0, expanding = 0, items = 0;
    std::vector<SIZE> sizes;
    for (const PanelNode &child : node.children) {
        sizes.push_back(preferredSize(panel, child));
        asked += alongX ? sizes.back().cx : sizes.back().cy;
        expanding += expands(child, alongX);
        items += child.kind != "spacer";
    }
    asked += items > 1 ? (items - 1) * spacing : 0;
    int spare = length > asked ? length - asked : 0;
    int at = alongX ? r.left : r.top;
    int seen = 0, shared = 0;
    for (size_t i = 0; i < node.children.size(); i++) {
        const PanelNode &child = node.children[i];
        int size = alongX ? sizes[i].cx : sizes[i].cy;
        if (expands(child, alongX)) {
            /* the last of them takes what rounding left over */
            int part = ++shared == expanding ? spare - (spare / expanding) * (expanding - 1) : spare / expanding;
            size += part;
        }
        RECT cell = r;
        bool fill = isLayout(child) || expands(child, !alongX);
        if (alongX) {
            cell.left = at;
            cell.right = at + size;
            if (!fill) {
                int h = sizes[i].cy;
                cell.top = r.top + (r.bottom - r.top - h) / 2;
                cell.bottom = cell.top + h;
            }
        } else {
            cell.top = at;
            cell.bottom = at + size;
            if (!fill) {
                int w = sizes[i].cx;
                cell.right = cell.left + w;
            }
        }
        place(panel, child, cell, positions);
        at += size;
        if (child.kind != "spacer" && ++seen < items)
            at += spacing;
    }
}

static const PanelNode *outerLayout(const Panel &panel)
{
    for (const PanelNode &child : panel.form.children)
        if (isLayout(child))
            return &child;
    return nullptr;
}

static void layOut(Panel &panel)
{
    const PanelNode *layout = outerLayout(panel);
    if (!layout)
        return;
    RECT client;
    GetClientRect(panel.hwnd, &client);
    InflateRect(&client, -scaled(panel, LAYOUT_MARGIN), -scaled(panel, LAYOUT_MARGIN));
    HDWP positions = BeginDeferWindowPos((int)panel.controls.size());
    place(panel, *layout, client, &positions);
    if (positions)
        EndDeferWindowPos(positions);
}

/* The least outer size of the panel's window at its DPI. */
static SIZE leastWindowSize(Panel &panel)
{
    const PanelNode *layout = outerLayout(panel);
    SIZE inner = layout ? preferredSize(panel, *layout) : SIZE{0, 0};
    RECT r = {0, 0, inner.cx + 2 * scaled(panel, LAYOUT_MARGIN), inner.cy + 2 * scaled(panel, LAYOUT_MARGIN)};
    AdjustWindowRectExForDpi(&r, (DWORD)GetWindowLongPtrW(panel.hwnd, GWL_STYLE), FALSE,
                             (DWORD)GetWindowLongPtrW(panel.hwnd, GWL_EXSTYLE), panel.dpi);
    return {r.right - r.left, r.bottom - r.top};
}

/* The system's message font at the panel's DPI, given to every control. */
static void applyFont(Panel &panel)
{
    NONCLIENTMETRICSW metrics;
    memset(&metrics, 0, sizeof metrics);
    metrics.cbSize = sizeof metrics;
    HFONT font = nullptr;
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, panel.dpi))
        font = CreateFontIndirectW(&metrics.lfMessageFont);
    if (!font)
        return;
    for (Control &c : panel.controls)
        if (c.hwnd)
            SendMessageW(c.hwnd, WM_SETFONT, (WPARAM)font, FALSE);
    if (panel.font)
        DeleteObject(panel.font);
    panel.font = font;
}

/* ----------------------------------------------------------------------
 * The text box
 * ---------------------------------------------------------------------- */

/* Shows the box's contents, with the progress line last while it is in
   this box, scrolled to the end when asked. */
static void showText(Control &box, bool toEnd)
{
    std::string shown = box.text;
    if (w32.progressBox == &box)
        shown += (shown.empty() ? "" : "\n") + w32.progressText;
    SetWindowTextW(box.hwnd, withCrLf(shown).c_str());
    if (toEnd) {
        int end = GetWindowTextLengthW(box.hwnd);
        SendMessageW(box.hwnd, EM_SETSEL, end, end);
        SendMessageW(box.hwnd, EM_SCROLLCARET, 0, 0);
    }
}

static int lineCount(const std::string &text)
{
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

/* ----------------------------------------------------------------------
 * Window procedures
 * ---------------------------------------------------------------------- */

/* Turns a right-button press on a bound control into its right-click
   event, and keeps the edit control's own menu away. */
static LRESULT CALLBACK controlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data)
{
    (void)id, (void)data;
    switch (message) {
    case WM_RBUTTONDOWN: {
        int handle = handleOf(GetAncestor(hwnd, GA_ROOT));
        Panel *panel = panelOf(handle);
        Control *c = panel ? controlOfWindow(panel, hwnd) : nullptr;
        if (c)
            deliver(handle, *c, EVENT_RIGHT_CLICK);
        return 0;
    }
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
        return 0;
    default:
        return DefSubclassProc(hwnd, message, wParam, lParam);
    }
}

/* The files of a drop, which a busy panel refuses. Returns 0 when the panel
   took them, 1 when it did not. */
static LRESULT takeDrop(HWND hwnd, HDROP drop)
{
    int handle = handleOf(hwnd);
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    bool taken = false;
    if (handle && !busy() && !panelProperty(panelOf(handle)->form, "dropCallback", "").empty()) {
        for (UINT i = 0; i < count; i++) {
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring name(length + 1, L'\0');
            DragQueryFileW(drop, i, name.data(), length + 1);
            DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            queueFile(hwnd, narrow(name.c_str(), (int)length));
            taken = true;
        }
    }
    DragFinish(drop);
    return taken ? 0 : 1;
}

static LRESULT CALLBACK panelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    int handle = handleOf(hwnd);
    Panel *panel = panelOf(handle);
    if (!panel)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_COMMAND: {
        Control *c = nullptr;
        if (lParam && HIWORD(wParam) == BN_CLICKED) {
            c = controlOfWindow(panel, (HWND)lParam);
            if (c && c->kind == CONTROL_TOGGLE)
                keepToggle(*panel, *c, SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED);
            if (c && c->kind != CONTROL_OTHER && c->kind != CONTROL_TEXT_BOX)
                deliver(handle, *c, EVENT_COMMIT);
            return 0;
        }
        if (!lParam && HIWORD(wParam) == 1) { /* an accelerator: clicks its button, as Qt's shortcut does */
            UINT index = LOWORD(wParam) - FIRST_CHILD_ID;
            if (index < panel->controls.size()) {
                c = &panel->controls[index];
                if (c->kind == CONTROL_BUTTON || c->kind == CONTROL_TOGGLE)
                    SendMessageW(c->hwnd, BM_CLICK, 0, 0);
                else
                    deliver(handle, *c, EVENT_COMMIT);
            }
            return 0;
        }
        break;
    }
    case WM_CLOSE:
        if (busy())
            w32.closePending = hwnd;
        else
            deliverClose(hwnd);
        return 0;
    case WM_DROPFILES:
        return takeDrop(hwnd, (HDROP)wParam);
    case WM_SIZE:
        layOut(*panel);
        return 0;
    case WM_GETMINMAXINFO: {
        SIZE least = leastWindowSize(*panel);
        ((MINMAXINFO *)lParam)->ptMinTrackSize = {least.cx, least.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        panel->dpi = HIWORD(wParam);
        applyFont(*panel);
        const RECT *suggested = (const RECT *)lParam;
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layOut(*panel);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
        Control *c = controlOfWindow(panel, (HWND)lParam);
        if (!c || c->kind != CONTROL_TEXT_BOX)
            break;
        /* a read-only box keeps the white of a box, as Qt shows it */
        HDC dc = (HDC)wParam;
        SetTextColor(dc, RGB((c->colour >> 16) & 0xFF, (c->colour >> 8) & 0xFF, c->colour & 0xFF));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return (LRESULT)GetSysColorBrush(COLOR_WINDOW);
    }
    case WM_SETCURSOR:
        if (w32.busyCursor) {
            SetCursor(LoadCursorW(nullptr, (LPCWSTR)IDC_WAIT));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

static LRESULT CALLBACK wakeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KOVAN_DRAIN) {
        drain();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

/* ----------------------------------------------------------------------
 * The program's options
 * ---------------------------------------------------------------------- */

/* A program of the GUI subsystem has no console of its own: its answers go
   to the console it was started from, unless its output is redirected to a
   file or a pipe. Started from a console, it has no standard output, or
   the null device that the start-up put in its place (a character device
   that is no console). */
static void attachParentConsole(void)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (out && out != INVALID_HANDLE_VALUE && (GetFileType(out) != FILE_TYPE_CHAR || GetConsoleMode(out, &mode)))
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    freopen("CONOUT$", "w", stdout);
    freopen("CONOUT$", "w", stderr);
}

/* The program's name as it was started, without folder. */
static std::string programName(const char *argv0)
{
    std::string name = argv0 && *argv0 ? argv0 : "ExcelKovanReport.exe";
    size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

/* The same options as the Qt window's, with the usage laid out as Qt's
   parser lays it out; Qt's own options mean nothing here. */
int ParseCommandLine(int argc, char **argv, const char *description, const char *version)
{
    std::string program = programName(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc && argv[i] && strcmp(argv[i], "--") != 0; i++) {
        const char *option = argv[i];
        if (option[0] != '-' || option[1] == '\0')
            continue;
        option += option[1] == '-' ? 2 : 1;
        if (strcmp(option, "help") == 0 || strcmp(option, "h") == 0 || strcmp(option, "?") == 0 ||
            strcmp(option, "help-all") == 0) {
            attachParentConsole();
            printf("Usage: %s [options] [FILE...]\n%s\n\n"
                   "Options:\n"
                   "  -?, -h, --help  Displays help on commandline options.\n"
                   "  --help-all      Displays help, including generic Qt options.\n"
                   "  -v, --version   Displays version information.\n\n"
                   "Arguments:\n"
                   "  FILE            Result files (*.csv, *.log) to import at start.\n",
                   program.c_str(), description);
            fflush(stdout);
            return 0;
        }
        if (strcmp(option, "version") == 0 || strcmp(option, "v") == 0) {
            attachParentConsole();
            fputs(version, stdout);
            fflush(stdout);
            return 0;
        }
        attachParentConsole();
        fprintf(stderr, "%s: Unknown option '%s'.\n", program.c_str(), option);
        fflush(stderr);
        return 1;
    }
    return -1;
}

int InitUserInterface(int argc, char **argv)
{
    (void)argc, (void)argv;
    if (w32.started)
        return 1;
    /* The file dialog and the shell's document opening need COM on this thread. */
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW panelClass;
    memset(&panelClass, 0, sizeof panelClass);
    panelClass.cbSize = sizeof panelClass;
    panelClass.lpfnWndProc = panelProc;
    panelClass.hInstance = instance;
    panelClass.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    panelClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    panelClass.lpszClassName = PANEL_CLASS;
    panelClass.hIcon =
        (HICON)LoadImageW(instance, MAKEINTRESOURCEW(PROGRAM_ICON_ID), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    panelClass.hIconSm = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(PROGRAM_ICON_ID), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    WNDCLASSEXW wakeClass;
    memset(&wakeClass, 0, sizeof wakeClass);
    wakeClass.cbSize = sizeof wakeClass;
    wakeClass.lpfnWndProc = wakeProc;
    wakeClass.hInstance = instance;
    wakeClass.lpszClassName = WAKE_CLASS;
    if (!RegisterClassExW(&panelClass) || !RegisterClassExW(&wakeClass)) {
        fprintf(stderr, "ExcelKovanReport: cannot set up its windows (error %lu).\n", GetLastError());
        return 0;
    }
    w32.wake = CreateWindowExW(0, WAKE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!w32.wake) {
        fprintf(stderr, "ExcelKovanReport: cannot set up its windows (error %lu).\n", GetLastError());
        return 0;
    }
    w32.started = true;
    return 1;
}

void SetApplicationNames(const char *organisation, const char *application)
{
    w32.settingsKey = L"Software\\" + wide(organisation) + L"\\" + wide(application);
}

void RegisterCallbacks(const UiCallback *table)
{
    w32.callbacks = table;
}

/* ----------------------------------------------------------------------
 * Loading a panel
 * ---------------------------------------------------------------------- */

static std::wstring programFolder(void)
{
    std::vector<wchar_t> exe(FILE_BUFFER_CHARS, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, exe.data(), (DWORD)exe.size());
    std::wstring path(exe.data(), n);
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

static bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

/* A resource named without a folder: beside the program, or where it is
   installed, relative to the program, so that a moved installation works. */
static std::wstring resourcePath(const char *fileName)
{
    std::wstring name = wide(fileName);
    if (name.find_first_of(L"\\/:") != std::wstring::npos)
        return name;
    std::wstring beside = programFolder() + name;
    std::wstring installed = programFolder() + wide(KOVAN_DATA_FROM_BIN) + L"\\" + name;
    return exists(beside) || !exists(installed) ? beside : installed;
}

static int readWholeFile(const std::wstring &path, std::string *text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER size;
    int rc = -1;
    /* a panel file is a few kilobytes; a huge file is no panel */
    if (GetFileSizeEx(file, &size) && size.QuadPart < (1 << 24)) {
        text->assign((size_t)size.QuadPart, '\0');
        DWORD read = 0;
        if (ReadFile(file, text->data(), (DWORD)size.QuadPart, &read, nullptr) && read == size.QuadPart)
            rc = 0;
    }
    CloseHandle(file);
    return rc;
}

static ControlKind kindOf(const PanelNode &node)
{
    if (node.className == "QPushButton" || node.className == "QToolButton")
        return CONTROL_BUTTON;
    if (node.className == "QCheckBox")
        return CONTROL_TOGGLE;
    if (node.className == "QPlainTextEdit" || node.className == "QTextEdit")
        return CONTROL_TEXT_BOX;
    return CONTROL_OTHER;
}

/* Every widget inside the form, in the form's order. */
static void collectControls(const PanelNode &node, std::vector<Control> &controls)
{
    for (const PanelNode &child : node.children) {
        if (child.kind == "widget") {
            Control c;
            c.node = &child;
            c.kind = kindOf(child);
            c.id = panelNumber(child, "controlId", 0);
            c.callback = panelProperty(child, "callback", "");
            controls.push_back(c);
        }
        collectControls(child, controls);
    }
}

/* "Ctrl+O" as an accelerator for the control with child-window id command. */
static bool acceleratorOf(const std::string &keys, WORD command, ACCEL *accel)
{
    BYTE flags = FVIRTKEY;
    size_t at = 0;
    for (;;) {
        size_t plus = keys.find('+', at);
        if (plus == std::string::npos || plus == keys.size() - 1)
            break;
        std::string modifier = keys.substr(at, plus - at);
        if (modifier == "Ctrl")
            flags |= FCONTROL;
        else if (modifier == "Alt")
            flags |= FALT;
        else if (modifier == "Shift")
            flags |= FSHIFT;
        else
            return false;
        at = plus + 1;
    }
    std::string key = keys.substr(at);
    if (key.size() != 1 || !isalnum((unsigned char)key[0]))
        return false;
    *accel = {flags, (WORD)toupper((unsigned char)key[0]), command};
    return true;
}

/* The control's window, as the system's control of its kind. */
static HWND createControl(Panel &panel, Control &c, int index)
{
    const wchar_t *windowClass = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD extended = 0;
    std::wstring text = wide(panelProperty(*c.node, "text", ""));
    switch (c.kind) {
    case CONTROL_BUTTON:
        windowClass = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
    case CONTROL_TOGGLE:
        windowClass = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
    case CONTROL_TEXT_BOX:
        windowClass = L"EDIT";
        style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL;
        if (panelProperty(*c.node, "lineWrapMode", "") == "QPlainTextEdit::NoWrap")
            style |= WS_HSCROLL | ES_AUTOHSCROLL;
        if (panelProperty(*c.node, "readOnly", "") == "true")
            style |= ES_READONLY;
        extended = WS_EX_CLIENTEDGE;
        text = wide(panelProperty(*c.node, "plainText", ""));
        c.text = panelProperty(*c.node, "plainText", "");
        break;
    default:
        if (c.node->className != "QLabel")
            return nullptr;
        break;
    }
    HWND hwnd = CreateWindowExW(extended, windowClass, text.c_str(), style, 0, 0, 0, 0, panel.hwnd,
                                (HMENU)(INT_PTR)(FIRST_CHILD_ID + index), GetModuleHandleW(nullptr), nullptr);
    if (hwnd && c.kind == CONTROL_TEXT_BOX) {
        SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
        SetWindowTextW(hwnd, withCrLf(c.text).c_str());
    }
    return hwnd;
}

static void addTooltip(Panel &panel, const Control &c)
{
    std::wstring tip = wide(panelProperty(*c.node, "toolTip", ""));
    if (tip.empty() || !c.hwnd)
        return;
    if (!panel.tooltips) {
        panel.tooltips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                                         0, 0, panel.hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!panel.tooltips)
            return;
        SendMessageW(panel.tooltips, TTM_SETMAXTIPWIDTH, 0, scaled(panel, 400));
    }
    TOOLINFOW info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = panel.hwnd;
    info.uId = (UINT_PTR)c.hwnd;
    info.lpszText = tip.data();
    SendMessageW(panel.tooltips, TTM_ADDTOOLW, 0, (LPARAM)&info);
}

static void destroyPanel(Panel *panel)
{
    if (panel->hwnd)
        DestroyWindow(panel->hwnd);
    if (panel->accelerators)
        DestroyAcceleratorTable(panel->accelerators);
    if (panel->font)
        DeleteObject(panel->font);
    delete panel;
}

/* The window of a loaded form: its controls, their font, tooltips and
   keys, the toggles as they were kept, and its size for the screen's DPI. */
static int createPanelWindow(Panel &panel)
{
    std::wstring title = wide(panelProperty(panel.form, "windowTitle", ""));
    DWORD extended = WS_EX_CONTROLPARENT;
    if (!panelProperty(panel.form, "dropCallback", "").empty())
        extended |= WS_EX_ACCEPTFILES;
    panel.hwnd = CreateWindowExW(extended, PANEL_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!panel.hwnd)
        return -1;
    panel.dpi = GetDpiForWindow(panel.hwnd);
    if (panel.dpi == 0)
        panel.dpi = BASE_DPI;
    std::vector<ACCEL> keys;
    for (size_t i = 0; i < panel.controls.size(); i++) {
        Control &c = panel.controls[i];
        c.hwnd = createControl(panel, c, (int)i);
        if (!c.hwnd)
            continue;
        if (c.kind == CONTROL_TOGGLE) {
            int kept = keptToggle(panel, c);
            int on = kept >= 0 ? kept : panelProperty(*c.node, "checked", "") == "true";
            SendMessageW(c.hwnd, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        if (!c.callback.empty())
            SetWindowSubclass(c.hwnd, controlProc, 1, 0);
        ACCEL accel;
        if (acceleratorOf(panelProperty(*c.node, "shortcutKey", ""), (WORD)(FIRST_CHILD_ID + i), &accel))
            keys.push_back(accel);
    }
    if (!keys.empty())
        panel.accelerators = CreateAcceleratorTableW(keys.data(), (int)keys.size());
    applyFont(panel);
    for (const Control &c : panel.controls)
        addTooltip(panel, c);
    /* The form's geometry is the client area at 96 DPI. */
    std::string geometry = panelProperty(panel.form, "geometry", "0 0 640 420");
    int x = 0, y = 0, width = 640, height = 420;
    sscanf(geometry.c_str(), "%d %d %d %d", &x, &y, &width, &height);
    RECT r = {0, 0, scaled(panel, width), scaled(panel, height)};
    AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, extended, panel.dpi);
    SIZE least = leastWindowSize(panel);
    int outerWidth = r.right - r.left > least.cx ? r.right - r.left : least.cx;
    int outerHeight = r.bottom - r.top > least.cy ? r.bottom - r.top : least.cy;
    SetWindowPos(panel.hwnd, nullptr, 0, 0, outerWidth, outerHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layOut(panel);
    return 0;
}

int LoadPanel(int parentPanel, const char *fileName, int panelId)
{
    (void)parentPanel;
    std::string text, error;
    if (readWholeFile(resourcePath(fileName), &text) < 0)
        return -1;
    Panel *panel = new Panel;
    if (readPanelText(text, &panel->form, &error) < 0 || panelNumber(panel->form, "panelId", 0) != panelId) {
        delete panel;
        return -2;
    }
    collectControls(panel->form, panel->controls);
    for (const Control &c : panel->controls)
        if (!c.callback.empty() && !findCallback(c.callback)) {
            delete panel;
            return -3;
        }
    for (const char *property : {"closeCallback", "dropCallback"}) {
        const std::string &name = panelProperty(panel->form, property, "");
        if (!name.empty() && !findCallback(name)) {
            delete panel;
            return -3;
        }
    }
    w32.panels.push_back(panel);
    int handle = (int)w32.panels.size();
    if (createPanelWindow(*panel) < 0) {
        w32.panels.back() = nullptr;
        destroyPanel(panel);
        return -4;
    }
    return handle;
}

int DisplayPanel(int panel)
{
    Panel *p = panelOf(panel);
    if (!p)
        return -1;
    ShowWindow(p->hwnd, SW_SHOWNORMAL);
    UpdateWindow(p->hwnd);
    SetForegroundWindow(p->hwnd);
    return 0;
}

/* ----------------------------------------------------------------------
 * The event loop
 * ---------------------------------------------------------------------- */

/* Keys first: a panel's accelerators, then its mnemonics and Tab. */
static bool translateKeys(MSG &msg)
{
    if (!msg.hwnd)
        return false;
    HWND top = GetAncestor(msg.hwnd, GA_ROOT);
    Panel *panel = panelOf(handleOf(top));
    if (!panel)
        return false;
    if (panel->accelerators && TranslateAcceleratorW(top, panel->accelerators, &msg))
        return true;
    return IsDialogMessageW(top, &msg) != 0;
}

int RunUserInterface(void)
{
    if (!w32.started)
        return -1;
    w32.quitRequested = false;
    postDrain();
    MSG msg;
    while (!w32.quitRequested) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) { /* WM_QUIT from someone else: the session ends */
            w32.quitValue = (int)msg.wParam;
            break;
        }
        if (got < 0)
            break;
        if (translateKeys(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return w32.quitValue;
}

int QuitUserInterface(int value)
{
    w32.quitRequested = true;
    w32.quitValue = value;
    if (w32.wake)
        PostMessageW(w32.wake, WM_NULL, 0, 0); /* GetMessage returns and sees the request */
    return 0;
}

int DiscardPanel(int panel)
{
    Panel *p = panelOf(panel);
    if (!p)
        return -1;
    if (w32.progressBox && w32.progressBox >= p->controls.data() &&
        w32.progressBox < p->controls.data() + p->controls.size())
        w32.progressBox = nullptr;
    if (w32.closePending == p->hwnd)
        w32.closePending = nullptr;
    w32.panels[panel - 1] = nullptr;
    destroyPanel(p);
    return 0;
}

int GetCtrlVal(int panel, int control, int *value)
{
    Control *c = controlOf(panel, control);
    if (!c || !c->hwnd || c->kind != CONTROL_TOGGLE)
        return -1;
    *value = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    Control *c = controlOf(panel, control);
    if (!c || !c->hwnd || attribute != ATTR_TEXT_COLOR)
        return -1;
    c->colour = value & 0xFFFFFF;
    InvalidateRect(c->hwnd, nullptr, TRUE);
    return 0;
}

static Control *textBox(int panel, int control)
{
    Control *c = controlOf(panel, control);
    return c && c->hwnd && c->kind == CONTROL_TEXT_BOX ? c : nullptr;
}

int ResetTextBox(int panel, int control, const char *text)
{
    Control *box = textBox(panel, control);
    if (!box)
        return -1;
    box->text = text;
    showText(*box, w32.progressBox == box);
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    Control *box = textBox(panel, control);
    if (!box)
        return -1;
    if (index < 0 || index >= lineCount(box->text)) {
        /* as Qt appends a paragraph: an empty box takes the line as its first */
        box->text += (box->text.empty() ? "" : "\n") + std::string(text);
    } else {
        size_t at = 0;
        for (int line = 0; line < index; line++)
            at = box->text.find('\n', at) + 1;
        box->text.insert(at, std::string(text) + "\n");
    }
    showText(*box, true);
    return 0;
}

/* ----------------------------------------------------------------------
 * Dialogs
 * ---------------------------------------------------------------------- */

/* The dialogs' owner: the active panel, else the first one shown. */
static HWND dialogParent(void)
{
    HWND active = GetActiveWindow();
    if (active && handleOf(active) > 0)
        return active;
    for (Panel *p : w32.panels)
        if (p && IsWindowVisible(p->hwnd))
            return p->hwnd;
    return nullptr;
}

/* "Result files (*.csv; *.log)" for the type list "*.csv;*.log", named by
   the owner panel, with the default pattern first when the list lacks it,
   and every file last, as the file dialog's pairs of name and patterns. */
static std::wstring dialogFilter(HWND owner, const char *defaultFileSpec, const char *fileTypeList)
{
    Panel *panel = panelOf(handleOf(owner));
    std::string name = panel ? panelProperty(panel->form, "fileTypesName", "") : std::string();
    std::vector<std::string> patterns;
    std::string list = fileTypeList ? fileTypeList : "";
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(';', at);
        if (end == std::string::npos)
            end = list.size();
        if (end > at)
            patterns.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::string spec = defaultFileSpec ? defaultFileSpec : "";
    std::wstring filter;
    bool listed = false;
    for (const std::string &p : patterns)
        listed |= p == spec;
    if (!spec.empty() && !listed)
        filter += wide(spec) + L'\0' + wide(spec) + L'\0';
    if (!patterns.empty()) {
        std::string shown, joined;
        for (const std::string &p : patterns) {
            shown += (shown.empty() ? "" : "; ") + p;
            joined += (joined.empty() ? "" : ";") + p;
        }
        filter +=
            wide((name.empty() ? std::string("Files") : name) + " (" + shown + ")") + L'\0' + wide(joined) + L'\0';
    }
    filter += std::wstring(L"All files (*.*)") + L'\0' + L"*.*" + L'\0' + L'\0';
    return filter;
}

/* Where the dialog opens: the folder asked for; when none is, the folder a
   file was last taken from (in this or an earlier session), else the
   working directory. */
static std::wstring dialogStart(const char *defaultDirectory)
{
    if (defaultDirectory && *defaultDirectory) {
        /* the program's own paths may have forward slashes; the dialog
           shows the folder as the system writes it */
        std::wstring asked = wide(defaultDirectory);
        for (wchar_t &c : asked)
            if (c == L'/')
                c = L'\\';
        return asked;
    }
    std::wstring last = rememberedFolder();
    DWORD attributes = last.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(last.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return last;
    std::vector<wchar_t> here(FILE_BUFFER_CHARS, L'\0');
    DWORD n = GetCurrentDirectoryW((DWORD)here.size(), here.data());
    return std::wstring(here.data(), n < here.size() ? n : 0);
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *path)
{
    (void)buttonLabel, (void)restrictDirectory, (void)restrictExtension, (void)allowCancel,
        (void)allowMakeDirectory;
    std::wstring start = dialogStart(defaultDirectory);
    int result;
    std::string chosen;
    if (takeScriptedFileAnswer(narrow(start.c_str()).c_str(), &result, &chosen)) {
        CopyText(path, PATH_MAX, chosen.c_str(), -1);
        if (result == VAL_EXISTING_FILE_SELECTED)
            rememberFolderOf(chosen);
        return result;
    }
    HWND owner = dialogParent();
    std::wstring filter = dialogFilter(owner, defaultFileSpec, fileTypeList);
    std::wstring caption = wide(title ? title : "");
    std::vector<wchar_t> file(FILE_BUFFER_CHARS, L'\0');
    OPENFILENAMEW dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = (DWORD)file.size();
    dialog.lpstrInitialDir = start.c_str();
    dialog.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    /* OFN_NOCHANGEDIR: relative names elsewhere in the program keep meaning
       what they meant at the start. */
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                   OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&dialog))
        return VAL_NO_FILE_SELECTED;
    chosen = narrow(file.data());
    if (chosen.size() >= PATH_MAX) {
        /* cut short, it would name another file */
        std::wstring line =
            L"The path of the chosen file is too long for this program:\n" + std::wstring(file.data());
        MessageBoxW(owner, line.c_str(), L"Import Data", MB_OK | MB_ICONERROR);
        return VAL_NO_FILE_SELECTED;
    }
    CopyText(path, PATH_MAX, chosen.c_str(), -1);
    DWORD attributes = GetFileAttributesW(file.data());
    result = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? VAL_EXISTING_FILE_SELECTED
                 : VAL_NEW_FILE_SELECTED;
    if (result == VAL_EXISTING_FILE_SELECTED)
        rememberFolderOf(chosen);
    return result;
}

int ConfirmPopup(const char *title, const char *message)
{
    int scripted;
    if (takeScriptedConfirmAnswer(&scripted))
        return scripted;
    int answer = MessageBoxW(dialogParent(), wide(message).c_str(), wide(title).c_str(),
                             MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    return answer == IDYES ? 1 : 0;
}

/* MB_YESNOCANCEL: Escape and the close box give IDCANCEL. */
int yesNoCancelPopup(const char *title, const char *message, int defaultAnswer)
{
    int scripted;
    if (takeScriptedConfirmAnswer(&scripted))
        return scripted;
    UINT byDefault = defaultAnswer == ANSWER_YES ? MB_DEFBUTTON1 : defaultAnswer == ANSWER_NO ? MB_DEFBUTTON2 : MB_DEFBUTTON3;
    int answer = MessageBoxW(dialogParent(), wide(message).c_str(), wide(title).c_str(),
                             MB_YESNOCANCEL | MB_ICONQUESTION | byDefault);
    return answer == IDYES ? ANSWER_YES : answer == IDNO ? ANSWER_NO : ANSWER_CANCEL;
}

/* ----------------------------------------------------------------------
 * Progress, drops and documents
 * ---------------------------------------------------------------------- */

/* Lets the windows repaint and take what the system sends them, while user
   input (keys, clicks) waits in the queue until the import has ended. */
static void repaintWithoutInput(void)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE | PM_QS_SENDMESSAGE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    for (Panel *p : w32.panels)
        if (p && p->hwnd)
            UpdateWindow(p->hwnd);
}

/* The progress line is part of the box while it shows, so that it scrolls
   and reads like the other lines, and is taken out when the import ends. */
int ShowProgress(int panel, int control, int what, int done, int total)
{
    Control *box = textBox(panel, control);
    if (!box)
        return -1;
    if (done <= 0) {
        Control *shown = w32.progressBox;
        w32.progressBox = nullptr;
        if (shown)
            showText(*shown, true);
        if (w32.callbackDepth == 0) {
            endBusyCursor();
            postDrain();
        }
        return 0;
    }
    /* The last item is always shown: what follows it (the save, or the
       packing of the saved sheets) can take a while, and the line should not
       look stuck. */
    ULONGLONG now = GetTickCount64();
    if (w32.progressBox == box && done < total && now - w32.progressShown < PROGRESS_INTERVAL_MS)
        return 0;
    if (!w32.busyCursor)
        SetCursor(LoadCursorW(nullptr, (LPCWSTR)IDC_WAIT));
    w32.busyCursor = true;
    Control *previous = w32.progressBox;
    w32.progressBox = box;
    char line[96];
    snprintf(line, sizeof line, what == PROGRESS_SHEETS ? "Saving sheet %d of %d" : "Importing run %d of %d", done,
             total);
    w32.progressText = line;
    if (previous && previous != box)
        showText(*previous, true);
    showText(*box, true);
    w32.progressShown = now;
    repaintWithoutInput();
    if (w32.repaintHook)
        w32.repaintHook();
    return 0;
}

int PendingDroppedFiles(void)
{
    return (int)w32.pendingFiles.size();
}

int QueueDroppedFile(int panel, const char *path)
{
    Panel *p = panelOf(panel);
    if (!p || panelProperty(p->form, "dropCallback", "").empty())
        return -1;
    queueFile(p->hwnd, path);
    return 0;
}

/* The system's sentence for an error code, without its line end. */
static std::string systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, (LPWSTR)&text, 0, nullptr);
    std::string message = n ? narrow(text, (int)n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

/* The workbook in the program registered for its type: Excel where it is
   installed. The shell is asked to show no dialog of its own, so that a
   type with no program gets the box's line and not a question. */
int OpenDocument(const char *path, char *message, int size)
{
    std::wstring file = wide(path);
    SHELLEXECUTEINFOW shell;
    memset(&shell, 0, sizeof shell);
    shell.cbSize = sizeof shell;
    shell.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    shell.hwnd = dialogParent();
    shell.lpFile = file.c_str();
    shell.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&shell))
        return 0;
    DWORD error = GetLastError();
    char shown[PATH_MAX];
    ShownName(path, shown, PATH_MAX);
    if (error == ERROR_NO_ASSOCIATION || (INT_PTR)shell.hInstApp == SE_ERR_NOASSOC) {
        const char *dot = strrchr(path, '.');
        const char *slash = strrchr(path, '\\');
        bool suffix = dot && (!slash || dot > slash) && dot[1];
        snprintf(message, size, "Cannot open %s: no program to open %s files is set up.", shown,
                 suffix ? dot : "such");
        return -1;
    }
    snprintf(message, size, "Cannot open %s: Windows could not start a program for it (%s).", shown,
             systemMessage(error).c_str());
    return -1;
}

int UiHasDisplay(void)
{
    return 1;
}

/* ----------------------------------------------------------------------
 * What the test seams reach (ui_win_private.h, ui_script.h)
 * ---------------------------------------------------------------------- */

int fireControlEvent(int panel, int control, int event)
{
    Control *c = controlOf(panel, control);
    if (!c || !c->hwnd)
        return -1;
    if (event == EVENT_RIGHT_CLICK) {
        SendMessageW(c->hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(2, 2));
        SendMessageW(c->hwnd, WM_RBUTTONUP, 0, MAKELPARAM(2, 2));
        return 0;
    }
    if (c->kind == CONTROL_BUTTON)
        SendMessageW(c->hwnd, BM_CLICK, 0, 0);
    else
        deliver(panel, *c, event);
    return 0;
}

void forgetQueuedFiles(void)
{
    w32.pendingFiles.clear();
}

HWND panelWindow(int panel)
{
    Panel *p = panelOf(panel);
    return p ? p->hwnd : nullptr;
}

HWND controlWindow(int panel, int control)
{
    Control *c = controlOf(panel, control);
    return c ? c->hwnd : nullptr;
}

int setToggle(int panel, int control, int value)
{
    Control *c = controlOf(panel, control);
    if (!c || !c->hwnd || c->kind != CONTROL_TOGGLE)
        return -1;
    SendMessageW(c->hwnd, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    keepToggle(*panelOf(panel), *c, value != 0);
    return 0;
}

int readTextBox(int panel, int control, std::string *text)
{
    Control *box = textBox(panel, control);
    if (!box) {
        text->clear();
        return -1;
    }
    int length = GetWindowTextLengthW(box->hwnd);
    std::wstring shown(length + 1, L'\0');
    length = GetWindowTextW(box->hwnd, shown.data(), length + 1);
    std::string out = narrow(shown.c_str(), length);
    text->clear();
    for (char c : out)
        if (c != '\r')
            *text += c;
    return box->colour;
}

void setRepaintHook(void (*hook)(void))
{
    w32.repaintHook = hook;
}

bool busyCursorShown(void)
{
    return w32.busyCursor;
}
