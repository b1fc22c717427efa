/*
 * The workbook host: the automation operations over the in-memory model.
 * Every operation first checks the calling thread and the injected faults,
 * then resolves its handles; the first failure returns its negative code and
 * changes nothing. The sections follow a workbook's life: handles,
 * applications, workbooks and their sheets, sheet names, A1 ranges, cells,
 * formats, charts, the view of a sheet and the workbook's document
 * properties. The test seams are in excel_host_testing.cpp. Saving is in excel_save.cpp, the
 * .xlsx writing in xlsx_writer.cpp.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/excel_testing.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <malloc.h>
#include <pthread.h>
#include <tuple>

using namespace workbook_host;

HostModel workbook_host::host;

#define MAX_COLUMNS 16384
#define MAX_ROWS 1048576
#define MAX_RANGE_CELLS (1 << 20) /* cells one attribute call may touch */
#define SHEET_NAME_MAX 31

namespace {
enum HandleKind { HANDLE_APPLICATION, HANDLE_WORKBOOK, HANDLE_SHEET, HANDLE_CHART };

struct HandleRef {
    HandleKind kind;
    int id;    /* index into the model's table of that kind */
    int chart; /* chart index within the sheet, for HANDLE_CHART */
};
} // namespace

static std::unordered_map<int, HandleRef> handles; /* erased when discarded */
static int nextHandle = 1;                         /* handles are never reused */
static bool threadRecorded;                        /* the driving thread is known */
static pthread_t driverThread;
HostFaults workbook_host::hostFaults;

/* ----------------------------------------------------------------------
 * Error texts and the driving thread
 * ---------------------------------------------------------------------- */

static const struct {
    int code;
    const char *text;
} errorTexts[] = {
    {EXCEL_E_FAIL, "The spreadsheet application failed the request."},
    {EXCEL_E_HANDLE, "The handle does not refer to a spreadsheet object of that kind."},
    {EXCEL_E_INVALIDARG, "The parameter is incorrect."},
    {EXCEL_E_NO_SERVER, "The spreadsheet application could not be started."},
    {EXCEL_E_SERVER_GONE, "The spreadsheet application is no longer running."},
    {EXCEL_E_WRONG_THREAD,
     "The spreadsheet application was called from a thread other than the one that drives it."},
    {EXCEL_E_BAD_RANGE, "The cell range is not a valid A1 reference."},
    {EXCEL_E_RANGE_TOO_LARGE, "The cell range is larger than the spreadsheet application can format at once."},
    {EXCEL_E_NO_SHEET, "The workbook has no worksheet at that index."},
    {EXCEL_E_NAME_LENGTH, "A sheet name must have from 1 to 31 characters."},
    {EXCEL_E_NAME_CHARS, "A sheet name must not contain any of the characters : \\ / ? * [ ]."},
    {EXCEL_E_NAME_CONTROL, "A sheet name must not contain control characters."},
    {EXCEL_E_NAME_APOSTROPHE, "A sheet name must not begin or end with an apostrophe."},
    {EXCEL_E_NAME_RESERVED, "\"History\" is reserved and cannot be a sheet name."},
    {EXCEL_E_NAME_TAKEN,
     "Cannot rename a sheet to the same name as another sheet of the workbook (letter case aside)."},
    {EXCEL_E_SAVE, "The workbook could not be saved."},
    {EXCEL_E_NO_TARGET, "The workbook has no worksheet of that name to link to."},
};

int CA_InitActiveXThreadStyleForCurrentThread(void *reserved, int threadStyle)
{
    (void)reserved;
    (void)threadStyle;
    driverThread = pthread_self();
    threadRecorded = true;
    return 0;
}

int CA_GetAutomationErrorString(int code, char *buffer, int size)
{
    if (size <= 0)
        return -1;
    for (const auto &entry : errorTexts)
        if (entry.code == code) {
            CopyText(buffer, size, entry.text, -1);
            return 0;
        }
    snprintf(buffer, size, "Unknown spreadsheet error 0x%08X.", (unsigned)code);
    return 0;
}

