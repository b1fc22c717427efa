/*
 * Fuzzes the .xlsx writer with texts: sheet names, cell texts, link texts,
 * chart and axis titles and document properties made of any bytes, control
 * characters included, go through the workbook host (which may refuse a
 * name) and are saved, on one or two writer threads. The saved package must
 * then unpack with minizip, every member's CRC matching, and every part must
 * be well-formed XML to expat, which refuses anything XML cannot hold; a
 * failed save is a finding.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"
#include "state/state.h"

#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unzip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#define MAX_SHEETS 4
#define MAX_TEXT 80 /* bytes of one fuzzed text */

/* Whether every member of the package at path parses as XML. */
static bool packageIsWellFormed(const char *path)
{
    unzFile zip = unzOpen(path);
    if (!zip)
        return false;
    bool ok = unzGoToFirstFile(zip) == UNZ_OK;
    std::vector<char> data;
    while (ok) {
        char name[256];
        unz_file_info info;
        ok = unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK &&
             unzOpenCurrentFile(zip) == UNZ_OK;
        if (!ok)
            break;
        data.resize(info.uncompressed_size);
        int n = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), (unsigned)data.size());
        /* Closing a member read whole checks its CRC. */
        ok = unzCloseCurrentFile(zip) == UNZ_OK && n == (int)data.size();
        if (!ok)
            fprintf(stderr, "%s: unreadable or CRC mismatch\n", name);
        if (ok) {
            XML_Parser parser = XML_ParserCreate(nullptr);
            ok = XML_Parse(parser, data.data(), (int)data.size(), 1) == XML_STATUS_OK;
            if (!ok)
                fprintf(stderr, "%s: %s\n", name, XML_ErrorString(XML_GetErrorCode(parser)));
            XML_ParserFree(parser);
        }
        int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE)
            break;
        ok = ok && next == UNZ_OK;
    }
    unzClose(zip);
    return ok;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        /* In memory where there is a tmpfs: every save ends in an fsync. */
        char pattern[] = "/dev/shm/kovan-fuzz-export-XXXXXX";
        if (access("/dev/shm", W_OK) != 0)
            memcpy(pattern, "/tmp/", 5);
        if (!mkdtemp(pattern))
            abort();
        path = std::string(pattern) + "/fuzz.xlsx";
    }
    FuzzedDataProvider input(data, size);
    setenv("KOVAN_WRITER_THREADS", input.ConsumeBool() ? "2" : "1", 1);
    ExcelHost_Reset();
    int app = 0, book = 0;
    if (ExcelRpt_ApplicationNew(0, &app) < 0 || ExcelRpt_WorkbookNew(app, &book) < 0)
        abort();
    const double values[] = {0.1, -6.0, 0.2, -7.0};
    for (int i = 1; i <= MAX_SHEETS && input.remaining_bytes() > 0; i++) {
        int sheet = 0, chart = 0;
        if ((i <= 3 ? ExcelRpt_GetWorksheetFromIndex(book, i, &sheet) : ExcelRpt_WorksheetNew(book, -1, &sheet)) <
            0)
            abort();
        std::string name = input.ConsumeRandomLengthString(MAX_TEXT);
        ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name.c_str()); /* may be refused */
        workbook_host::Workbook *model = nullptr;
        workbook_host::Sheet *s = nullptr;
        char err[ERROR_TEXT_SIZE];
        if (workbook_host::sheetOfHandle(sheet, &model, &s, err) < 0)
            abort();
        std::string current = s->name;
        std::string text = input.ConsumeRandomLengthString(MAX_TEXT);
        std::string title = input.ConsumeRandomLengthString(MAX_TEXT);
        std::string axis = input.ConsumeRandomLengthString(MAX_TEXT);
        if (ExcelRpt_SetCellValue(sheet, "G4", ExRConst_dataString, text.c_str()) < 0 ||
            workbook_host::setCellLink(*model, *s, 4, 7, title.c_str(), current.c_str(), 0, 0, err) < 0 ||
            ExcelRpt_WriteData(sheet, "A2:B3", ExRConst_dataDouble, 2, 2, values) < 0 ||
            ExcelRpt_ChartAddtoWorksheet(sheet, 252, 144, 432, 288, &chart) < 0 ||
            ExcelRpt_ChartWizard(chart, sheet, "A2:B3", ExRConst_GalleryLine, 10, ExRConst_Columns, 1, 0, 0,
                                 title.c_str(), axis.c_str(), text.c_str(), nullptr) < 0)
            abort();
    }
    std::string property = input.ConsumeRandomLengthString(MAX_TEXT);
    workbook_host::Workbook *model = nullptr;
    char err[ERROR_TEXT_SIZE];
    if (workbook_host::workbookOfHandle(book, &model, err) < 0)
        abort();
    workbook_host::setDocumentProperties(*model, property.c_str(), nullptr, nullptr);
    char message[ERROR_TEXT_SIZE];
    if (ExcelHost_SaveWorkbook(book, path.c_str(), SAVE_REPLACE | SAVE_CLOSE, nullptr, message) < 0) {
        fprintf(stderr, "%s\n", message);
        abort();
    }
    if (!packageIsWellFormed(path.c_str()))
        abort();
    return 0;
}
