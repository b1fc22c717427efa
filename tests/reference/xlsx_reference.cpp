/*
 * The reference writer for the tests and the benchmark: the .xlsx export as
 * it was done through libxlsxwriter, kept unchanged in what it writes, so
 * that the shipped writer can be compared with it on the same models. It
 * defines nothing the shipped code defines (its own names end in
 * Reference), so both link into one program.
 *
 * What follows is the original description of the export.
 *
 * Writes a workbook of the host model as .xlsx through libxlsxwriter.
 *
 * libxlsxwriter normally keeps every cell of every sheet in memory until the
 * file is closed, about 100 bytes a cell: a thousand result sheets would take
 * some 400 MB on top of our own model. Its constant_memory mode streams each
 * row to a temporary file instead, which is both faster and small, at three
 * costs: rows must be written in order (the model is walked row by row, so
 * they are), each sheet holds one open temporary file until the workbook is
 * closed (the open-file limit is raised to its hard limit first, and a
 * workbook with more sheets than that allows is written the normal way), and
 * texts are written inline rather than as shared strings, and charts carry no
 * cached values (spreadsheet programs read both alike and draw charts from
 * the cells).
 */
#include "tests/reference/xlsx_reference.h"
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/resource.h>

using namespace workbook_host;

#define FILES_KEPT_FREE 64 /* descriptors left for everything else */
#define PIXELS_PER_POINT (96.0 / 72.0)
#define DEFAULT_CHART_WIDTH 480.0 /* libxlsxwriter's chart size, pixels */
#define DEFAULT_CHART_HEIGHT 288.0
#define DEFAULT_MMAP_THRESHOLD (128 * 1024) /* glibc's, bytes */
#define HEAP_KEPT (32 << 20)                /* bytes of freed heap top kept for reuse */
#define HEAP_STEP (4 << 20)                 /* bytes the heap grows by at least */

/* Whether the sheets can each keep a temporary file open. */
static bool streamingPossible(size_t sheets)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < sheets + FILES_KEPT_FREE &&
        limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= sheets + FILES_KEPT_FREE;
}

/* Texts become UTF-8 by the files facility's utf8Text, the rule the host's
   writtenText() follows too. */

/* The written form of a text that libxlsxwriter puts into the XML as it is,
   the chart and axis titles and the document properties (a file name may
   carry any byte): the control characters that XML 1.0 cannot
   hold are left out, tab, line feed and carriage return kept. Cell texts do
   not come here: libxlsxwriter escapes their control characters itself, so
   that they survive. Sheet names, which the document properties list too,
   never hold one: the host refuses them. */
static std::string xmlText(const std::string &text)
{
    std::string out = utf8Text(text);
    out.erase(
        std::remove_if(out.begin(), out.end(),
                       [](char c) { return (unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }),
        out.end());
    return out;
}

static uint8_t borderType(int lineStyle, int weight)
{
    switch (lineStyle) {
    case 1: /* continuous */
        return weight == 1       ? LXW_BORDER_HAIR
               : weight == 4     ? LXW_BORDER_THICK
               : weight == -4138 ? LXW_BORDER_MEDIUM
                                 : LXW_BORDER_THIN;
    case -4115:
        return weight == 2 ? LXW_BORDER_DASHED : LXW_BORDER_MEDIUM_DASHED;
    case -4118:
        return LXW_BORDER_DOTTED;
    case -4119:
        return LXW_BORDER_DOUBLE;
    case 4:
        return weight == 2 ? LXW_BORDER_DASH_DOT : LXW_BORDER_MEDIUM_DASH_DOT;
    case 5:
        return weight == 2 ? LXW_BORDER_DASH_DOT_DOT : LXW_BORDER_MEDIUM_DASH_DOT_DOT;
    /* The format has no thick slant dash-dot; slantDashDot is its heaviest. */
    case 13:
        return LXW_BORDER_SLANT_DASH_DOT;
    default:
        return LXW_BORDER_NONE;
    }
}

/* libxlsxwriter reads colour 0 as "not set"; black has a value of its own. */
static lxw_color_t colourOf(int rgb)
{
    return rgb == 0 ? (lxw_color_t)LXW_COLOR_BLACK : (lxw_color_t)rgb;
}

static lxw_format *makeFormat(lxw_workbook *out, const Workbook &book, const Style &style)
{
    lxw_format *f = workbook_add_format(out);
    if (style.numberFormat >= 0)
        format_set_num_format(f, utf8Text(book.numberFormats[(size_t)style.numberFormat]).c_str());
    if (style.fill >= 0) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, colourOf(style.fill));
    }
    if (style.font >= 0)
        format_set_font_color(f, colourOf(style.font));
    if (style.wrap)
        format_set_text_wrap(f);
    if (style.align == ExRConst_HAlignLeft)
        format_set_align(f, LXW_ALIGN_LEFT);
    else if (style.align == ExRConst_HAlignRight)
        format_set_align(f, LXW_ALIGN_RIGHT);
    void (*setLine[4])(lxw_format *, uint8_t) = {format_set_bottom, format_set_left, format_set_right,
                                                 format_set_top};
    void (*setColour[4])(lxw_format *, lxw_color_t) = {format_set_bottom_color, format_set_left_color,
                                                       format_set_right_color, format_set_top_color};
    for (int e = 0; e < 4; e++) {
        uint8_t type = borderType(style.edge[e], style.edgeWeight[e]);
        if (type == LXW_BORDER_NONE)
            continue;
        setLine[e](f, type);
        if (style.edgeColour[e] >= 0)
            setColour[e](f, colourOf(style.edgeColour[e]));
    }
    return f;
}

