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

int workbook_host::renameSheet(Workbook &book, Sheet &sheet, const char *name, char *err)
{
    int rc = name ? checkSheetName(book, &sheet, name) : EXCEL_E_INVALIDARG;
    if (rc == 0)
        setSheetName(book, sheet, name);
    return typedResult(rc, err);
}

int workbook_host::setTabColour(Sheet &sheet, int colour, char *err)
{
    if (colour < -1 || colour > 0xFFFFFF)
        return setError(err, "A tab colour must be 0xRRGGBB or -1, not %d.", colour);
    sheet.tabColour = colour;
    return 0;
}

/* ----------------------------------------------------------------------
 * How a sheet prints
 * ---------------------------------------------------------------------- */

void workbook_host::setOrientation(Sheet &sheet, PageOrientation orientation)
{
    sheet.page.orientation = orientation;
}

void workbook_host::setPaperSize(Sheet &sheet, PaperSize paper)
{
    sheet.page.paperSize = paper;
}

int workbook_host::fitToPagesWide(Sheet &sheet, int pages, char *err)
{
    if (pages < 0 || pages > 32767)
        return setError(err, "A sheet prints 0 to 32767 pages wide, not %d.", pages);
    sheet.page.fitPagesWide = pages;
    return 0;
}

void workbook_host::setNarrowMargins(Sheet &sheet, bool narrow)
{
    sheet.page.narrowMargins = narrow;
}

PaperSize workbook_host::localePaperSize(void)
{
    /* Asked once per sheet; loading the locale reads its files each time,
       and the environment it comes from does not change while we run. */
    if (server.localePaper == 0)
        server.localePaper = localePaperIsLetter() ? PAPER_LETTER : PAPER_A4;
    return (PaperSize)server.localePaper;
}

int workbook_host::addRowBreak(Sheet &sheet, int row, char *err)
{
    /* A break above the first row would start no page. */
    if (row < 1 || row >= MAX_ROWS)
        return setError(err, "A page break goes above rows 2 to %d, not %d.", MAX_ROWS, row + 1);
    std::vector<int> &breaks = sheet.page.rowBreaks;
    if (!std::binary_search(breaks.begin(), breaks.end(), row))
        breaks.insert(std::upper_bound(breaks.begin(), breaks.end(), row), row);
    return 0;
}

int workbook_host::setPrintTitleRows(Sheet &sheet, int firstRow, int lastRow, char *err)
{
    if (firstRow == -1) {
        sheet.page.titleFirstRow = sheet.page.titleLastRow = -1;
        return 0;
    }
    if (firstRow < 0 || lastRow < firstRow || lastRow >= MAX_ROWS)
        return setError(err, "Rows %d to %d cannot print atop every page.", firstRow + 1, lastRow + 1);
    sheet.page.titleFirstRow = firstRow;
    sheet.page.titleLastRow = lastRow;
    return 0;
}

/* A header or footer holds at most the format's 255 bytes. */
static int setPrintText(std::string &slot, const char *text, const char *what, char *err)
{
    if (!text || strlen(text) > 255)
        return setError(err, "A printed %s holds at most 255 bytes.", what);
    slot = text;
    return 0;
}

int workbook_host::setPrintHeader(Sheet &sheet, const char *text, char *err)
{
    return setPrintText(sheet.page.header, text, "header", err);
}

int workbook_host::setPrintFooter(Sheet &sheet, const char *text, char *err)
{
    return setPrintText(sheet.page.footer, text, "footer", err);
}

int workbook_host::setPrintArea(Sheet &sheet, const CellRange &area, char *err)
{
    if (area.firstRow == -1) {
        sheet.page.printArea = CellRange{-1, -1, -1, -1};
        return 0;
    }
    if (area.firstRow < 0 || area.firstColumn < 0 || area.lastRow < area.firstRow ||
        area.lastColumn < area.firstColumn || area.lastRow >= MAX_ROWS || area.lastColumn >= MAX_COLUMNS)
        return setError(err, "The print area is not a range of the sheet.");
    sheet.page.printArea = area;
    return 0;
}

