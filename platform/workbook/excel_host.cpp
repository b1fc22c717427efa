/*
 * The workbook host: the automation operations over the workbook of the
 * import now running (excel_model.h), which its state owns. Every operation
 * first checks the calling thread (and what a test injects), then resolves
 * its handles into that workbook; the first failure returns its negative
 * code and changes nothing. The sections follow a workbook's life: handles,
 * applications, workbooks and their sheets, sheet names, A1 ranges, cells,
 * formats, charts, the view of a sheet and the workbook's document
 * properties. The test seams are in excel_host_testing.cpp. Saving is in excel_save.cpp, the
 * .xlsx writing in xlsx_writer.cpp.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"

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

#define MAX_COLUMNS 16384
#define MAX_ROWS 1048576
#define MAX_RANGE_CELLS (1 << 20) /* cells one attribute call may touch */
#define SHEET_NAME_MAX 31

/* A handle is its kind, the serial of its workbook (0 for an application)
   and its number, the index into the workbook's handles (or into the
   applications), in one positive int: the kind in bits 28 to 30, the
   serial's low 8 bits in 20 to 27, the number in 0 to 19. A handle of an
   earlier workbook, long closed, thus fails as a closed workbook's does,
   and nothing outside the workbook keeps track of its handles. Like the
   automation's own, a handle's number may be given out again once it has
   been discarded, which is why whoever discards one sets it to 0. */
#define HANDLE_KIND_SHIFT 28
#define HANDLE_SERIAL_SHIFT 20
#define HANDLE_NUMBERS (1 << HANDLE_SERIAL_SHIFT)

Server workbook_host::server;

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
    server.driverThread = pthread_self();
    server.threadRecorded = true;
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

void ExcelHost_UseWorkbook(Workbook *book)
{
    server.current = book;
}

/* ----------------------------------------------------------------------
 * Handles: every operation's first checks, and resolving its handles
 * ---------------------------------------------------------------------- */

int workbook_host::enter(void)
{
    if (server.threadRecorded && !pthread_equal(pthread_self(), server.driverThread))
        return EXCEL_E_WRONG_THREAD;
    return injectedFault(CALL_ANY);
}

static int handleKind(int handle)
{
    return handle > 0 ? handle >> HANDLE_KIND_SHIFT : 0;
}

static int handleNumber(int handle)
{
    return handle & (HANDLE_NUMBERS - 1);
}

static int handleSerial(int handle)
{
    return (handle >> HANDLE_SERIAL_SHIFT) & 0xFF;
}

/* A new handle into book to the object ref names, into *handle. Returns 0,
   or EXCEL_E_FAIL when the workbook has given out all it can. */
static int newHandle(Workbook &book, HandleRef ref, int *handle)
{
    if (book.handles.size() >= HANDLE_NUMBERS)
        return EXCEL_E_FAIL;
    book.handles.push_back(ref);
    *handle = (ref.kind << HANDLE_KIND_SHIFT) | ((book.serial & 0xFF) << HANDLE_SERIAL_SHIFT) |
              (int)(book.handles.size() - 1);
    return 0;
}

/* The entry of a handle of the given kind into the current workbook, which
   may be closed. Returns 0, EXCEL_E_HANDLE for what is not such a handle
   (or one discarded), EXCEL_E_SERVER_GONE for one of a workbook gone. */
static int findHandle(int handle, HandleKind kind, HandleRef **ref)
{
    if (handleKind(handle) != kind)
        return EXCEL_E_HANDLE;
    Workbook *book = server.current;
    if (!book || handleSerial(handle) != (book->serial & 0xFF))
        return EXCEL_E_SERVER_GONE;
    size_t number = (size_t)handleNumber(handle);
    if (number >= book->handles.size() || !book->handles[number].held)
        return EXCEL_E_HANDLE;
    *ref = &book->handles[number];
    return 0;
}