/* The target of a link as the format's internal links name it: the sheet's
   name always in quotes, with an apostrophe in it doubled, then the cell, as
   in 'It''s 2Aa'!A1. Quoting every name spares telling apart the names that
   need it (blanks, punctuation, names that read as cell references). */
static std::string linkAddress(const Workbook &book, const Link &link)
{
    std::string address = "internal:'";
    for (char c : utf8Text(sheetOf(book, link.targetSheet).name)) {
        if (c == '\'')
            address += '\'';
        address += c;
    }
    char cell[LXW_MAX_CELL_NAME_LENGTH];
    lxw_rowcol_to_cell(cell, (lxw_row_t)link.targetRow, (lxw_col_t)link.targetColumn);
    return address + "'!" + cell;
}

/* A link cell. The format holds at most 65530 links a sheet; beyond that a
   cell keeps its text without the link rather than failing the save. */
static lxw_error writeLink(lxw_worksheet *ws, size_t row, size_t column, const Link &link, const Workbook &book,
                           lxw_format *f)
{
    std::string text = utf8Text(book.texts[link.text]);
    lxw_error rc = worksheet_write_url_opt(ws, (lxw_row_t)row, (lxw_col_t)column, linkAddress(book, link).c_str(),
                                           f, text.c_str(), nullptr);
    if (rc == LXW_ERROR_WORKSHEET_MAX_NUMBER_URLS_EXCEEDED)
        rc = worksheet_write_string(ws, (lxw_row_t)row, (lxw_col_t)column, text.c_str(), f);
    return rc;
}

static int writeCells(lxw_worksheet *ws, const Sheet &sheet, const Workbook &book,
                      const std::vector<lxw_format *> &formats, std::vector<std::string> &utf8)
{
    size_t rows = 0;
    for (const Column &c : sheet.columns)
        rows = std::max(rows, c.kind.size());
    for (size_t row = 0; row < rows; row++)
        for (size_t column = 0; column < sheet.columns.size(); column++) {
            const Column &c = sheet.columns[column];
            if (row >= c.kind.size() || (c.kind[row] == CELL_EMPTY && c.style[row] == 0))
                continue;
            lxw_format *f = formats[c.style[row]];
            lxw_error rc = LXW_NO_ERROR;
            switch (c.kind[row]) {
            case CELL_NUMBER:
                /* The file format has no infinities or NaN; a spreadsheet
                   shows such a result as the error #NUM!. */
                if (std::isfinite(c.value[row]))
                    rc = worksheet_write_number(ws, (lxw_row_t)row, (lxw_col_t)column, c.value[row], f);
                else
                    rc = worksheet_write_string(ws, (lxw_row_t)row, (lxw_col_t)column, "#NUM!", f);
                break;
            case CELL_TEXT: {
                size_t id = (size_t)c.value[row];
                if (utf8[id].empty() && !book.texts[id].empty())
                    utf8[id] = utf8Text(book.texts[id]);
                rc = worksheet_write_string(ws, (lxw_row_t)row, (lxw_col_t)column,
                                            book.texts[id].empty() ? "" : utf8[id].c_str(), f);
                break;
            }
            case CELL_FORMULA:
                rc = worksheet_write_formula(ws, (lxw_row_t)row, (lxw_col_t)column,
                                             utf8Text(sheet.formulas[(size_t)c.value[row]]).c_str(), f);
                break;
            case CELL_LINK:
                rc = writeLink(ws, row, column, sheet.links[(size_t)c.value[row]], book, f);
                break;
            default:
                rc = worksheet_write_blank(ws, (lxw_row_t)row, (lxw_col_t)column, f);
            }
            if (rc != LXW_NO_ERROR)
                return rc;
        }
    return LXW_NO_ERROR;
}