/* ----------------------------------------------------------------------
 * Handles: every operation's first checks, and resolving its handles
 * ---------------------------------------------------------------------- */

int workbook_host::enter(void)
{
    if (threadRecorded && !pthread_equal(pthread_self(), driverThread))
        return EXCEL_E_WRONG_THREAD;
    if (hostFaults.callsBeforeFailure == 0) {
        hostFaults.callsBeforeFailure = -1;
        return EXCEL_E_FAIL;
    }
    if (hostFaults.callsBeforeFailure > 0)
        hostFaults.callsBeforeFailure--;
    return 0;
}

static int newHandle(HandleKind kind, int id, int chart = 0)
{
    int handle = nextHandle++;
    handles[handle] = HandleRef{kind, id, chart};
    return handle;
}

int CA_DiscardObjHandle(int handle)
{
    return handles.erase(handle) ? 0 : EXCEL_E_HANDLE;
}

static int runningApplication(int id)
{
    return host.applications[id].running ? 0 : EXCEL_E_SERVER_GONE;
}

static int findApplication(int handle, int *id)
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.kind != HANDLE_APPLICATION)
        return EXCEL_E_HANDLE;
    *id = it->second.id;
    return runningApplication(*id);
}

int workbook_host::findWorkbook(int handle, int *id)
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.kind != HANDLE_WORKBOOK)
        return EXCEL_E_HANDLE;
    *id = it->second.id;
    if (!host.workbooks[*id].open)
        return EXCEL_E_SERVER_GONE;
    return runningApplication(host.workbooks[*id].application);
}

int workbook_host::findSheet(int handle, Sheet **sheet)
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.kind != HANDLE_SHEET)
        return EXCEL_E_HANDLE;
    auto found = host.sheets.find(it->second.id);
    if (found == host.sheets.end()) /* erased with its closed workbook */
        return EXCEL_E_SERVER_GONE;
    *sheet = &found->second;
    Workbook &book = host.workbooks[(*sheet)->workbook];
    if (!book.open)
        return EXCEL_E_SERVER_GONE;
    return runningApplication(book.application);
}

/* A closed workbook's sheets have no charts left, so the workbook is checked
   before the chart is looked up. */
static int findChart(int handle, Chart **chart)
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.kind != HANDLE_CHART)
        return EXCEL_E_HANDLE;
    auto found = host.sheets.find(it->second.id);
    if (found == host.sheets.end()) /* erased with its closed workbook */
        return EXCEL_E_SERVER_GONE;
    Sheet &sheet = found->second;
    Workbook &book = host.workbooks[sheet.workbook];
    if (!book.open)
        return EXCEL_E_SERVER_GONE;
    int rc = runningApplication(book.application);
    if (rc < 0)
        return rc;
    *chart = &sheet.charts[it->second.chart];
    return 0;
}

/* ----------------------------------------------------------------------
 * Applications
 * ---------------------------------------------------------------------- */

int ExcelRpt_ApplicationNew(int visible, int *application)
{
    int rc = enter();
    if (rc < 0)
        return rc;
    if (hostFaults.mask & EXCEL_FAULT_NO_SERVER)
        return EXCEL_E_NO_SERVER;
    Application app;
    app.visible = visible != 0;
    host.applications.push_back(app);
    *application = newHandle(HANDLE_APPLICATION, (int)host.applications.size() - 1);
    return 0;
}

int ExcelRpt_GetApplicationAttribute(int application, int attribute, int *value)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &id)) < 0)
        return rc;
    if (attribute != ER_AP_ATTR_VISIBLE && attribute != ER_AP_ATTR_OPEN_WORKBOOKS)
        return EXCEL_E_INVALIDARG;
    if (hostFaults.mask & EXCEL_FAULT_VISIBILITY_READ)
        return EXCEL_E_SERVER_GONE;
    if (attribute == ER_AP_ATTR_OPEN_WORKBOOKS) {
        *value = (int)std::count_if(host.workbooks.begin(), host.workbooks.end(),
                                    [id](const Workbook &book) { return book.application == id && book.open; });
        return 0;
    }
    *value = host.applications[id].visible && !(hostFaults.mask & EXCEL_FAULT_HIDDEN) ? 1 : 0;
    return 0;
}

