/*
 * The workbook model: a Workbook is a value that its owner holds (an
 * import, in its state) and frees, written through the automation
 * operations (excel_host.cpp), saved by excel_save.cpp and read, never
 * changed, by the .xlsx writer (xlsx_writer.cpp). Cells are stored by
 * column, densely by row, in about eleven bytes each, so a thousand sheets
 * of 751 rows fit in a few tens of MB.
 */
#ifndef KOVAN_PLATFORM_EXCEL_MODEL_H
#define KOVAN_PLATFORM_EXCEL_MODEL_H

#include "platform/files/error.h"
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
    bool crossesAtMinimum = false;      /* the category axis at the value axis's low end, not at 0 */
    bool categoriesReversed = false;    /* the first category at the far end of its axis (top of a bar chart) */
    int categoryLabelSize = 0;          /* the category labels' size, hundredths of a point; 0 = the reader's */
    bool hasValueMinimum = false;       /* the value axis's low end fixed, else the reader's choice */
    int valueMinimum = 0;
    int valueMajorUnit = 0;      /* the value axis's gridline step; 0 = the reader's choice */
    std::string numberFormat[2]; /* category, value axis; empty = the source's */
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
    int id = -1; /* unique in its workbook and never reused: what links, charts and handles name it by */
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

/* What an automation handle into a workbook refers to (see excel_host.cpp):
   the workbook itself, one of its sheets or one of a sheet's charts. */
enum HandleKind : uint8_t { HANDLE_APPLICATION = 1, HANDLE_WORKBOOK = 2, HANDLE_SHEET = 3, HANDLE_CHART = 4 };
struct HandleRef {
    HandleKind kind;
    bool held;      /* false once discarded */
    uint16_t chart; /* index into the sheet's charts */
    int sheet;      /* sheet id, for sheets and charts */
};

/* One workbook, owned by whoever made it (an import holds it in its
   state) and freed with its owner: the sheets in tab order with
   everything they hold, the texts and styles they share, and the handles
   the automation operations gave out into it. */
struct Workbook {
    bool open = false;           /* made by ExcelRpt_WorkbookNew and not yet closed */
    int application = 0;         /* the handle of the application it was made in */
    int serial = 0;              /* told apart from the workbooks made before it, in its handles */
    std::vector<Sheet> sheets;   /* in tab order */
    std::vector<int> sheetIndex; /* per sheet id: its index in sheets */
    std::unordered_map<std::string, int> sheetKeyed; /* a sheet's nameKey -> its id */
    int nextSheetNumber = 4;                         /* for the default name of an added sheet */
    std::vector<std::string> texts;
    std::unordered_map<std::string, uint32_t> textIndex;
    uint32_t lastText = UINT32_MAX; /* the text stored last, compared first */
    std::vector<Style> styles;      /* styles[0] is the plain style */
    std::map<Style, uint16_t> styleIndex;
    /* What a change of one attribute to one value made of a style: (change
       code << 16 | style) -> the style it made (see excel_host.cpp). */
    std::unordered_map<uint64_t, uint16_t> restyled;
    std::vector<std::string> numberFormats; /* format codes the styles use, each once */
    int activeSheet = -1;                   /* sheet id shown on opening; -1 = the first */
    std::string title, subject, author;     /* document properties */
    time_t created = 0;                     /* creation time, seconds since the epoch */
    /* The handles given out, by number, kept after closing so that they
       can be discarded; the discarded ones at the end are dropped, and
       their numbers given out again. */
    std::vector<HandleRef> handles;
};

/* The sheet of book with the given id. The id must be one of book's. */
inline const Sheet &sheetOf(const Workbook &book, int id)
{
    return book.sheets[book.sheetIndex[id]];
}

/* A text of the model in the form the .xlsx holds it: as it is when it is
   UTF-8 that XML can carry, otherwise read as Latin-1. Sheet names are
   compared for uniqueness in this form. */
std::string writtenText(const std::string &text);

/* How a workbook is written. */
struct WriteOptions {
    /* The absolute path the file is saved at: the cached result of the
       FORMULA_RESULT_PATH formulas; empty leaves them 0. */
    std::string savedPath;
    /* Worker threads; 0 = KOVAN_WRITER_THREADS when set, else as many as
       the process may run on. */
    int threads = 0;
};

/* Writes book as an .xlsx file into fd, open for writing and empty, from
   its start (fd stays open; the writer never opens a file of its own),
   calling progress (unless null) as sheets are written, with the count of
   all sheets only once the file is complete. Returns 0, or -1 with the
   reason in err (ERROR_TEXT_SIZE bytes): the system's text when a write
   failed, "out of memory", or the container's limit; fd then holds a part
   of the workbook. */
int writeXlsx(const Workbook &book, int fd, const WriteOptions &options, SaveProgressHook progress, char *err);

/* Writes book as writeXlsx does, and releases each sheet's cells
   (releaseSheetCells) as soon as its parts are written and no later part
   reads them, so that a save that closes the workbook peaks near one copy
   of it. What is left of book is for closing only. */
int writeXlsxReleasing(Workbook &book, int fd, const WriteOptions &options, SaveProgressHook progress, char *err);

/* Frees the cells of sheet `sheet` (its place in book.sheets), the model's
   step for a writer that is done with them; the sheet keeps its name, its
   settings and its charts, whose cached values were written. */
void releaseSheetCells(Workbook &book, int sheet);

/* The width of a sheet's column (0-based) in pixels of the default font
   as spreadsheet programs lay the sheet out: what charts are placed by. */
double columnPixels(const Sheet &sheet, int column);

/* Frees what only the operations look things up by (the indexes of texts,
   styles, sheet names and restyles), which no writer reads: for a save that
   closes the workbook, before it writes. Leaves the workbook as the writer
   sees it; later operations on it would be slower and must not come. */
void dropLookups(Workbook &book);

/* Closes a workbook, the one way one is emptied (an application's quit, a
   save that closes): everything its sheets hold, its texts and its formats
   are freed and the memory given back to the system; only its handles stay,
   to be discarded. Every later operation on the workbook or its sheets
   fails. */
void closeWorkbook(Workbook &book);

} // namespace workbook_host

/* Makes book the workbook that ExcelRpt_WorkbookNew fills and that every
   workbook, sheet and chart handle resolves into: the current import's,
   set when it starts and cleared (null) when it ends. Leaves book as it
   is. */
void ExcelHost_UseWorkbook(workbook_host::Workbook *book);

#endif