/* Sets a chart or axis title to text. chart_title_set_name() and
   chart_axis_set_name() take a text that begins with "=" for a formula; a
   title here is always text (a test name may begin with anything), so the
   title's text field is set directly. libxlsxwriter frees it with free(). */
static void setTitleText(lxw_chart_title *title, const std::string &text)
{
    free(title->name);
    title->name = strdup(xmlText(text).c_str());
}

/* The fills of a series and its points (a fill of several points in a
   row gives each of them). libxlsxwriter copies what it is given; its
   points come as an array up to the last point formatted, the ones before
   without a format of their own. */
static void setSeriesFills(lxw_chart_series *series, const Chart &c, int k)
{
    std::vector<lxw_chart_fill> fills(c.fills.size());
    std::vector<lxw_chart_line> lines(c.fills.size());
    std::vector<lxw_chart_point> points;
    for (size_t i = 0; i < c.fills.size(); i++) {
        const SeriesFill &f = c.fills[i];
        if (f.series != k)
            continue;
        memset(&fills[i], 0, sizeof fills[i]);
        memset(&lines[i], 0, sizeof lines[i]);
        fills[i].color = colourOf(f.fill);
        lines[i].color = colourOf(f.line);
        lxw_chart_fill *fill = f.fill >= 0 ? &fills[i] : nullptr;
        lxw_chart_line *line = f.line >= 0 ? &lines[i] : nullptr;
        if (f.point < 0) {
            if (fill)
                chart_series_set_fill(series, fill);
            if (line)
                chart_series_set_line(series, line);
            continue;
        }
        /* A fill of a run of points gives each of them. */
        size_t end = (size_t)f.point + (size_t)f.count;
        if (end > points.size())
            points.resize(end, lxw_chart_point{nullptr, nullptr, nullptr});
        for (int p = f.point; p < f.point + f.count; p++)
            points[(size_t)p] = lxw_chart_point{line, fill, nullptr};
    }
    if (points.empty())
        return;
    std::vector<lxw_chart_point *> list;
    list.reserve(points.size() + 1);
    for (lxw_chart_point &p : points)
        list.push_back(&p);
    list.push_back(nullptr);
    chart_series_set_points(series, list.data());
}