int CA_DiscardObjHandle(int handle)
{
    if (handleKind(handle) == HANDLE_APPLICATION) {
        size_t n = (size_t)handleNumber(handle);
        if (handleSerial(handle) != 0 || n >= server.applications.size() || !server.applications[n].held)
            return EXCEL_E_HANDLE;
        server.applications[n].held = false;
        return 0;
    }
    HandleRef *ref;
    int rc = findHandle(handle, (HandleKind)handleKind(handle), &ref);
    if (rc < 0)
        return EXCEL_E_HANDLE;
    ref->held = false;
    /* A sheet let go of is done with, as a rule: a column grown a cell at
       a time (the verdicts) holds up to twice the cells it uses, which a
       thousand sheets would keep until the save. */
    Workbook &book = *server.current;
    if (ref->kind == HANDLE_SHEET && book.open)
        for (Column &c : book.sheets[book.sheetIndex[ref->sheet]].columns) {
            c.value.shrink_to_fit();
            c.kind.shrink_to_fit();
            c.style.shrink_to_fit();
        }
    /* Most handles are let go of soon after they were made (a sheet looked
       up by name while naming another): the table stays as small as the
       handles held. */
    std::vector<HandleRef> &handles = server.current->handles;
    while (!handles.empty() && !handles.back().held)
        handles.pop_back();
    return 0;
}

static int runningApplication(int handle)
{
    return server.applications[handleNumber(handle)].running ? 0 : EXCEL_E_SERVER_GONE;
}

static int findApplication(int handle, Application **app)
{
    size_t n = (size_t)handleNumber(handle);
    if (handleKind(handle) != HANDLE_APPLICATION || handleSerial(handle) != 0 || n >= server.applications.size() ||
        !server.applications[n].held)
        return EXCEL_E_HANDLE;
    *app = &server.applications[n];
    return runningApplication(handle);
}

/* The current workbook, when it is open in a running application. */
static int openWorkbook(Workbook **book)
{
    *book = server.current;
    if (!(*book)->open)
        return EXCEL_E_SERVER_GONE;
    return runningApplication((*book)->application);
}

int workbook_host::findWorkbook(int handle, Workbook **book)
{
    HandleRef *ref;
    int rc = findHandle(handle, HANDLE_WORKBOOK, &ref);
    return rc < 0 ? rc : openWorkbook(book);
}

int workbook_host::findSheet(int handle, Sheet **sheet, Workbook **book)
{
    HandleRef *ref;
    int rc = findHandle(handle, HANDLE_SHEET, &ref);
    if (rc < 0 || (rc = openWorkbook(book)) < 0)
        return rc;
    *sheet = &(*book)->sheets[(*book)->sheetIndex[ref->sheet]];
    return 0;
}

/* A closed workbook's sheets have no charts left, so the workbook is checked
   before the chart is looked up. */
static int findChart(int handle, Chart **chart)
{
    HandleRef *ref;
    Workbook *book;
    int rc = findHandle(handle, HANDLE_CHART, &ref);
    if (rc < 0 || (rc = openWorkbook(&book)) < 0)
        return rc;
    *chart = &book->sheets[book->sheetIndex[ref->sheet]].charts[ref->chart];
    return 0;
}

/* ----------------------------------------------------------------------
 * Applications
 * ---------------------------------------------------------------------- */

int ExcelRpt_ApplicationNew(int visible, int *application)
{
    int rc = enter();
    if (rc < 0 || (rc = injectedFault(CALL_APPLICATION_NEW)) < 0)
        return rc;
    if (server.applications.size() >= HANDLE_NUMBERS)
        return EXCEL_E_NO_SERVER;
    Application app;
    app.visible = visible != 0;
    server.applications.push_back(app);
    *application = (HANDLE_APPLICATION << HANDLE_KIND_SHIFT) | (int)(server.applications.size() - 1);
    return 0;
}

int ExcelRpt_GetApplicationAttribute(int application, int attribute, int *value)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return rc;
    if (attribute != ER_AP_ATTR_VISIBLE)
        return EXCEL_E_INVALIDARG;
    if ((rc = injectedFault(CALL_VISIBILITY_READ)) < 0)
        return rc;
    *value = app->visible ? 1 : 0;
    return 0;
}

int ExcelRpt_ApplicationQuit(int application)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return rc;
    Workbook *book = server.current;
    if (book && book->open && book->application == application)
        closeWorkbook(*book);
    app->running = false;
    app->workbooks = 0;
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