int ExcelRpt_ApplicationQuit(int application)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &id)) < 0)
        return rc;
    host.applications[id].running = false;
    for (Workbook &book : host.workbooks)
        if (book.application == id && book.open)
            closeWorkbook(book);
    return 0;
}

/* ----------------------------------------------------------------------
 * Workbooks and their sheets
 * ---------------------------------------------------------------------- */

/* Texts arrive as 8-bit bytes: kept when they already are UTF-8, otherwise
   read as Latin-1, which is what the UTF-16 conversion produces. */
std::string workbook_host::writtenText(const std::string &text)
{
    return utf8Text(text);
}

/* The key under which sheet names are the same: the name as the file will
   hold it, with Unicode case folding, so that two names that the file
   format or a spreadsheet program would take for one are one here too. */
static std::string nameKey(const std::string &name)
{
    return QString::fromStdString(writtenText(name)).toCaseFolded().toStdString();
}

static void setSheetName(Sheet &sheet, const std::string &name)
{
    sheet.name = name;
    sheet.nameKey = nameKey(name);
}

/* Whether a sheet of book other than `except` bears the name of key: the
   rule that new sheets' names and renames keep. */
static bool nameTaken(const Workbook &book, const std::string &key, const Sheet *except)
{
    for (int s : book.sheets)
        if (s != (except ? except->id : -1) && host.sheets.at(s).nameKey == key)
            return true;
    return false;
}

static int addSheet(int workbookId, int before, const std::string &name)
{
    int id = host.nextSheet++;
    Sheet &sheet = host.sheets[id];
    sheet.id = id;
    sheet.workbook = workbookId;
    setSheetName(sheet, name);
    std::vector<int> &order = host.workbooks[workbookId].sheets;
    if (before < 0 || before >= (int)order.size())
        order.push_back(id);
    else
        order.insert(order.begin() + before, id);
    return id;
}

int ExcelRpt_WorkbookNew(int application, int *workbook)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &id)) < 0)
        return rc;
    Workbook book;
    book.application = id;
    book.created = time(nullptr);
    book.styles.push_back(Style());
    book.styleIndex[Style()] = 0;
    host.workbooks.push_back(std::move(book));
    int bookId = (int)host.workbooks.size() - 1;
    for (const char *name : {"Sheet1", "Sheet2", "Sheet3"})
        addSheet(bookId, -1, name);
    *workbook = newHandle(HANDLE_WORKBOOK, bookId);
    return 0;
}

void workbook_host::closeWorkbook(Workbook &book)
{
    book.open = false;
    for (int s : book.sheets)
        host.sheets.erase(s);
    std::vector<int>().swap(book.sheets);
    std::vector<std::string>().swap(book.texts);
    std::unordered_map<std::string, uint32_t>().swap(book.textIndex);
    std::vector<Style>().swap(book.styles);
    std::map<Style, uint16_t>().swap(book.styleIndex);
    std::vector<std::string>().swap(book.numberFormats);
    std::string().swap(book.title);
    std::string().swap(book.subject);
    std::string().swap(book.author);
    /* A windowed session imports again and again; what the workbook held goes
       back to the system now rather than staying in the heap (after a
       1000-run import: 13 MB resident instead of 52 MB). */
    malloc_trim(0);
}

int ExcelRpt_GetWorksheetFromIndex(int workbook, int index, int *sheet)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0)
        return rc;
    const std::vector<int> &order = host.workbooks[id].sheets;
    if (index < 1 || index > (int)order.size())
        return EXCEL_E_NO_SHEET;
    *sheet = newHandle(HANDLE_SHEET, order[index - 1]);
    return 0;
}

int ExcelRpt_WorksheetNew(int workbook, int index, int *sheet)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0)
        return rc;
    Workbook &book = host.workbooks[id];
    if (index != -1 && (index < 1 || index > (int)book.sheets.size()))
        return EXCEL_E_NO_SHEET;
    std::string name;
    do
        name = "Sheet" + std::to_string(book.nextSheetNumber++);
    while (nameTaken(book, nameKey(name), nullptr));
    *sheet = newHandle(HANDLE_SHEET, addSheet(id, index == -1 ? -1 : index - 1, name));
    return 0;
}

