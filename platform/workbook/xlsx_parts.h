/*
 * The parts of an .xlsx file, one family per source: the package
 * (xlsx_package.cpp: content types, relationships, document properties,
 * the workbook part), the styles (xlsx_styles.cpp), a worksheet and the
 * shared strings (xlsx_sheet.cpp), a drawing (xlsx_drawing.cpp) and a chart
 * (xlsx_chart.cpp). Each renders one part from the model and the plan, and
 * changes neither; the pipeline (xlsx_writer.cpp) compresses and writes
 * them. The parts' tests call these directly. Private to platform/workbook/.
 */
#ifndef KOVAN_PLATFORM_XLSX_PARTS_H
#define KOVAN_PLATFORM_XLSX_PARTS_H

#include "platform/workbook/excel_model.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace workbook_host {

/* What every part needs to know of the others, made before the sheets are
   rendered and only read while they are. */
struct Plan {
    const Workbook *book = nullptr;
    Workbook *releasing = nullptr; /* the same workbook when its sheets are released as written; else null */
    const WriteOptions *options = nullptr;
    std::vector<const Sheet *> sheets; /* in tab order */
    std::vector<int> drawing;          /* per sheet: its drawing's number, 0 for none */
    std::vector<int> firstChart;       /* per sheet: the number of its first chart */
    std::vector<int> lastReader;       /* per sheet: the last sheet whose charts read its cells */
    std::vector<uint32_t> fontOf;      /* per style: its font, fill and border in styles.xml */
    std::vector<uint32_t> fillOf;
    std::vector<uint32_t> borderOf;
    std::vector<int> fonts;                  /* font colours from font 2 on */
    std::vector<int> fills;                  /* fill colours from fill 2 on */
    std::vector<std::array<int, 8>> borders; /* from border 1 on: type and colour per edge */
    int active = 0;                          /* index of the sheet shown on opening */
    int parts = 0;                           /* parts of the container */
};

/* Plans the writing of book with options (planSheets, then planStyles).
   Throws std::bad_alloc. */
Plan planWorkbook(const Workbook &book, const WriteOptions &options);

/* Numbers drawings and charts in sheet order and finds every sheet's last
   reader. */
void planSheets(Plan *plan);

/* Numbers fonts, fills and borders once each, in the order of the styles
   that first use them. */
void planStyles(Plan *plan);

/* ----------------------------------------------------------------------
 * The parts. Each appends its part, XML declaration first, to x, and
 * throws std::bad_alloc when memory runs out.
 * ---------------------------------------------------------------------- */

/* A relationship list: (type after REL_TYPE, or a full URI, target). */
using Relationships = std::vector<std::tuple<std::string, std::string>>;

void renderContentTypes(const Plan &plan, std::string &x);
void renderRelationships(const Relationships &targets, std::string &x);
void renderPackageRelationships(std::string &x);
void renderAppProperties(const Plan &plan, std::string &x);
void renderCoreProperties(const Workbook &book, std::string &x);
void renderWorkbook(const Plan &plan, std::string &x);
void renderWorkbookRelationships(const Plan &plan, std::string &x);

void renderStyles(const Plan &plan, std::string &x);
/* The Office theme that the fonts' theme colours refer to. */
extern const char XLSX_THEME[];

/* The worksheet of sheet n (0-based, in tab order). */
void renderWorksheet(const Plan &plan, size_t n, std::string &x);
/* The relationships of sheet n: its drawing's. */
void renderSheetRelationships(const Plan &plan, size_t n, std::string &x);
void renderSharedStrings(const Workbook &book, std::string &x);

/* The drawing of sheet n and its relationships to its charts. */
void renderDrawing(const Plan &plan, size_t n, std::string &x);
void renderDrawingRelationships(const Plan &plan, size_t n, std::string &x);

/* A chart of the workbook. */
void renderChart(const Workbook &book, const Chart &chart, std::string &x);

} // namespace workbook_host

#endif