int ExcelRpt_SetWorksheetAttribute(int sheet, int attribute, const char *value)
{
    Sheet *s;
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (attribute != ER_WS_ATTR_NAME || !value)
        return EXCEL_E_INVALIDARG;
    /* The rule broken is the caller's to tell apart (a name taken is tried
       again with another), so the code is the rule's. */
    rc = checkSheetName(*book, s, value);
    char err[ERROR_TEXT_SIZE];
    return rc < 0 ? rc : renameSheet(*book, *s, value, err) < 0 ? EXCEL_E_FAIL : 0;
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

void workbook_host::setCellText(Workbook &book, Sheet &sheet, int row, int column, const char *text)
{
    storeText(book, sheet, row, column, text);
}

void workbook_host::setCellNumber(Sheet &sheet, int row, int column, double value)
{
    Column &c = columnFor(sheet, column, row);
    c.kind[row] = CELL_NUMBER;
    c.value[row] = value;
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
    setCellText(*book, *s, r.firstRow, r.firstColumn, text);
    return 0;
}

/* A link stores its text like any text, so the workbook's texts stay the
   one place that holds them; the target is kept as the sheet's id. */
int workbook_host::setCellLink(Workbook &book, Sheet &sheet, int row, int column, const char *text,
                               const char *targetSheet, int targetRow, int targetColumn, char *err)
{
    if (!text || !targetSheet)
        return setError(err, "A link needs a text and a sheet to lead to.");
    if (targetRow < 0 || targetRow >= MAX_ROWS || targetColumn < 0 || targetColumn >= MAX_COLUMNS)
        return typedResult(EXCEL_E_BAD_RANGE, err);
    const Sheet *named = sheetNamed(book, targetSheet);
    if (!named)
        return typedResult(EXCEL_E_NO_TARGET, err);
    int targetId = named->id;
    Column &c = columnFor(sheet, column, row);
    c.kind[row] = CELL_LINK;
    c.value[row] = (double)sheet.links.size();
    sheet.links.push_back(Link{textId(book, text), targetId, targetRow, targetColumn});
    return 0;
}

/* A column written at once is grown once. */
void workbook_host::writeNumbers(Sheet &sheet, int row, int column, const double *values, int count)
{
    if (count <= 0)
        return;
    Column &c = columnFor(sheet, column, row + count - 1);
    for (int i = 0; i < count; i++) {
        c.kind[row + i] = CELL_NUMBER;
        c.value[row + i] = values[i];
    }
}

void workbook_host::writeTexts(Workbook &book, Sheet &sheet, int row, int column, const char *const *texts,
                               int count)
{
    if (count <= 0)
        return;
    columnFor(sheet, column, row + count - 1);
    for (int i = 0; i < count; i++)
        storeText(book, sheet, row + i, column, texts[i] ? texts[i] : "");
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
    const double *numbers = type == ExRConst_dataDouble ? (const double *)data : nullptr;
    const char *const *texts = numbers ? nullptr : (const char *const *)data;
    /* A column of its own is written at once; an array of several runs row
       by row, so its columns are written cell by cell. */
    if (columns == 1 && numbers)
        writeNumbers(*s, r.firstRow, r.firstColumn, numbers, useRows);
    else if (columns == 1)
        writeTexts(*book, *s, r.firstRow, r.firstColumn, texts, useRows);
    else
        for (int j = 0; j < useColumns; j++)
            for (int i = 0; i < useRows; i++) {
                size_t at = (size_t)i * columns + j;
                if (numbers)
                    setCellNumber(*s, r.firstRow + i, r.firstColumn + j, numbers[at]);
                else
                    setCellText(*book, *s, r.firstRow + i, r.firstColumn + j, texts[at] ? texts[at] : "");
            }
    return 0;
}
