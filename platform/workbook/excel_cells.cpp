/*
 * The workbook host's operations on sheet names, A1 ranges and cells: the
 * naming rules, the printing texts and numbers of a sheet, the parsing of
 * "A1" and "A1:B2", and the cells' texts, numbers, formulas and links. The
 * handles, applications and workbooks are in excel_host.cpp, formats and
 * charts in excel_format.cpp.
 */
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace workbook_host;

/* ----------------------------------------------------------------------
 * Sheet names
 * ---------------------------------------------------------------------- */

/* The characters of a name in its written form, counted as spreadsheet
   programs count them: every byte that does not continue a UTF-8 sequence. */
static size_t writtenLength(const std::string &name)
{
    size_t characters = 0;
    for (char c : writtenText(name))
        characters += ((unsigned char)c & 0xC0) != 0x80;
    return characters;
}

/* A control character would reach the workbook's XML raw, where it is not
   allowed (a tab would turn into a blank). */
static bool hasControlCharacter(const std::string &name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20; });
}

/* The naming rules of the spreadsheet format. Returns 0 or the code of the
   first rule that name breaks. */
static int checkSheetName(const Workbook &book, const Sheet *sheet, const std::string &name)
{
    size_t length = writtenLength(name);
    if (length == 0 || length > SHEET_NAME_MAX)
        return EXCEL_E_NAME_LENGTH;
    if (name.find_first_of(":\\/?*[]") != std::string::npos)
        return EXCEL_E_NAME_CHARS;
    if (hasControlCharacter(name))
        return EXCEL_E_NAME_CONTROL;
    if (name.front() == '\'' || name.back() == '\'')
        return EXCEL_E_NAME_APOSTROPHE;
    std::string key = nameKey(name);
    if (key == "history")
        return EXCEL_E_NAME_RESERVED;
    if (nameTaken(book, key, sheet))
        return EXCEL_E_NAME_TAKEN;
    return 0;
}

/* The texts of printing: title rows as "first:last" (with or without "$"),
   header and footer as given, at most the format's 255 characters. */
static int setPrintText(Sheet &sheet, int attribute, const char *value)
{
    if (!value)
        return EXCEL_E_INVALIDARG;
    if (attribute == ER_WS_ATTR_PRINT_AREA) {
        if (!*value) {
            sheet.page.printArea = CellRange{-1, -1, -1, -1};
            return 0;
        }
        CellRange area;
        int rc = parseRange(value, &area);
        if (rc < 0)
            return rc;
        sheet.page.printArea = area;
        return 0;
    }
    if (attribute != ER_WS_ATTR_PRINT_TITLE_ROWS) {
        if (strlen(value) > 255)
            return EXCEL_E_INVALIDARG;
        (attribute == ER_WS_ATTR_PRINT_HEADER ? sheet.page.header : sheet.page.footer) = value;
        return 0;
    }
    if (!*value) {
        sheet.page.titleFirstRow = sheet.page.titleLastRow = -1;
        return 0;
    }
    int first = 0, last = 0, used = 0;
    if (sscanf(value, "%*[$]%d:%*[$]%d%n", &first, &last, &used) != 2 &&
        sscanf(value, "%d:%d%n", &first, &last, &used) != 2)
        return EXCEL_E_BAD_RANGE;
    if (value[used] || first < 1 || last < first || last > MAX_ROWS)
        return EXCEL_E_BAD_RANGE;
    sheet.page.titleFirstRow = first - 1;
    sheet.page.titleLastRow = last - 1;
    return 0;
}

int ExcelRpt_SetWorksheetAttribute(int sheet, int attribute, const char *value)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (attribute == ER_WS_ATTR_PRINT_TITLE_ROWS || attribute == ER_WS_ATTR_PRINT_HEADER ||
        attribute == ER_WS_ATTR_PRINT_FOOTER || attribute == ER_WS_ATTR_PRINT_AREA)
        return setPrintText(*s, attribute, value);
    if (attribute != ER_WS_ATTR_NAME)
        return EXCEL_E_INVALIDARG;
    rc = checkSheetName(*book, s, value);
    if (rc < 0)
        return rc;
    setSheetName(*book, *s, value);
    return 0;
}

