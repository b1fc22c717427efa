/*
 * The save of the window's HTML report beside the workbook it saved, apart
 * from its renderer: the name made from the workbook's, the first free
 * " (N)" after it, never replacing a file. The command line saves its
 * reports itself, to the files its options name.
 */
#include "reports/reports.h"

#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "state/state.h"

#include <cerrno>
#include <cstring>
#include <string>

#define MAX_REPORT_NAMES 1000 /* "<name> (2).html" up to "(1000)" */

int writeReportText(int fd, void *context, char *err)
{
    const std::string *text = (const std::string *)context;
    return writeAll(fd, text->data(), text->size(), err);
}

int saveHtmlBesideWorkbook(const ReportContext &context, const ImportFacts &facts, char *path, char *err)
{
    const std::string &workbook = facts.workbook;
    if (workbook.empty())
        return setError(err, "No HTML report: no workbook was saved.");
    std::string stem = workbook;
    size_t dot = stem.rfind('.'), slash = stem.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem.erase(dot);
    std::string text = htmlReport(context, {facts});
    int number = 1;
    char message[ERROR_TEXT_SIZE];
    /* Saved but its folder not synced: said as a failure, which names
       the file. */
    if (SaveFileUnderFreeName(stem.c_str(), ".html", &number, MAX_REPORT_NAMES, "the HTML report", writeReportText,
                              &text, message) != 0)
        return setError(err, "%s", message);
    if (NumberedName(stem.c_str(), ".html", number, path, PATH_SIZE) < 0)
        return setError(err, "%s", strerror(ENAMETOOLONG));
    return 0;
}
