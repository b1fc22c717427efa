/*
 * The in-memory model behind the workbook host, shared by the operations
 * (excel_host.cpp), the saving (excel_save.cpp) and the .xlsx writer
 * (xlsx_writer.cpp). Private to the platform layer. Cells are stored by column, densely by row, in about eleven
 * bytes each, so a thousand sheets of 751 rows fit in a few tens of MB.
 */
#ifndef KOVAN_PLATFORM_EXCEL_MODEL_H
#define KOVAN_PLATFORM_EXCEL_MODEL_H

#include "platform/workbook/excel.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

/* Column widths as the default font lays them out. */
#define DEFAULT_COLUMN_PIXELS 64.0 /* a column of the default width, 8.43 characters */
#define DIGIT_PIXELS 7             /* the default font's widest digit */
#define COLUMN_PADDING 5           /* pixels a column adds to its characters */

/* The names are common words, so they live in a namespace of their own. */
namespace workbook_host {

enum CellKind : uint8_t { CELL_EMPTY = 0, CELL_NUMBER = 1, CELL_TEXT = 2, CELL_FORMULA = 3, CELL_LINK = 4 };

/* The cached result of a formula: 0, or the text of the path the workbook
   is saved at (the result of a file-name formula once saved). */
enum FormulaResult : uint8_t { FORMULA_RESULT_ZERO = 0, FORMULA_RESULT_PATH = 1 };

struct CellRange { /* 0-based, inclusive */
    int firstRow, firstColumn, lastRow, lastColumn;
};

struct Style {                  /* what a cell looks like; -1 = not set */
    int fill = -1;              /* 0xRRGGBB */
    int font = -1;              /* 0xRRGGBB */
    int align = 0;              /* 0 general, ExRConst_HAlign* */
    int edge[4] = {0, 0, 0, 0}; /* line style per edge: bottom, left, right, top */
    int edgeWeight[4] = {0, 0, 0, 0};
    int edgeColour[4] = {-1, -1, -1, -1};
    int numberFormat = -1; /* index into the workbook's numberFormats; -1 = General */
    bool wrap = false;     /* the text wraps within the column, the row as tall as it needs */
    bool operator<(const Style &o) const;
};

struct Column {
    std::vector<double> value;   /* number, or index of text, formula or link */
    std::vector<uint8_t> kind;   /* CellKind */
    std::vector<uint16_t> style; /* index into the workbook's styles, 0 = plain */
};

/* A fill of a chart's series or of one of its points (bars). */
struct SeriesFill {
    int series; /* 0-based */
    int point;  /* 0-based, -1 = every point of the series */
    int fill;   /* 0xRRGGBB, -1 = the reader's */
    int line;   /* outline, 0xRRGGBB, -1 = the reader's */
};

struct Chart {
    double left = 0, top = 0, width = 0, height = 0; /* points */
    bool configured = false;                         /* set by the chart wizard */
    int dataSheet = -1;                              /* sheet id of the source range */
    CellRange source{};                              /* the first area of the source */
    /* The source's lines (columns when plotted by columns, otherwise rows)
       in order: the first area's, then those of further areas of a source
       such as "A3:A9,Q3:Q9", which share the first area's points. */
    std::vector<int> lines;
    std::vector<SeriesFill> fills; /* one per series or point set */
    int gallery = 0, format = 0, plotBy = 0;
    int categoryLabels = 0, seriesLabels = 0;
    bool legend = false;
    bool hasTitle = false, hasCategoryTitle = false, hasValueTitle = false;
    std::string title, categoryTitle, valueTitle;
    bool noMajorTicks = false;          /* primary category axis */
    int tickLabelSkip = 0;              /* category axis: a label every n categories; 0 = the reader's choice */
    bool lowLabels[2] = {false, false}; /* labels at the low end: category, value axis */
    std::string numberFormat[2];        /* category, value axis; empty = the source's */
};

struct PageSetup {                             /* how a sheet prints; 0 or empty = the reader's default */
    int orientation = 0;                       /* ExRConst_Portrait, ExRConst_Landscape */
    int fitPagesWide = 0;                      /* pages wide, as many tall as needed */
    int paperSize = 0;                         /* ExRConst_Paper* */
    std::vector<int> rowBreaks;                /* 0-based rows that start a page, ascending */
    int titleFirstRow = -1, titleLastRow = -1; /* 0-based; -1 = none */
    std::string header, footer;
    CellRange printArea{-1, -1, -1, -1}; /* what prints of the sheet; firstRow -1 = the whole sheet */
    bool narrowMargins = false;          /* a quarter inch left and right instead of 0.7 inch */
};

struct Link {                    /* a cell that shows a text and leads to a cell of another sheet */
    uint32_t text;               /* index into the workbook's texts */
    int targetSheet;             /* sheet id */
    int targetRow, targetColumn; /* 0-based */
};

struct Sheet {
    int id = -1; /* its key in host.sheets */
    int workbook = -1;
    std::string name;
    std::string nameKey; /* the name as written, case-folded: what "taken" compares */
    std::vector<Column> columns;
    std::map<int, double> widths;  /* column -> width in characters */
    std::map<int, double> heights; /* row (0-based) -> height in points; others the default 15 */
    std::vector<std::string> formulas;
    /* Per formula, what a reader that does not calculate is shown: a
       FormulaResult. */
    std::vector<uint8_t> formulaResults;
    std::vector<Chart> charts;
    std::vector<Link> links;
    int tabColour = -1; /* 0xRRGGBB, -1 = none */
    int frozenRows = 0, frozenColumns = 0;
    bool hasAutoFilter = false;
    CellRange autoFilter{};
    PageSetup page;
};

struct Workbook {
    int application = -1;
    bool open = true;
    std::vector<int> sheets; /* sheet ids in tab order */
    int nextSheetNumber = 4; /* for the default name of an added sheet */
    std::vector<std::string> texts;
    std::unordered_map<std::string, uint32_t> textIndex;
    std::vector<Style> styles; /* styles[0] is the plain style */
    std::map<Style, uint16_t> styleIndex;
    std::vector<std::string> numberFormats; /* format codes the styles use, each once */
    int activeSheet = -1;                   /* sheet id shown on opening; -1 = the first */
    std::string title, subject, author;     /* document properties */
    time_t created = 0;                     /* creation time, seconds since the epoch */
    std::string savedPath;                  /* absolute path of the file being saved, for FORMULA_RESULT_PATH */
};

struct Application {
    bool running = true;
    bool visible = true;
};

/* All objects made; ids are never reused. Applications and workbooks are
   indexes and stay (a few bytes each); a closed workbook's sheets are
   erased, so that a long session that imports again and again does not
   keep every sheet it ever made. A handle to an erased sheet fails as its
   closed workbook's would. */
struct HostModel {
    std::vector<Application> applications;
    std::vector<Workbook> workbooks;
    std::unordered_map<int, Sheet> sheets; /* by id */
    int nextSheet = 0;
};

extern HostModel host;

/* The checks every operation makes before it does anything: the calling
   thread and the injected faults. Returns 0 or a negative code. */
int enter(void);

/* The id of the open workbook of a running application that handle refers
   to, into *id. Returns 0 or a negative code. */
int findWorkbook(int handle, int *id);

/* A text of the model in the form the .xlsx holds it: as it is when it is
   UTF-8 that XML can carry, otherwise read as Latin-1. Sheet names are
   compared for uniqueness in this form. */
std::string writtenText(const std::string &text);

/* Writes the workbook with id `workbook` as an .xlsx file into path (opened
   for writing and truncated, never renamed or removed), freeing each sheet's
   cells once written when freeSheets is set, and calling progress (unless
   null) as sheets are written, with the count of all sheets only once the
   file is complete. Returns 0, or -1 with the reason in *reason: the
   system's text when a write failed, "out of memory", or the container's
   limit; the file then holds a part of the workbook. */
int writeXlsx(int workbook, const char *path, bool freeSheets, SaveProgressHook progress, std::string *reason);

/* The width of a sheet's column (0-based) in pixels of the default font
   as spreadsheet programs lay the sheet out: what charts are placed by. */
double columnPixels(const Sheet &sheet, int column);

/* Closes a workbook, the one way one is emptied (an application's quit, a
   save that closes): everything its sheets hold, its texts and its formats
   are freed and the memory given back to the system. Every later operation
   on the workbook or its sheets fails. */
void closeWorkbook(Workbook &book);

} // namespace workbook_host

#endif