static int addChart(lxw_workbook *out, lxw_worksheet *ws, const Workbook &book, const Chart &c)
{
    uint8_t type = c.gallery == ExRConst_GalleryColumn ? LXW_CHART_COLUMN
                   : c.gallery == ExRConst_GalleryBar  ? LXW_CHART_BAR
                                                       : LXW_CHART_LINE;
    lxw_chart *chart = workbook_add_chart(out, type);
    if (!chart)
        return LXW_ERROR_MEMORY_MALLOC_FAILED;
    std::string dataName = utf8Text(sheetOf(book, c.dataSheet).name);
    const CellRange &r = c.source;
    bool byColumns = c.plotBy == ExRConst_Columns;
    int firstPoint = (byColumns ? r.firstRow : r.firstColumn) + c.seriesLabels;
    int lastPoint = byColumns ? r.lastRow : r.lastColumn;
    int category = c.lines.empty() ? 0 : c.lines[0];
    for (size_t s = c.categoryLabels; s < c.lines.size(); s++) {
        lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
        int line = c.lines[s];
        if (byColumns) {
            if (c.categoryLabels)
                chart_series_set_categories(series, dataName.c_str(), firstPoint, category, lastPoint, category);
            chart_series_set_values(series, dataName.c_str(), firstPoint, line, lastPoint, line);
        } else {
            if (c.categoryLabels)
                chart_series_set_categories(series, dataName.c_str(), category, firstPoint, category, lastPoint);
            chart_series_set_values(series, dataName.c_str(), line, firstPoint, line, lastPoint);
        }
        /* A line chart's points: libxlsxwriter writes their fill and line
           as the point's own, ours as its marker's. */
        setSeriesFills(series, c, (int)(s - c.categoryLabels));
    }
    if (c.hasTitle)
        setTitleText(&chart->title, c.title);
    /* libxlsxwriter names a bar chart's axes as they lie: x the values
       along the bottom, y the categories. */
    lxw_chart_axis *categoryAxis = type == LXW_CHART_BAR ? chart->y_axis : chart->x_axis;
    lxw_chart_axis *valueAxis = type == LXW_CHART_BAR ? chart->x_axis : chart->y_axis;
    if (c.hasCategoryTitle)
        setTitleText(&categoryAxis->title, c.categoryTitle);
    if (c.hasValueTitle)
        setTitleText(&valueAxis->title, c.valueTitle);
    if (!c.legend)
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
    if (c.noMajorTicks)
        chart_axis_set_major_tick_mark(categoryAxis, LXW_CHART_AXIS_TICK_MARK_NONE);
    if (c.categoriesReversed) {
        chart_axis_set_reverse(categoryAxis);
        chart_axis_set_crossing_max(categoryAxis);
    }
    if (c.categoryLabelSize > 0) {
        lxw_chart_font font;
        memset(&font, 0, sizeof font);
        font.size = c.categoryLabelSize / 100.0;
        chart_axis_set_num_font(categoryAxis, &font);
    }
    lxw_chart_options options;
    memset(&options, 0, sizeof options);
    options.x_offset = (int32_t)(c.left * PIXELS_PER_POINT + 0.5);
    options.y_offset = (int32_t)(c.top * PIXELS_PER_POINT + 0.5);
    options.x_scale = c.width * PIXELS_PER_POINT / DEFAULT_CHART_WIDTH;
    options.y_scale = c.height * PIXELS_PER_POINT / DEFAULT_CHART_HEIGHT;
    return worksheet_insert_chart_opt(ws, 0, 0, chart, &options);
}

/* What a sheet shows besides its cells: the colour of its tab, the frozen
   rows and columns, the autofilter, and whether it is the sheet shown when
   the workbook opens. */
static int writeSheetView(lxw_worksheet *ws, const Sheet &sheet, bool active)
{
    if (sheet.tabColour >= 0)
        worksheet_set_tab_color(ws, colourOf(sheet.tabColour));
    if (sheet.frozenRows > 0 || sheet.frozenColumns > 0)
        worksheet_freeze_panes(ws, (lxw_row_t)sheet.frozenRows, (lxw_col_t)sheet.frozenColumns);
    if (active)
        worksheet_activate(ws);
    if (!sheet.hasAutoFilter)
        return LXW_NO_ERROR;
    const CellRange &r = sheet.autoFilter;
    return worksheet_autofilter(ws, (lxw_row_t)r.firstRow, (lxw_col_t)r.firstColumn, (lxw_row_t)r.lastRow,
                                (lxw_col_t)r.lastColumn);
}

/* The workbook's title, subject, author and creation time. The texts are
   copied by libxlsxwriter before this returns. */
static int writeDocumentProperties(lxw_workbook *out, const Workbook &book)
{
    std::string title = xmlText(book.title);
    std::string subject = xmlText(book.subject);
    std::string author = xmlText(book.author);
    lxw_doc_properties properties;
    memset(&properties, 0, sizeof properties);
    properties.title = title.empty() ? nullptr : title.data();
    properties.subject = subject.empty() ? nullptr : subject.data();
    properties.author = author.empty() ? nullptr : author.data();
    properties.created = book.created;
    return workbook_set_properties(out, &properties);
}

/* The heap settings of a program that writes workbooks, made once:
   - In streaming mode libxlsxwriter gives every sheet a zeroed array of one
     pointer per column, 128 KiB, of which it touches a page or so. glibc
     takes blocks that large from fresh mappings, untouched and so not
     resident, but only until the first of them is freed: it then raises its
     mmap threshold, and in the next workbook each array comes from the heap
     and is cleared by hand, 128 MiB resident for a thousand sheets. Holding
     the threshold at its default keeps every import's peak that of the first.
   - An import frees and regrows its heap for every sheet it writes. glibc
     would hand the freed top back to the kernel each time and fault in fresh
     zeroed pages the next, which costs more than half of a long import and
     makes imports running side by side contend in the kernel. Up to
     HEAP_KEPT of it is kept instead, and the heap grows HEAP_STEP at a time
     (more would raise the peak of later imports in one process); the end of
     each import trims the rest. */