int ExcelRpt_SetWorksheetAttribute(int sheet, int attribute, int value)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    PageSetup &page = s->page;
    switch (attribute) {
    case ER_WS_ATTR_TAB_COLOR:
        if (value < -1 || value > 0xFFFFFF)
            return EXCEL_E_INVALIDARG;
        s->tabColour = value;
        return 0;
    case ER_WS_ATTR_ORIENTATION:
        if (value != ExRConst_Portrait && value != ExRConst_Landscape)
            return EXCEL_E_INVALIDARG;
        page.orientation = value;
        return 0;
    case ER_WS_ATTR_FIT_PAGES_WIDE:
        if (value < 0 || value > 32767)
            return EXCEL_E_INVALIDARG;
        page.fitPagesWide = value;
        return 0;
    case ER_WS_ATTR_PAPER_SIZE:
        if (value != ExRConst_PaperLetter && value != ExRConst_PaperA4)
            return EXCEL_E_INVALIDARG;
        page.paperSize = value;
        return 0;
    case ER_WS_ATTR_NARROW_MARGINS:
        if (value != 0 && value != 1)
            return EXCEL_E_INVALIDARG;
        page.narrowMargins = value == 1;
        return 0;
    case ER_WS_ATTR_ROW_BREAK:
        /* A break above the first row would start no page. */
        if (value < 2 || value > MAX_ROWS)
            return EXCEL_E_INVALIDARG;
        if (!std::binary_search(page.rowBreaks.begin(), page.rowBreaks.end(), value - 1))
            page.rowBreaks.insert(std::upper_bound(page.rowBreaks.begin(), page.rowBreaks.end(), value - 1),
                                  value - 1);
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}

static int paperOfLocale(void)
{
    return localePaperIsLetter() ? ExRConst_PaperLetter : ExRConst_PaperA4;
}

int ExcelHost_LocalePaperSize(void)
{
    /* Asked once per sheet; loading the locale reads its files each time,
       and the environment it comes from does not change while we run. */
    if (server.localePaper == 0)
        server.localePaper = paperOfLocale();
    return server.localePaper;
}

int ExcelRpt_GetWorksheetAttribute(int sheet, int attribute, char *value, int size)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (attribute != ER_WS_ATTR_NAME || !value || size <= 0)
        return EXCEL_E_INVALIDARG;
    CopyText(value, size, s->name.c_str(), -1);
    return 0;
}

/* ----------------------------------------------------------------------
 * A1 ranges
 * ---------------------------------------------------------------------- */

/* Parses "A1" or "A1:B2", upper-case letters only. Returns 0 or EXCEL_E_BAD_RANGE. */
static int parseCell(const char *&p, int *row, int *column)
{
    int c = 0, letters = 0;
    while (*p >= 'A' && *p <= 'Z' && letters < 3) {
        c = c * 26 + (*p - 'A' + 1);
        p++;
        letters++;
    }
    long r = 0;
    int digits = 0;
    if (*p == '0')
        return EXCEL_E_BAD_RANGE;
    while (*p >= '0' && *p <= '9' && digits < 7) {
        r = r * 10 + (*p - '0');
        p++;
        digits++;
    }
    if (letters == 0 || digits == 0 || c > MAX_COLUMNS || r > MAX_ROWS)
        return EXCEL_E_BAD_RANGE;
    *row = (int)r - 1;
    *column = c - 1;
    return 0;
}

int workbook_host::parseRange(const char *text, CellRange *range)
{
    if (!text)
        return EXCEL_E_BAD_RANGE;
    const char *p = text;
    if (parseCell(p, &range->firstRow, &range->firstColumn) < 0)
        return EXCEL_E_BAD_RANGE;
    range->lastRow = range->firstRow;
    range->lastColumn = range->firstColumn;
    if (*p == ':') {
        p++;
        if (parseCell(p, &range->lastRow, &range->lastColumn) < 0)
            return EXCEL_E_BAD_RANGE;
    }
    if (*p != '\0')
        return EXCEL_E_BAD_RANGE;
    if (range->lastRow < range->firstRow)
        std::swap(range->lastRow, range->firstRow);
    if (range->lastColumn < range->firstColumn)
        std::swap(range->lastColumn, range->firstColumn);
    return 0;
}