int ExcelRpt_GetWorksheetFromName(int workbook, const char *name, int *sheet)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0)
        return rc;
    *sheet = 0;
    for (int s : host.workbooks[id].sheets)
        if (host.sheets.at(s).name == name) {
            *sheet = newHandle(HANDLE_SHEET, s);
            break;
        }
    return 0;
}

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
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0)
        return rc;
    if (attribute == ER_WS_ATTR_PRINT_TITLE_ROWS || attribute == ER_WS_ATTR_PRINT_HEADER ||
        attribute == ER_WS_ATTR_PRINT_FOOTER || attribute == ER_WS_ATTR_PRINT_AREA)
        return setPrintText(*s, attribute, value);
    if (attribute != ER_WS_ATTR_NAME)
        return EXCEL_E_INVALIDARG;
    rc = checkSheetName(host.workbooks[s->workbook], s, value);
    if (rc < 0)
        return rc;
    setSheetName(*s, value);
    return 0;
}

int ExcelRpt_SetWorksheetAttribute(int sheet, int attribute, int value)
{
    Sheet *s;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0)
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

/* glibc's LC_PAPER gives the paper's size in millimetres; a locale of its
   own keeps the program's locale as it is. */
static int paperOfLocale(void)
{
    locale_t paper = newlocale(LC_PAPER_MASK, "", (locale_t)0);
    if (paper == (locale_t)0)
        return ExRConst_PaperA4;
    union {
        const char *string;
        unsigned word;
    } height, width;
    height.string = nl_langinfo_l(_NL_PAPER_HEIGHT, paper);
    width.string = nl_langinfo_l(_NL_PAPER_WIDTH, paper);
    freelocale(paper);
    return width.word == 216 && height.word == 279 ? ExRConst_PaperLetter : ExRConst_PaperA4;
}

int ExcelHost_LocalePaperSize(void)
{
    /* Asked once per sheet; loading the locale reads its files each time,
       and the environment it comes from does not change while we run. */
    static const int paper = paperOfLocale();
    return paper;
}

int ExcelRpt_GetWorksheetAttribute(int sheet, int attribute, char *value, int size)
{
    Sheet *s;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0)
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

static long rangeCells(const CellRange &r)
{
    return (long)(r.lastRow - r.firstRow + 1) * (r.lastColumn - r.firstColumn + 1);
}

/* ----------------------------------------------------------------------
 * Cells
 * ---------------------------------------------------------------------- */

/* The column, grown so that row exists. */
static Column &columnFor(Sheet &sheet, int column, int row)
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

static uint32_t textId(Workbook &book, const char *text)
{
    auto it = book.textIndex.find(text);
    if (it != book.textIndex.end())
        return it->second;
    uint32_t id = (uint32_t)book.texts.size();
    book.texts.push_back(text);
    book.textIndex.emplace(book.texts.back(), id);
    return id;
}

static void storeText(Sheet &sheet, int row, int column, const char *text)
{
    Column &c = columnFor(sheet, column, row);
    c.kind[row] = CELL_TEXT;
    c.value[row] = textId(host.workbooks[sheet.workbook], text);
}

int ExcelRpt_SetCellValue(int sheet, const char *range, int type, const char *text)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (type != ExRConst_dataString || !text)
        return EXCEL_E_INVALIDARG;
    storeText(*s, r.firstRow, r.firstColumn, text);
    return 0;
}

/* A link stores its text like any text, so the workbook's texts stay the
   one place that holds them; the target is kept as the sheet's id. */
