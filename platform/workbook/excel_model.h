/*
 * The workbook model: a Workbook is made and held by the host's stand-in
 * for the spreadsheet application (excel_host.cpp) until it is closed, as
 * an application holds its open workbooks; it is changed by the typed
 * operations below (the automation calls of excel.h are adapters over
 * them), reached from a handle with workbookOfHandle and the like, saved by
 * excel_save.cpp and read, never changed, by the .xlsx writer
 * (xlsx_writer.cpp). Cells are stored by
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

/* A fill of a chart's series or of one of its points (bars), or of a run
   of points alike (a run chart's marks of failing samples in a row). */
struct SeriesFill {
    int series;    /* 0-based */
    int point;     /* 0-based, -1 = every point of the series */
    int fill;      /* 0xRRGGBB, -1 = the reader's */
    int line;      /* outline, 0xRRGGBB, -1 = the reader's */
    int count = 1; /* points from point on that it holds; 1 for the series */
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
    int orientation = 0;                       /* PAGE_PORTRAIT, PAGE_LANDSCAPE */
    int fitPagesWide = 0;                      /* pages wide, as many tall as needed */
    int paperSize = 0;                         /* PAPER_* */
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

/* One workbook, held by the host from ExcelRpt_WorkbookNew until it is
   closed and its handles let go of: the sheets in tab order with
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

/* ----------------------------------------------------------------------
 * The typed operations on the model
 *
 * What the import's own steps call, as libxlsxwriter's worksheet_set_row
 * is called: on the Workbook, Sheet or Chart they change, rows and columns
 * 0-based, colours 0xRRGGBB, lengths in the units named. The automation
 * calls of excel.h that the legacy callers make are thin adapters over
 * these. A failing operation writes why into err (ERROR_TEXT_SIZE bytes)
 * and returns -1, having changed nothing.
 * ---------------------------------------------------------------------- */

/* How a sheet prints: the values are the format's own codes. */
enum PageOrientation : int { PAGE_PORTRAIT = 1, PAGE_LANDSCAPE = 2 };
enum PaperSize : int { PAPER_LETTER = 1, PAPER_A4 = 9 };

/* A chart's primary axes. */
enum ChartAxis : int { AXIS_CATEGORY = 0, AXIS_VALUE = 1 };

/* The objects that handles of the automation calls refer to, for a caller
   that holds a handle and works on the model: the workbook, open in a
   running application, into *book; a sheet and its workbook into *sheet and
   *book; a chart into *chart. They check what every automation call checks
   first (the calling thread). Return 0, or -1 with the reason in err. */
int workbookOfHandle(int workbook, Workbook **book, char *err);
int sheetOfHandle(int sheet, Workbook **book, Sheet **s, char *err);
int chartOfHandle(int chart, Chart **c, char *err);

/* The open workbooks of an application (a handle of ExcelRpt_ApplicationNew),
   into *count: what quitting it would close. Returns 0 or -1. */
int openWorkbookCount(int application, int *count, char *err);

/* The document properties of book; null leaves one as it is. */
void setDocumentProperties(Workbook &book, const char *title, const char *subject, const char *author);

/* Makes sheet the one shown when its workbook is opened. */
void activateSheet(Workbook &book, const Sheet &sheet);

/* Renames sheet under the spreadsheet rules, which see the name as the file
   will hold it (writtenText): 1 to 31 characters, none of : \ / ? * [ ] or a
   control character, no apostrophe first or last, not History, and no other
   sheet's name in any letter case. Returns 0 or -1. */
int renameSheet(Workbook &book, Sheet &sheet, const char *name, char *err);

/* The colour of sheet's tab, 0xRRGGBB, or -1 for none. Returns 0 or -1. */
int setTabColour(Sheet &sheet, int colour, char *err);

/* Freezes sheet's first `rows` rows and `columns` columns, which stay in
   view while the rest scrolls; 0 and 0 unfreeze. Returns 0 or -1. */
int freezePanes(Sheet &sheet, int rows, int columns, char *err);

/* Puts an autofilter over range, whose first row holds the headings; a
   sheet has at most one, so a later call moves it. */
void setAutoFilter(Sheet &sheet, const CellRange &range);

/* How sheet prints: its orientation and paper; scaled to fit `pages` pages
   wide, as many tall as needed (0: at 100%, up to 32767); margins of a
   quarter inch left and right instead of 0.7 inch. */
void setOrientation(Sheet &sheet, PageOrientation orientation);
void setPaperSize(Sheet &sheet, PaperSize paper);
int fitToPagesWide(Sheet &sheet, int pages, char *err);
void setNarrowMargins(Sheet &sheet, bool narrow);

/* The paper of the user's locale (LC_PAPER): PAPER_LETTER where it is US
   Letter, PAPER_A4 otherwise and where the locale is unknown. */
PaperSize localePaperSize(void);

/* A page break above row, which then starts a printed page (1 or more: a
   break above the first row would start none); kept once. Returns 0 or -1. */
int addRowBreak(Sheet &sheet, int row, char *err);

/* Rows firstRow to lastRow print atop every page; firstRow -1 for none.
   Returns 0 or -1. */
int setPrintTitleRows(Sheet &sheet, int firstRow, int lastRow, char *err);

/* The printed header and footer, with the &L &C &R &P &N &A &F codes (&&
   is an "&"), at most the format's 255 bytes; "" for none. Returns 0 or -1. */
int setPrintHeader(Sheet &sheet, const char *text, char *err);
int setPrintFooter(Sheet &sheet, const char *text, char *err);

/* Only area prints; firstRow -1 for the whole sheet. Returns 0 or -1. */
int setPrintArea(Sheet &sheet, const CellRange &area, char *err);

/* A new sheet, named SheetN after the last N given out, before the sheet at
   index `before` of book.sheets, after the last for -1. Returns its id. */
int addWorksheet(Workbook &book, int before);

/* The sheet of book whose name equals name byte for byte, or null. */
const Sheet *sheetNamed(const Workbook &book, const char *name);

/* Stores text in the cell at row, column. */
void setCellText(Workbook &book, Sheet &sheet, int row, int column, const char *text);

/* Stores value in the cell at row, column. */
void setCellNumber(Sheet &sheet, int row, int column, double value);

/* Stores count numbers, or texts (a null one as ""), in column from row
   down. */
void writeNumbers(Sheet &sheet, int row, int column, const double *values, int count);
void writeTexts(Workbook &book, Sheet &sheet, int row, int column, const char *const *texts, int count);

/* Stores text in the cell at row, column as a link to the cell at
   targetRow, targetColumn of the sheet of book named targetSheet (byte for
   byte), which it follows if that one is renamed. Returns 0, or -1 when no
   sheet bears that name. */
int setCellLink(Workbook &book, Sheet &sheet, int row, int column, const char *text, const char *targetSheet,
                int targetRow, int targetColumn, char *err);

/* What readers that do not calculate are shown of the formulas already in
   range; cells without a formula are left alone. */
void setFormulaResult(Sheet &sheet, const CellRange &range, FormulaResult result);

/* The look of every cell of range: its fill and text colour (0xRRGGBB),
   its horizontal alignment (ExRConst_HAlignLeft or _Right), its number
   format (a format code such as "0.00"; "General" for none), whether its
   text wraps within its column. Each fails, with -1, on a range of more
   cells than one call may format, or a value out of its range. */
int setFill(Workbook &book, Sheet &sheet, const CellRange &range, int colour, char *err);
int setFontColour(Workbook &book, Sheet &sheet, const CellRange &range, int colour, char *err);
int setAlignment(Workbook &book, Sheet &sheet, const CellRange &range, int alignment, char *err);
int setNumberFormat(Workbook &book, Sheet &sheet, const CellRange &range, const char *code, char *err);
int setWrapText(Workbook &book, Sheet &sheet, const CellRange &range, bool wrap, char *err);

/* The width of columns firstColumn to lastColumn, in characters of the
   default font, 0 to 255. Returns 0 or -1. */
int setColumnWidth(Sheet &sheet, int firstColumn, int lastColumn, double characters, char *err);

/* The height of row, 0 to 409 points; others keep the default 15.
   Returns 0 or -1. */
int setRowHeight(Sheet &sheet, int row, double points, char *err);

/* How far column starts from the sheet's left edge, in points, as the
   saved sheet lays its columns out: what a chart is placed beside a table
   by. */
double columnLeft(const Sheet &sheet, int column);

/* Adds an empty chart to sheet at left, top, width, height (points).
   Returns its index in sheet.charts, or -1. */
int addChart(Sheet &sheet, double left, double top, double width, double height, char *err);

/* What a chart shows of its source: gallery (ExRConst_GalleryLine or
   _GalleryColumn), the gallery's format, plotted by rows (1) or columns
   (ExRConst_Columns; 0 likewise), the source's lines of category labels
   (-1: 1) and its points of series labels (-1: 0), a legend, and titles
   (null leaves one out). */
struct ChartSetup {
    int gallery, format, plotBy;
    int categoryLabels, seriesLabels;
    bool legend;
    const char *title, *categoryTitle, *valueTitle;
};

/* Configures chart from range on data as setup says. The range may list
   areas separated by commas ("A3:A9,Q3:Q9") that share their rows (plotted
   by columns) or columns (by rows); their lines follow each other as if
   adjacent. Returns 0 or -1. */
int configureChart(Chart &chart, const Sheet &data, const char *range, const ChartSetup &setup, char *err);

/* The colours of a configured chart's series (0-based) or, with point 0 or
   more, of one of its points: fill and outline, 0xRRGGBB, as bars show
   them; a line chart's series shows its outline colour as its line's, and a
   point of a line chart with a fill is marked with a dot of that fill (its
   outline the point's line colour, else the fill). A point's setting wins
   over its series'. Returns 0 or -1. */
int setSeriesFill(Chart &chart, int series, int point, int colour, char *err);
int setSeriesLine(Chart &chart, int series, int point, int colour, char *err);

/* The category axis's major tick marks, shown or not. */
void showMajorTickMarks(Chart &chart, bool shown);

/* A label (and a tick) every `every` categories of the category axis, 1
   to 32767. Returns 0 or -1. */
int setLabelSpacing(Chart &chart, int every, char *err);

/* An axis's labels at the low end of the crossing axis, whatever it
   crosses, or next to the axis. */
void setLabelsLow(Chart &chart, ChartAxis axis, bool low);

/* The number format of an axis's labels, a format code such as "0.0" of at
   most 255 bytes; "" for the source's. Returns 0 or -1. */
int setAxisNumberFormat(Chart &chart, ChartAxis axis, const char *code, char *err);

/* The categories laid out from the far end of their axis when reversed
   (horizontal bars then read from the top down in the order of their
   cells, the value axis staying below them), from its start (the default:
   a bar chart's first bar at the bottom) when not. */
void setCategoriesReversed(Chart &chart, bool reversed);

/* The size of the category labels in points, 1 to 400; 0 leaves it to the
   reader (10 points in LibreOffice), which names fewer categories than
   there are when their labels would overlap. Returns 0 or -1. */
int setCategoryLabelSize(Chart &chart, double points, char *err);

/* The value axis: the category axis crosses it at its low end (every bar
   grows from there) or at zero; its low end fixed at minimum, a whole
   number of its units; the step of its gridlines, 1 or more units.
   setValueMajorUnit returns 0 or -1. */
void crossAtValueMinimum(Chart &chart, bool atMinimum);
void setValueMinimum(Chart &chart, int minimum);
int setValueMajorUnit(Chart &chart, int unit, char *err);

} // namespace workbook_host

#endif
