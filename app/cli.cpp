/*
 * kovan-report: the command-line front end. It runs the same intake and
 * import as the panel on the display-free user interface: status lines go to
 * standard output, the error text to standard error. The file is named on
 * the command line, so the intake starts after the dialog, at
 * acceptResultFile.
 */
#include "import/import.h"
#include "intake/intake.h"
#include "platform/excel.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "state/state.h"
#include "status/status.h"

#include <stdio.h>
#include <string.h>

#define EXIT_REJECTED 1
#define EXIT_USAGE 2

static const char usage[] =
    "Usage: kovan-report [--apply-spec] [--summary] [--output FILE.xlsx] RESULT_FILE\n"
    "Imports a Kovan G.168 result file into an .xlsx workbook, one sheet per test run.\n"
    "  --apply-spec     add the G.168 (2007) limit and a PASS/FAIL/NoRq verdict per sample\n"
    "  -s, --summary    put a Summary sheet first: one row per run with its verdict\n"
    "  --output FILE    write the workbook to FILE, replacing it if it exists; by default\n"
    "                   it goes beside the result file as <name>.xlsx, never replacing one\n"
    "  --help           show this text\n"
    "Exit status: 0 imported, 1 file rejected or import failed, 2 usage error.\n";

/* An absolute form of path: the import changes the working directory. */
static int absolutePath(const char *path, char *out)
{
    if (path[0] == '/')
        return CopyText(out, PATH_SIZE, path, -1) == (int)strlen(path) ? 0 : -1;
    char cwd[PATH_SIZE];
    if (GetDir(cwd, PATH_SIZE) < 0)
        return -1;
    return snprintf(out, PATH_SIZE, "%s/%s", cwd, path) < PATH_SIZE ? 0 : -1;
}

int main(int argc, char **argv)
{
    const char *resultArg = nullptr;
    const char *outputArg = nullptr;
    int apply = 0;
    int summary = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        } else if (strcmp(argv[i], "--apply-spec") == 0) {
            apply = 1;
        } else if (strcmp(argv[i], "-s") == 0 || strcmp(argv[i], "--summary") == 0) {
            summary = 1;
        } else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            outputArg = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr, "kovan-report: unknown option %s\n%s", argv[i], usage);
            return EXIT_USAGE;
        } else if (!resultArg) {
            resultArg = argv[i];
        } else {
            fprintf(stderr, "kovan-report: more than one result file\n%s", usage);
            return EXIT_USAGE;
        }
    }
    if (!resultArg) {
        fprintf(stderr, "kovan-report: no result file given\n%s", usage);
        return EXIT_USAGE;
    }
    if (absolutePath(resultArg, resultFilePath) < 0 || (outputArg && absolutePath(outputArg, outputPath) < 0)) {
        fprintf(stderr, "kovan-report: path too long\n");
        return EXIT_USAGE;
    }

    InitUserInterface(argc, argv);
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    if (acceptResultFile() != 0) {
        statusMessage(1, 1, errorText);
        return EXIT_REJECTED;
    }
    statusMessage(0, 1, "File valid, processing data.");
    applySpec = apply;
    summarySheet = summary;
    return importSelectedFile() == 0 ? 0 : EXIT_REJECTED;
}