int ExcelRpt_SetCellLink(int sheet, const char *range, const char *text, const char *targetSheet,
                         const char *targetCell)
{
    Sheet *s;
    CellRange r, target;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0 ||
        (rc = parseRange(targetCell, &target)) < 0)
        return rc;
    if (!text || !targetSheet)
        return EXCEL_E_INVALIDARG;
    Workbook &book = host.workbooks[s->workbook];
    int targetId = -1;
    for (int id : book.sheets)
        if (host.sheets.at(id).name == targetSheet) {
            targetId = id;
            break;
        }
    if (targetId < 0)
        return EXCEL_E_NO_TARGET;
    Column &c = columnFor(*s, r.firstColumn, r.firstRow);
    c.kind[r.firstRow] = CELL_LINK;
    c.value[r.firstRow] = (double)s->links.size();
    s->links.push_back(Link{textId(book, text), targetId, target.firstRow, target.firstColumn});
    return 0;
}

int ExcelRpt_WriteData(int sheet, const char *range, int type, int rows, int columns, const void *data)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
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
                storeText(*s, row, column, text ? text : "");
            }
        }
    }
    return 0;
}

/* ----------------------------------------------------------------------
 * Formats: fills, fonts, alignment, borders and column widths
 * ---------------------------------------------------------------------- */

/* Every field of a style, in the order styles are ranked. */
static auto styleKey(const Style &s)
{
    return std::tie(s.fill, s.font, s.align, s.edge[0], s.edge[1], s.edge[2], s.edge[3], s.edgeWeight[0],
                    s.edgeWeight[1], s.edgeWeight[2], s.edgeWeight[3], s.edgeColour[0], s.edgeColour[1],
                    s.edgeColour[2], s.edgeColour[3], s.numberFormat, s.wrap);
}

bool workbook_host::Style::operator<(const Style &o) const
{
    return styleKey(*this) < styleKey(o);
}

/* Gives every cell of r the style that `change` makes of its present one. */
template <typename Change>
static int restyle(Sheet &sheet, const CellRange &r, Change change)
{
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    Workbook &book = host.workbooks[sheet.workbook];
    for (int column = r.firstColumn; column <= r.lastColumn; column++) {
        Column &c = columnFor(sheet, column, r.lastRow);
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            Style style = book.styles[c.style[row]];
            change(style, row, column);
            auto it = book.styleIndex.find(style);
            if (it == book.styleIndex.end()) {
                if (book.styles.size() >= 65535)
                    return EXCEL_E_RANGE_TOO_LARGE;
                it = book.styleIndex.emplace(style, (uint16_t)book.styles.size()).first;
                book.styles.push_back(style);
            }
            c.style[row] = it->second;
        }
    }
    return 0;
}

static int setWidth(Sheet &sheet, const CellRange &r, double characters)
{
    if (!(characters >= 0 && characters <= 255))
        return EXCEL_E_INVALIDARG;
    for (int column = r.firstColumn; column <= r.lastColumn; column++)
        sheet.widths[column] = characters;
    return 0;
}

static int setFormulaResult(Sheet &sheet, const CellRange &r, int result)
{
    if (result != ER_FORMULA_RESULT_ZERO && result != ER_FORMULA_RESULT_PATH)
        return EXCEL_E_INVALIDARG;
    int lastColumn = std::min(r.lastColumn, (int)sheet.columns.size() - 1);
    for (int column = r.firstColumn; column <= lastColumn; column++) {
        const Column &c = sheet.columns[column];
        int lastRow = std::min(r.lastRow, (int)c.kind.size() - 1);
        for (int row = r.firstRow; row <= lastRow; row++)
            if (c.kind[row] == CELL_FORMULA)
                sheet.formulaResults[(size_t)c.value[row]] = (uint8_t)result;
    }
    return 0;
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, int value)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    switch (attribute) {
    case ER_CR_ATTR_HORIZ_ALIGN:
        if (value != ExRConst_HAlignLeft && value != ExRConst_HAlignRight)
            return EXCEL_E_INVALIDARG;
        return restyle(*s, r, [value](Style &st, int, int) { st.align = value; });
    case ER_CR_ATTR_BGCOLOR:
        return restyle(*s, r, [value](Style &st, int, int) { st.fill = value & 0xFFFFFF; });
    case ER_CR_ATTR_FONT_COLOR:
        return restyle(*s, r, [value](Style &st, int, int) { st.font = value & 0xFFFFFF; });
    case ER_CR_ATTR_WRAP_TEXT:
        if (value != 0 && value != 1)
            return EXCEL_E_INVALIDARG;
        return restyle(*s, r, [value](Style &st, int, int) { st.wrap = value == 1; });
    case ER_CR_ATTR_COLUMN_WIDTH:
        return setWidth(*s, r, value);
    case ER_CR_ATTR_FORMULA_RESULT:
        return setFormulaResult(*s, r, value);
    default:
        return EXCEL_E_INVALIDARG;
    }
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, double value)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (attribute == ER_CR_ATTR_ROW_HEIGHT) {
        if (!(value >= 0 && value <= 409))
            return EXCEL_E_INVALIDARG;
        for (int row = r.firstRow; row <= r.lastRow; row++)
            s->heights[row] = value;
        return 0;
    }
    if (attribute != ER_CR_ATTR_COLUMN_WIDTH)
        return EXCEL_E_INVALIDARG;
    return setWidth(*s, r, value);
}