/* Names sheet `name`, keeping book's index of names up to date. */
static void setSheetName(Workbook &book, Sheet &sheet, const std::string &name)
{
    book.sheetKeyed.erase(sheet.nameKey);
    sheet.name = name;
    sheet.nameKey = nameKey(name);
    book.sheetKeyed[sheet.nameKey] = sheet.id;
}

/* The sheet whose name equals name byte for byte: the one of its key, if
   that one's name is name. */
static const Sheet *sheetNamed(const Workbook &book, const char *name)
{
    auto it = book.sheetKeyed.find(nameKey(name));
    if (it == book.sheetKeyed.end())
        return nullptr;
    const Sheet &sheet = sheetOf(book, it->second);
    return sheet.name == name ? &sheet : nullptr;
}

/* Whether a sheet of book other than `except` bears the name of key: the
   rule that new sheets' names and renames keep. */
static bool nameTaken(const Workbook &book, const std::string &key, const Sheet *except)
{
    auto it = book.sheetKeyed.find(key);
    return it != book.sheetKeyed.end() && (!except || it->second != except->id);
}

/* Adds a sheet before index `before` (after the last for -1) and returns
   its id. The ids of the sheets after it keep, their indexes move up. */
static int addSheet(Workbook &book, int before, const std::string &name)
{
    int id = (int)book.sheetIndex.size();
    Sheet sheet;
    sheet.id = id;
    setSheetName(book, sheet, name);
    size_t at = before < 0 || before >= (int)book.sheets.size() ? book.sheets.size() : (size_t)before;
    book.sheets.insert(book.sheets.begin() + at, std::move(sheet));
    book.sheetIndex.push_back(0);
    for (size_t i = at; i < book.sheets.size(); i++)
        book.sheetIndex[book.sheets[i].id] = (int)i;
    return id;
}

/* A new workbook in the current import's place: one there already, not
   yet saved, gives way to it, as the import that made it has moved on. */
int ExcelRpt_WorkbookNew(int application, int *workbook)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return rc;
    if (!server.current)
        return EXCEL_E_FAIL;
    Workbook &book = *server.current;
    book = Workbook();
    book.open = true;
    book.application = application;
    book.serial = ++server.workbooksMade;
    book.created = time(nullptr);
    book.styles.push_back(Style());
    book.styleIndex[Style()] = 0;
    for (const char *name : {"Sheet1", "Sheet2", "Sheet3"})
        addSheet(book, -1, name);
    app->workbooks++;
    return newHandle(book, HandleRef{HANDLE_WORKBOOK, true, 0, -1}, workbook);
}

void workbook_host::dropLookups(Workbook &book)
{
    std::unordered_map<std::string, uint32_t>().swap(book.textIndex);
    std::map<Style, uint16_t>().swap(book.styleIndex);
    std::unordered_map<std::string, int>().swap(book.sheetKeyed);
    std::unordered_map<uint64_t, uint16_t>().swap(book.restyled);
    book.lastText = UINT32_MAX;
}

void workbook_host::closeWorkbook(Workbook &book)
{
    if (book.open && book.application > 0 && (size_t)handleNumber(book.application) < server.applications.size()) {
        Application &app = server.applications[handleNumber(book.application)];
        app.workbooks -= app.workbooks > 0;
    }
    book.open = false;
    std::vector<Sheet>().swap(book.sheets);
    std::vector<int>().swap(book.sheetIndex);
    std::unordered_map<std::string, int>().swap(book.sheetKeyed);
    std::vector<std::string>().swap(book.texts);
    std::unordered_map<std::string, uint32_t>().swap(book.textIndex);
    std::vector<Style>().swap(book.styles);
    std::map<Style, uint16_t>().swap(book.styleIndex);
    std::unordered_map<uint64_t, uint16_t>().swap(book.restyled);
    std::vector<std::string>().swap(book.numberFormats);
    std::string().swap(book.title);
    std::string().swap(book.subject);
    std::string().swap(book.author);
    /* A windowed session imports again and again; what the workbook held goes
       back to the system now rather than staying in the heap (after a
       1000-run import: 13 MB resident instead of 52 MB). */
    malloc_trim(0);
}

static int sheetHandle(Workbook &book, const Sheet &sheet, int *handle)
{
    return newHandle(book, HandleRef{HANDLE_SHEET, true, 0, sheet.id}, handle);
}

