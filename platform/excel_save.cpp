/*
 * Saving a workbook of the host as .xlsx. The file is written under a
 * temporary name beside its target and renamed into place only once
 * complete, so a failed save never leaves a partial workbook under the
 * user's name. Opening the saved file is the user interface's business.
 */
#include "platform/excel.h"
#include "platform/excel_model.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace workbook_host;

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
    return 0;
}