/* A number format is kept once per workbook and named by its index, so
   that styles stay small and compare as numbers. The format's limit of a
   format code is 255 characters. */
static int setNumberFormat(Sheet &sheet, const CellRange &r, const char *code)
{
    if (!*code || strlen(code) > 255)
        return EXCEL_E_INVALIDARG;
    int format = -1;
    if (strcmp(code, "General") != 0) {
        std::vector<std::string> &formats = host.workbooks[sheet.workbook].numberFormats;
        auto it = std::find(formats.begin(), formats.end(), code);
        format = (int)(it - formats.begin());
        if (it == formats.end())
            formats.push_back(code);
    }
    return restyle(sheet, r, [format](Style &st, int, int) { st.numberFormat = format; });
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, const char *value)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (!value || (attribute != ER_CR_ATTR_FORMULA && attribute != ER_CR_ATTR_NUMBER_FORMAT))
        return EXCEL_E_INVALIDARG;
    if (attribute == ER_CR_ATTR_NUMBER_FORMAT)
        return setNumberFormat(*s, r, value);
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    /* A formula without its "=" is a constant, as when typed into a cell. */
    uint32_t formula = (uint32_t)s->formulas.size();
    if (value[0] == '=') {
        s->formulas.push_back(value + 1);
        s->formulaResults.push_back(FORMULA_RESULT_ZERO);
    }
    for (int column = r.firstColumn; column <= r.lastColumn; column++)
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            if (value[0] != '=') {
                storeText(*s, row, column, value);
                continue;
            }
            Column &c = columnFor(*s, column, row);
            c.kind[row] = CELL_FORMULA;
            c.value[row] = formula;
        }
    return 0;
}

/* The writer's anchors and ER_CR_ATTR_LEFT count columns alike. */
double workbook_host::columnPixels(const Sheet &sheet, int column)
{
    auto it = sheet.widths.find(column);
    if (it == sheet.widths.end())
        return DEFAULT_COLUMN_PIXELS;
    double w = it->second;
    return w < 1 ? (int)(w * (DIGIT_PIXELS + COLUMN_PADDING) + 0.5)
                 : (int)(w * DIGIT_PIXELS + 0.5) + COLUMN_PADDING;
}

int ExcelRpt_GetCellRangeAttribute(int sheet, const char *range, int attribute, double *value)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (attribute != ER_CR_ATTR_LEFT || !value)
        return EXCEL_E_INVALIDARG;
    double pixels = 0;
    for (int column = 0; column < r.firstColumn; column++)
        pixels += columnPixels(*s, column);
    *value = pixels * 72.0 / 96.0;
    return 0;
}

int ExcelRpt_RangeBorder(int sheet, const char *range, int lineStyle, int colour, int weight, int edgeMask)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (edgeMask & ~0xFF)
        return EXCEL_E_INVALIDARG;
    return restyle(*s, r, [&](Style &st, int row, int column) {
        bool onEdge[4] = {(edgeMask & ExRConst_EdgeBottom) && row == r.lastRow,
                          (edgeMask & ExRConst_EdgeLeft) && column == r.firstColumn,
                          (edgeMask & ExRConst_EdgeRight) && column == r.lastColumn,
                          (edgeMask & ExRConst_EdgeTop) && row == r.firstRow};
        for (int e = 0; e < 4; e++)
            if (onEdge[e]) {
                st.edge[e] = lineStyle;
                st.edgeWeight[e] = weight;
                st.edgeColour[e] = colour & 0xFFFFFF;
            }
    });
}

