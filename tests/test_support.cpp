/*
 * Implementation of the shared test helpers that are alike on every
 * system; what needs the system (scratch folders, child processes) is in
 * test_support_posix.cpp and test_support_win.cpp.
 */
#include "tests/test_support.h"

#include "automation/automation_testing.h"
#include "import/import_testing.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"
#include "status/status.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Layout 1 adds Destination before the interval, layout 2 adds six condition columns after it, and
// layout 3 puts the jitter buffer and packet size ahead of Destination.
const char *const headerLayout0 = "Date,Time,Test Name,Span Name,Channel(s),delta T(sec),Echo Level Data...";
const char *const headerLayout1 =
    "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec),Echo Level Data...";
const char *const headerLayout2 =
    "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec), L Rin, L Sgen, Freq, "
    "Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...";
const char *const headerLayout3 =
    "Date,Time,Test Name,Span Name,Channel(s),Jitter Buffer (ms),Packet Size (ms), Destination, "
    "delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...";

void writeFile(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps line endings and UTF-16 bytes as given on Windows too. The stream closes
    // on return, so the file is complete for the next step.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ImportState importState;
int panelHandle;

void resetProgramState()
{
    // Clearing the whole structure also clears its program pointer, so the pointer is set again
    // straight after.
    importState = {};
    importState.program = &program;
    forgetLastImport();
    panelHandle = 0;
    statusShowOn(0);
    // This is a reference into program, so the program's own handle is cleared along with the
    // host's applications, which ExcelHost_Reset forgets below.
    excelApp = 0;
    excelStarted = excelVisible = 0;
    ExcelHost_Reset();
    UiResetScript();
}

std::string recordLine(const std::vector<std::string> &before, const std::string &interval,
                       const std::vector<std::string> &after, int samples, double first, double step,
                       bool trailingComma)
{
    // For example, before {"a", "b"}, interval "1", after {"c"} and two samples with the default
    // values give "a,b,1,c,-6.0,-6.1".
    std::string line;
    for (const std::string &f : before)
        line += f + ",";
    line += interval;
    for (const std::string &f : after)
        line += "," + f;
    char number[32];
    for (int i = 0; i < samples; i++) {
        // Each value is worked out from first, so rounding errors do not add up along a long
        // record. One decimal is printed, so a finer step is rounded away.
        snprintf(number, sizeof number, ",%.1f", first + step * i);
        line += number;
    }
    if (trailingComma)
        line += ",";
    return line;
}

std::string cellOfXlsx(const std::string &path, int sheet, const std::string &cell)
{
    // The result is a Python repr: a text cell comes back with its quotes, an empty one as None.
    return evalOfXlsx(path, "wb.worksheets[" + std::to_string(sheet) + "]['" + cell + "'].value");
}
