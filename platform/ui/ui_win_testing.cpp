/*
 * The Win32 run-time's test seams (ui_testing.h): driving its panel as a
 * user would, reading it back from its windows, and watching it repaint
 * and show itself busy. A drop is the shell's own message, WM_DROPFILES,
 * with the files in the block the shell hands over. Only tests link this
 * object.
 */
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/ui_win_private.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>

int UiFireEvent(int panel, int control, int event)
{
    return fireControlEvent(panel, control, event);
}

int UiSetToggle(int panel, int control, int value)
{
    return setToggle(panel, control, value);
}

int UiReadTextBox(int panel, int control, char *text, int size)
{
    std::string contents;
    int colour = readTextBox(panel, control, &contents);
    CopyText(text, size, contents.c_str(), -1);
    return colour;
}

/* The shell's drop block: a DROPFILES header, then the names in UTF-16,
   each ending in a null, and a null after the last. */
static HDROP dropBlock(const char *const *paths, int count)
{
    std::wstring names;
    for (int i = 0; i < count; i++) {
        int n = MultiByteToWideChar(CP_ACP, 0, paths[i], -1, nullptr, 0);
        std::wstring name(n, L'\0');
        MultiByteToWideChar(CP_ACP, 0, paths[i], -1, name.data(), n);
        names += name; /* with its null */
    }
    names += L'\0';
    size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!block)
        return nullptr;
    DROPFILES *drop = (DROPFILES *)GlobalLock(block);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy((char *)drop + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    return (HDROP)block;
}

int UiDropFiles(int panel, const char *const *paths, int count)
{
    HWND top = panelWindow(panel);
    if (!top)
        return -1;
    /* A window that does not take files gets none from the shell. */
    if (count <= 0 || !(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
        return 0;
    HDROP drop = dropBlock(paths, count);
    if (!drop)
        return 0;
    /* The window frees the block (DragFinish), as it does the shell's. */
    return SendMessageW(top, WM_DROPFILES, (WPARAM)drop, 0) == 0 ? 1 : 0;
}

void UiSetRepaintHook(void (*hook)(void))
{
    setRepaintHook(hook);
}

int UiCursorIsBusy(void)
{
    return busyCursorShown() && GetCursor() == LoadCursorW(nullptr, (LPCWSTR)IDC_WAIT);
}