int workbook_host::findSheetRange(int handle, const char *text, Sheet **sheet, Workbook **book, CellRange *range)
{
    int rc = enter();
    if (rc < 0 || (rc = findSheet(handle, sheet, book)) < 0)
        return rc;
    return parseRange(text, range);
}

long long workbook_host::rangeCells(const CellRange &r)
{
    return (long long)(r.lastRow - r.firstRow + 1) * (r.lastColumn - r.firstColumn + 1);
}

/* ----------------------------------------------------------------------
 * Cells
 * ---------------------------------------------------------------------- */

/* The column, grown so that row exists. */
Column &workbook_host::columnFor(Sheet &sheet, int column, int row)
{
    if ((int)sheet.columns.size() <= column)
        sheet.columns.resize(column + 1);
    Column &c = sheet.columns[column];
    if ((int)c.kind.size() <= row) {
        c.value.resize(row + 1, 0.0);
        c.kind.resize(row + 1, CELL_EMPTY);
        c.style.resize(row + 1, 0);
    }
    return c;
}

/* The index of text in the workbook's texts, added when new. A column of
   verdicts stores the same few texts over and over, so the last one is
   compared before the texts are looked up. */
static uint32_t textId(Workbook &book, const char *text)
{
    uint32_t last = book.lastText;
    if (last < book.texts.size() && book.texts[last] == text)
        return last;
    auto it = book.textIndex.find(text);
    if (it != book.textIndex.end())
        return book.lastText = it->second;
    uint32_t id = (uint32_t)book.texts.size();
    book.texts.push_back(text);
    book.textIndex.emplace(book.texts.back(), id);
    return book.lastText = id;
}

void workbook_host::storeText(Workbook &book, Sheet &sheet, int row, int column, const char *text)
{
    Column &c = columnFor(sheet, column, row);
    c.kind[row] = CELL_TEXT;
    c.value[row] = textId(book, text);
}

int ExcelRpt_SetCellValue(int sheet, const char *range, int type, const char *text)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if (type != ExRConst_dataString || !text)
        return EXCEL_E_INVALIDARG;
    storeText(*book, *s, r.firstRow, r.firstColumn, text);
    return 0;
}

/* A link stores its text like any text, so the workbook's texts stay the
   one place that holds them; the target is kept as the sheet's id. */
int ExcelRpt_SetCellLink(int sheet, const char *range, const char *text, const char *targetSheet,
                         const char *targetCell)
{
    Sheet *s;
    Workbook *book;
    CellRange r, target;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0 || (rc = parseRange(targetCell, &target)) < 0)
        return rc;
    if (!text || !targetSheet)
        return EXCEL_E_INVALIDARG;
    const Sheet *named = sheetNamed(*book, targetSheet);
    if (!named)
        return EXCEL_E_NO_TARGET;
    int targetId = named->id;
    Column &c = columnFor(*s, r.firstColumn, r.firstRow);
    c.kind[r.firstRow] = CELL_LINK;
    c.value[r.firstRow] = (double)s->links.size();
    s->links.push_back(Link{textId(*book, text), targetId, target.firstRow, target.firstColumn});
    return 0;
}

int ExcelRpt_WriteData(int sheet, const char *range, int type, int rows, int columns, const void *data)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = findSheetRange(sheet, range, &s, &book, &r);
    if (rc < 0)
        return rc;
    if ((type != ExRConst_dataDouble && type != ExRConst_dataString) || rows < 0 || columns < 1 || !data)
        return EXCEL_E_INVALIDARG;
    int useRows = std::min(rows, r.lastRow - r.firstRow + 1);
    int useColumns = std::min(columns, r.lastColumn - r.firstColumn + 1);
    for (int j = 0; j < useColumns; j++) {
        int column = r.firstColumn + j;
        if (useRows > 0)
            columnFor(*s, column, r.firstRow + useRows - 1);
        Column &c = s->columns[column];
        for (int i = 0; i < useRows; i++) {
            int row = r.firstRow + i;
            if (type == ExRConst_dataDouble) {
                c.kind[row] = CELL_NUMBER;
                c.value[row] = ((const double *)data)[i * columns + j];
            } else {
                const char *text = ((const char *const *)data)[i * columns + j];
                storeText(*book, *s, row, column, text ? text : "");
            }
        }
    }
    return 0;
}