/* ----------------------------------------------------------------------
 * Charts
 * ---------------------------------------------------------------------- */

int ExcelRpt_ChartAddtoWorksheet(int sheet, double left, double top, double width, double height, int *chart)
{
    Sheet *s;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0)
        return rc;
    if (!(width > 0 && height > 0 && left >= 0 && top >= 0))
        return EXCEL_E_INVALIDARG;
    Chart c;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    s->charts.push_back(c);
    *chart = newHandle(HANDLE_CHART, s->id, (int)s->charts.size() - 1);
    return 0;
}

/* The lines of a chart's source (see Chart::lines) into *lines: columns
   when byColumns, otherwise rows. Every area must span the first one's
   points. Returns 0 or a negative code. */
static int sourceLines(const char *range, bool byColumns, std::vector<int> *lines)
{
    CellRange first{};
    for (const char *area = range;; area++) {
        const char *end = strchr(area, ',');
        std::string text(area, end ? (size_t)(end - area) : strlen(area));
        CellRange r;
        int rc = parseRange(text.c_str(), &r);
        if (rc < 0)
            return rc;
        if (area == range)
            first = r;
        else if (byColumns ? r.firstRow != first.firstRow || r.lastRow != first.lastRow
                           : r.firstColumn != first.firstColumn || r.lastColumn != first.lastColumn)
            return EXCEL_E_BAD_RANGE;
        for (int line = byColumns ? r.firstColumn : r.firstRow; line <= (byColumns ? r.lastColumn : r.lastRow);
             line++)
            lines->push_back(line);
        if (!end)
            return 0;
        area = end;
    }
}

int ExcelRpt_ChartWizard(int chart, int dataSheet, const char *range, int gallery, int format, int plotBy,
                         int categoryLabels, int seriesLabels, int hasLegend, const char *title,
                         const char *categoryTitle, const char *valueTitle, const char *extraTitle)
{
    Chart *c;
    Sheet *data;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0 || (rc = findSheet(dataSheet, &data)) < 0)
        return rc;
    if (!range)
        return EXCEL_E_INVALIDARG;
    if ((rc = parseRange(std::string(range, strcspn(range, ",")).c_str(), &r)) < 0)
        return rc;
    (void)extraTitle;
    if ((gallery != ExRConst_GalleryLine && gallery != ExRConst_GalleryColumn) ||
        (plotBy != 0 && plotBy != 1 && plotBy != ExRConst_Columns))
        return EXCEL_E_INVALIDARG;
    bool byColumns = plotBy != 1;
    std::vector<int> lines;
    if ((rc = sourceLines(range, byColumns, &lines)) < 0)
        return rc;
    c->configured = true;
    c->dataSheet = data->id;
    c->source = r;
    c->lines = std::move(lines);
    c->fills.clear();
    c->gallery = gallery;
    c->format = format;
    c->plotBy = plotBy == 0 ? ExRConst_Columns : plotBy;
    c->categoryLabels = categoryLabels < 0 ? 1 : categoryLabels;
    c->seriesLabels = seriesLabels < 0 ? 0 : seriesLabels;
    c->legend = hasLegend != 0;
    c->hasTitle = title != nullptr;
    c->title = title ? title : "";
    c->hasCategoryTitle = categoryTitle != nullptr;
    c->categoryTitle = categoryTitle ? categoryTitle : "";
    c->hasValueTitle = valueTitle != nullptr;
    c->valueTitle = valueTitle ? valueTitle : "";
    return 0;
}