int ExcelRpt_GetWorksheetFromIndex(int workbook, int index, int *sheet)
{
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &book)) < 0)
        return rc;
    if (index < 1 || index > (int)book->sheets.size())
        return EXCEL_E_NO_SHEET;
    return sheetHandle(*book, book->sheets[index - 1], sheet);
}

int ExcelRpt_WorksheetNew(int workbook, int index, int *sheet)
{
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &book)) < 0)
        return rc;
    if (index != -1 && (index < 1 || index > (int)book->sheets.size()))
        return EXCEL_E_NO_SHEET;
    if (book->handles.size() >= HANDLE_NUMBERS)
        return EXCEL_E_FAIL;
    std::string name;
    do
        name = "Sheet" + std::to_string(book->nextSheetNumber++);
    while (nameTaken(*book, nameKey(name), nullptr));
    int id = addSheet(*book, index == -1 ? -1 : index - 1, name);
    return sheetHandle(*book, sheetOf(*book, id), sheet);
}

int ExcelRpt_GetWorksheetFromName(int workbook, const char *name, int *sheet)
{
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &book)) < 0)
        return rc;
    *sheet = 0;
    const Sheet *named = sheetNamed(*book, name);
    return named ? sheetHandle(*book, *named, sheet) : 0;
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
        attribute == ER_WS_ATTR_PRINT_FOOTER)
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

static void storeText(Workbook &book, Sheet &sheet, int row, int column, const char *text)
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
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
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
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0 ||
        (rc = parseRange(targetCell, &target)) < 0)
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
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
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

/* ----------------------------------------------------------------------
 * Formats: fills, fonts, alignment, borders and column widths
 * ---------------------------------------------------------------------- */

/* Every field of a style, in the order styles are ranked. */
static auto styleKey(const Style &s)
{
    return std::tie(s.fill, s.font, s.align, s.edge[0], s.edge[1], s.edge[2], s.edge[3], s.edgeWeight[0],
                    s.edgeWeight[1], s.edgeWeight[2], s.edgeWeight[3], s.edgeColour[0], s.edgeColour[1],
                    s.edgeColour[2], s.edgeColour[3], s.numberFormat);
}

bool workbook_host::Style::operator<(const Style &o) const
{
    return styleKey(*this) < styleKey(o);
}

/* The code of a change that does the same to every cell, to remember what
   it makes of each style by: the attribute and its value (a format's index
   for a number format), never 0. Borders depend on the cell and have none. */
static uint64_t changeCode(int attribute, int value)
{
    return (uint64_t)(uint8_t)attribute << 32 | (uint32_t)value;
}

/* The index of style among the workbook's styles, added when new. Returns
   it, or -1 when the workbook holds all the styles it can. */
static int styleId(Workbook &book, const Style &style)
{
    auto it = book.styleIndex.find(style);
    if (it != book.styleIndex.end())
        return it->second;
    if (book.styles.size() >= 65535)
        return -1;
    book.styles.push_back(style);
    return book.styleIndex.emplace(style, (uint16_t)(book.styles.size() - 1)).first->second;
}

/* Gives every cell of r the style that `change` makes of its present one.
   With a code (changeCode), what the change makes of a style is
   remembered in the workbook, so that restyling a cell as many were before
   (a verdict's colour) costs one lookup. */
template <typename Change>
static int restyle(Workbook &book, Sheet &sheet, const CellRange &r, Change change, uint64_t code = 0)
{
    if (rangeCells(r) > MAX_RANGE_CELLS)
        return EXCEL_E_RANGE_TOO_LARGE;
    for (int column = r.firstColumn; column <= r.lastColumn; column++) {
        Column &c = columnFor(sheet, column, r.lastRow);
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            uint64_t key = code << 16 | c.style[row];
            if (code) {
                auto known = book.restyled.find(key);
                if (known != book.restyled.end()) {
                    c.style[row] = known->second;
                    continue;
                }
            }
            Style style = book.styles[c.style[row]];
            change(style, row, column);
            int id = styleId(book, style);
            if (id < 0)
                return EXCEL_E_RANGE_TOO_LARGE;
            c.style[row] = (uint16_t)id;
            if (code)
                book.restyled.emplace(key, (uint16_t)id);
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
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    switch (attribute) {
    case ER_CR_ATTR_HORIZ_ALIGN:
        if (value != ExRConst_HAlignLeft && value != ExRConst_HAlignRight)
            return EXCEL_E_INVALIDARG;
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.align = value; }, changeCode(attribute, value));
    case ER_CR_ATTR_BGCOLOR:
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.fill = value & 0xFFFFFF; },
            changeCode(attribute, value & 0xFFFFFF));
    case ER_CR_ATTR_FONT_COLOR:
        return restyle(
            *book, *s, r, [value](Style &st, int, int) { st.font = value & 0xFFFFFF; },
            changeCode(attribute, value & 0xFFFFFF));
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
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (attribute != ER_CR_ATTR_COLUMN_WIDTH)
        return EXCEL_E_INVALIDARG;
    return setWidth(*s, r, value);
}

