/*
 * Helpers shared by the tests: a scratch directory that is also the working
 * directory while a test runs, file writing, and a reset of the program-wide
 * state and the workbook host between tests.
 */
#ifndef KOVAN_TEST_SUPPORT_H
#define KOVAN_TEST_SUPPORT_H

#include "state/state.h"

#include <functional>
#include <string>
#include <vector>

/* The program's state by the names the tests read it under, and the panel
   a test loaded, whose status box the window's sink writes to once
   statusShowOn has it (resetProgramState gives it 0). */
inline int &excelApp = program.excelApp;
extern int panelHandle;

/* A fresh directory under /tmp made the working directory; removed, and the
   previous working directory restored, when it goes out of scope. */
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string &name = "") const;

private:
    std::string dir;
    std::string previous;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
std::vector<std::string> listDir(const std::string &dir);
/* Makes the folder path. Returns 0 or -1. */
int makeFolder(const std::string &path);

/* Runs check where file permissions apply: as the unprivileged user "nobody"
   in a child process when the tests run as root. Returns check's result. */
int withoutPrivileges(const std::function<int()> &check);

/* Runs check in a child process that is ended after `seconds`, for a step
   that could hang. Returns check's result, or 97 when it did not finish. */
int withinSeconds(int seconds, const std::function<int()> &check);

/* The import state the tests hand to the steps they call one by one; the
   programs themselves make one per import (importResultFile). */
extern ImportState importState;

/* Puts importState and every program-wide variable back to its start
   value, forgets the last import, the host's applications and the
   display-free panel script. */
void resetProgramState();

/* A result-file record line: the given text fields, then the interval, then
   the conditions (layouts 2, 3), then `samples` values from `first` down by
   `step`, with a trailing comma when asked. */
std::string recordLine(const std::vector<std::string> &before, const std::string &interval,
                       const std::vector<std::string> &after, int samples, double first = -6.0, double step = -0.1,
                       bool trailingComma = false);

/* A cell of a saved workbook as openpyxl reads it (repr of the value), the
   sheet counted from 0: the independent reader behind the end-to-end checks. */
std::string cellOfXlsx(const std::string &path, int sheet, const std::string &cell);

/* The repr of a Python expression over the saved workbook, loaded with
   openpyxl as `wb`: what the host writes besides cell values. */
std::string evalOfXlsx(const std::string &path, const std::string &expression);

/* The column header texts of the layouts. */
extern const char *const headerLayout0;
extern const char *const headerLayout1;
extern const char *const headerLayout2;
extern const char *const headerLayout3;

#endif
