/*
 * Saving a workbook of the host as .xlsx, and opening the saved file in the
 * desktop's spreadsheet program. The file is written under a temporary name
 * beside its target and renamed into place only once complete, so a failed
 * save never leaves a partial workbook under the user's name.
 */
#include "platform/excel.h"
#include "platform/excel_model.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace workbook_host;

extern char **environ;

static int showOnScreen;           /* ExcelHost_SetShowOnScreen */
static std::vector<pid_t> viewers; /* spreadsheet programs started, not yet reaped */

/* Opens the saved file in the desktop's spreadsheet program, without a shell;
   viewers that have ended are reaped first. */
static void showWorkbook(const char *path)
{
    viewers.erase(std::remove_if(viewers.begin(), viewers.end(),
                                 [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                  viewers.end());
    char program[] = "xdg-open";
    char *argv[] = {program, const_cast<char *>(path), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0)
        viewers.push_back(pid);
}

int ExcelHost_SaveWorkbook(int workbook, const char *path, int flags, char *message, int size)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0) {
        CA_GetAutomationErrorString(rc, message, size);
        return rc;
    }
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "/." + base + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        snprintf(message, size, "ERROR! Cannot write the workbook %s: %s", path, strerror(errno));
        return EXCEL_E_SAVE;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    int replace = flags & SAVE_REPLACE;
    int written = writeXlsx(id, temp.data(), flags & SAVE_CLOSE, message, size);
    if (flags & SAVE_CLOSE)
        closeWorkbook(host.workbooks[id]);
    if (written < 0) {
        unlink(temp.data());
        return EXCEL_E_SAVE;
    }
    int moved = replace ? rename(temp.data(), path) : RenameFile(temp.data(), path);
    if (moved != 0) {
        int reason = replace ? errno : GetFmtIOError();
        snprintf(message, size, "ERROR! Cannot save the workbook as %s: %s", path, strerror(reason));
        unlink(temp.data());
        return EXCEL_E_SAVE;
    }
    Application &app = host.applications[host.workbooks[id].application];
    if (showOnScreen && app.visible && (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")))
        showWorkbook(path);
    return 0;
}

void ExcelHost_SetShowOnScreen(int on)
{
    showOnScreen = on;
}