/* A number format is kept once per workbook and named by its index, so
   that styles stay small and compare as numbers. The format's limit of a
   format code is 255 characters. */
static int setNumberFormat(Workbook &book, Sheet &sheet, const CellRange &r, const char *code)
{
    if (!*code || strlen(code) > 255)
        return EXCEL_E_INVALIDARG;
    int format = -1;
    if (strcmp(code, "General") != 0) {
        std::vector<std::string> &formats = book.numberFormats;
        auto it = std::find(formats.begin(), formats.end(), code);
        format = (int)(it - formats.begin());
        if (it == formats.end())
            formats.push_back(code);
    }
    return restyle(
        book, sheet, r, [format](Style &st, int, int) { st.numberFormat = format; },
        changeCode(ER_CR_ATTR_NUMBER_FORMAT, format));
}

int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, const char *value)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (!value || (attribute != ER_CR_ATTR_FORMULA && attribute != ER_CR_ATTR_NUMBER_FORMAT))
        return EXCEL_E_INVALIDARG;
    if (attribute == ER_CR_ATTR_NUMBER_FORMAT)
        return setNumberFormat(*book, *s, r, value);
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
                storeText(*book, *s, row, column, value);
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
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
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
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    if (edgeMask & ~0xFF)
        return EXCEL_E_INVALIDARG;
    return restyle(*book, *s, r, [&](Style &st, int row, int column) {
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
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    if (!(width > 0 && height > 0 && left >= 0 && top >= 0))
        return EXCEL_E_INVALIDARG;
    Chart c;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    if (book->handles.size() >= HANDLE_NUMBERS || s->charts.size() >= UINT16_MAX)
        return EXCEL_E_FAIL;
    s->charts.push_back(c);
    return newHandle(*book, HandleRef{HANDLE_CHART, true, (uint16_t)(s->charts.size() - 1), s->id}, chart);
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
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findChart(chart, &c)) < 0 || (rc = findSheet(dataSheet, &data, &book)) < 0)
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
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0)
        return rc;
    book->activeSheet = s->id;
    return 0;
}

int ExcelRpt_FreezePanes(int sheet, const char *cell)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(cell, &r)) < 0)
        return rc;
    s->frozenRows = r.firstRow;
    s->frozenColumns = r.firstColumn;
    return 0;
}

int ExcelRpt_SetAutoFilter(int sheet, const char *range)
{
    Sheet *s;
    Workbook *book;
    CellRange r;
    int rc = enter();
    if (rc < 0 || (rc = findSheet(sheet, &s, &book)) < 0 || (rc = parseRange(range, &r)) < 0)
        return rc;
    s->hasAutoFilter = true;
    s->autoFilter = r;
    return 0;
}

int ExcelRpt_SetWorkbookAttribute(int workbook, int attribute, const char *value)
{
    Workbook *book;
    int rc = enter();
    if (rc < 0 || (rc = findWorkbook(workbook, &book)) < 0)
        return rc;
    if (!value)
        return EXCEL_E_INVALIDARG;
    switch (attribute) {
    case ER_WB_ATTR_TITLE:
        book->title = value;
        return 0;
    case ER_WB_ATTR_SUBJECT:
        book->subject = value;
        return 0;
    case ER_WB_ATTR_AUTHOR:
        book->author = value;
        return 0;
    default:
        return EXCEL_E_INVALIDARG;
    }
}