int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, int value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    if ((axis != ER_CH_AXIS_CATEGORY && axis != ER_CH_AXIS_VALUE) || axisGroup != ER_CH_AXIS_PRIMARY)
        return EXCEL_E_INVALIDARG;
    int which = axis == ER_CH_AXIS_VALUE;
    switch (attribute) {
    case ER_CH_ATTR_MAJOR_TICK_MARK:
        if (which)
            return EXCEL_E_INVALIDARG;
        c->noMajorTicks = value == ExRConst_TickMarkNone;
        return 0;
    case ER_CH_ATTR_TICK_LABEL_SPACING:
        /* The format's limit of a label skip. */
        if (which || value < 1 || value > 32767)
            return EXCEL_E_INVALIDARG;
        c->tickLabelSkip = value;
        return 0;
    case ER_CH_ATTR_TICK_LABEL_POSITION:
        if (value != ExRConst_TickLabelPositionLow && value != ExRConst_TickLabelPositionNextToAxis)
            return EXCEL_E_INVALIDARG;
        c->lowLabels[which] = value == ExRConst_TickLabelPositionLow;
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}

int ExcelRpt_SetChartSeriesAttribute(int chart, int series, int point, int attribute, int value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    bool byColumns = c->plotBy == ExRConst_Columns;
    int points = byColumns ? c->source.lastRow - c->source.firstRow + 1 - c->seriesLabels
                           : c->source.lastColumn - c->source.firstColumn + 1 - c->seriesLabels;
    int seriesCount = (int)c->lines.size() - c->categoryLabels;
    if (!c->configured || series < 1 || series > seriesCount || point < 0 || point > points ||
        (value & ~0xFFFFFF) != 0 || (attribute != ER_CH_ATTR_FILL_COLOR && attribute != ER_CH_ATTR_LINE_COLOR))
        return EXCEL_E_INVALIDARG;
    SeriesFill *fill = nullptr;
    for (SeriesFill &f : c->fills)
        if (f.series == series - 1 && f.point == point - 1)
            fill = &f;
    if (!fill) {
        c->fills.push_back(SeriesFill{series - 1, point - 1, -1, -1});
        fill = &c->fills.back();
    }
    (attribute == ER_CH_ATTR_FILL_COLOR ? fill->fill : fill->line) = value;
    return 0;
}

int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, const char *value)
{
    Chart *c;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0)
        return rc;
    if ((axis != ER_CH_AXIS_CATEGORY && axis != ER_CH_AXIS_VALUE) || axisGroup != ER_CH_AXIS_PRIMARY ||
        attribute != ER_CH_ATTR_NUMBER_FORMAT || !value || strlen(value) > 255)
        return EXCEL_E_INVALIDARG;
    c->numberFormat[axis == ER_CH_AXIS_VALUE] = value;
    return 0;
}

/* ----------------------------------------------------------------------
 * The view of a sheet, and the workbook's document properties
 * ---------------------------------------------------------------------- */

int ExcelRpt_ActivateWorksheet(int sheet)
{
    Sheet *s;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0)
        return rc;
    host.workbooks[s->workbook].activeSheet = s->id;
    return 0;
}

int ExcelRpt_FreezePanes(int sheet, const char *cell)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(cell, &r)) < 0)
        return rc;
    s->frozenRows = r.firstRow;
    s->frozenColumns = r.firstColumn;
    return 0;
}

int ExcelRpt_SetAutoFilter(int sheet, const char *range)
{
    Sheet *s;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    s->hasAutoFilter = true;
    s->autoFilter = r;
    return 0;
}

int ExcelRpt_SetWorkbookAttribute(int workbook, int attribute, const char *value)
{
    int id;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &id)) < 0)
        return rc;
    if (!value)
        return EXCEL_E_INVALIDARG;
    Workbook &book = host.workbooks[id];
    switch (attribute) {
    case ER_WB_ATTR_TITLE:
        book.title = value;
        return 0;
    case ER_WB_ATTR_SUBJECT:
        book.subject = value;
        return 0;
    case ER_WB_ATTR_AUTHOR:
        book.author = value;
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}

/* ----------------------------------------------------------------------
 * What the test seams reach (excel_host_private.h)
 * ---------------------------------------------------------------------- */

int workbook_host::handlesHeld(void)
{
    return (int)handles.size();
}

void workbook_host::resetHost(void)
{
    host = HostModel();
    handles.clear();
    hostFaults = HostFaults{};
    threadRecorded = false;
}