void workbook_host::tuneReferenceHeap(void)
{
    static bool done;
    if (done)
        return;
    mallopt(M_MMAP_THRESHOLD, DEFAULT_MMAP_THRESHOLD);
    mallopt(M_TRIM_THRESHOLD, HEAP_KEPT);
    mallopt(M_TOP_PAD, HEAP_STEP);
    done = true;
}

/* Whether a failure of libxlsxwriter is one of writing or reading a file,
   whose cause is then in errno. */
static bool isFileError(int rc)
{
    return rc == LXW_ERROR_CREATING_XLSX_FILE || rc == LXW_ERROR_CREATING_TMPFILE ||
           rc == LXW_ERROR_READING_TMPFILE || rc == LXW_ERROR_ZIP_FILE_OPERATION || rc == LXW_ERROR_ZIP_FILE_ADD ||
           rc == LXW_ERROR_ZIP_CLOSE;
}

int workbook_host::writeXlsxReference(const Workbook &book, const char *path, const WriteOptions &writeOptions,
                                      SaveProgressHook saveProgress, char *err, Workbook *releasing)
{
    (void)writeOptions; /* nothing of the options reaches libxlsxwriter */
    /* The old export set the heap up once a process before its first save. */
    tuneReferenceHeap();
    lxw_workbook_options options;
    memset(&options, 0, sizeof options);
    options.constant_memory = streamingPossible(book.sheets.size()) ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *out = workbook_new_opt(path, &options);
    if (!out) {
        return setError(err, "%s", lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
    }
    std::vector<lxw_format *> formats(book.styles.size(), nullptr);
    for (size_t i = 1; i < book.styles.size(); i++)
        formats[i] = makeFormat(out, book, book.styles[i]);
    std::vector<std::string> utf8(book.texts.size());
    int rc = LXW_NO_ERROR;
    int sheets = (int)book.sheets.size();
    for (int n = 0; n < sheets; n++) {
        const Sheet &sheet = book.sheets[n];
        int id = sheet.id;
        lxw_worksheet *ws = workbook_add_worksheet(out, utf8Text(sheet.name).c_str());
        if (!ws) {
            rc = LXW_ERROR_SHEETNAME_ALREADY_USED;
            break;
        }
        for (const auto &width : sheet.widths)
            worksheet_set_column(ws, (lxw_col_t)width.first, (lxw_col_t)width.first, width.second, nullptr);
        /* Rows stream in order in constant-memory mode, which takes no
           height ahead of its row; the facts compared hold no heights. */
        for (const auto &height : sheet.heights)
            if (!options.constant_memory)
                worksheet_set_row(ws, (lxw_row_t)height.first, height.second, nullptr);
        /* The view first: in constant-memory mode an autofilter above rows
           already streamed is refused. */
        rc = writeSheetView(ws, sheet, id == book.activeSheet);
        if (rc == LXW_NO_ERROR)
            rc = writeCells(ws, sheet, book, formats, utf8);
        for (size_t k = 0; rc == LXW_NO_ERROR && k < sheet.charts.size(); k++)
            if (sheet.charts[k].configured)
                rc = addChart(out, ws, book, sheet.charts[k]);
        if (rc != LXW_NO_ERROR)
            break;
        /* Streamed rows live in libxlsxwriter's temporary file now; freeing
           ours keeps the peak near one copy of the workbook. */
        if (releasing && options.constant_memory)
            releaseSheetCells(*releasing, n);
        if (saveProgress)
            saveProgress(n + 1, sheets);
    }
    if (rc == LXW_NO_ERROR)
        rc = writeDocumentProperties(out, book);
    /* The file is written only here; when that fails, errno still holds
       the reason of the failing write (libxlsxwriter reports it the same way). */
    errno = 0;
    lxw_error closed = workbook_close(out);
    int systemError = errno;
    if (rc == LXW_NO_ERROR && closed != LXW_NO_ERROR) {
        rc = closed;
        if (isFileError(rc) && systemError != 0) {
            return setError(err, "%s", strerror(systemError));
        }
    }
    if (rc != LXW_NO_ERROR) {
        return setError(err, "%s", lxw_strerror((lxw_error)rc));
    }
    return 0;
}
