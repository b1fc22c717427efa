/*
 * The workbook host: the automation operations over the workbooks
 * (excel_model.h) that the applications it stands in for hold. Every
 * operation first checks the calling thread (and what a test injects), then
 * resolves its handles into the workbook each was given from; the first
 * failure returns its negative code and changes nothing. This file holds the error texts, the handles,
 * the applications and the workbooks with their sheets; sheet names, A1
 * ranges and cells are in excel_cells.cpp, formats, charts and views in
 * excel_format.cpp. The test seams are in excel_host_testing.cpp, saving is
 * in excel_save.cpp, the .xlsx writing in xlsx_writer.cpp.
 */
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_host_private.h"
#include "platform/workbook/excel_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <tuple>

using namespace workbook_host;

/* A handle is its kind, the serial of its workbook (0 for an application)
   and its number, the index into the workbook's handles (or into the
   applications), in one positive int: the kind in bits 28 to 30, the
   serial's low 8 bits in 20 to 27, the number in 0 to 19. A handle of an
   earlier workbook, long closed, thus fails as a closed workbook's does,
   and nothing outside the workbook keeps track of its handles. Like the
   automation's own, a handle's number may be given out again once it has
   been discarded, which is why whoever discards one sets it to 0. */
#define HANDLE_KIND_SHIFT 28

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

// Skips enter(), so asking for a text neither uses up the injected failure count nor fails on
// another thread. An unlisted code is a success too and yields its number: -1 gives "0xFFFFFFFF".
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
int workbook_host::newHandle(Workbook &book, HandleRef ref, int *handle)
{
    if (book.handles.size() >= HANDLE_NUMBERS)
        return EXCEL_E_FAIL;
    book.handles.push_back(ref);
    *handle = (ref.kind << HANDLE_KIND_SHIFT) | ((book.serial & 0xFF) << HANDLE_SERIAL_SHIFT) |
              (int)(book.handles.size() - 1);
    return 0;
}

/* The workbook whose serial a handle carries, open or closed, or null. A
   new workbook's serial is one that no workbook held shares (see
   ExcelRpt_WorkbookNew), so there is at most one. */
static Workbook *workbookOfSerial(int serial)
{
    for (const std::unique_ptr<Workbook> &book : server.workbooks)
        if ((book->serial & 0xFF) == serial)
            return book.get();
    return nullptr;
}

/* The entry of a handle of the given kind, and the workbook it was given
   from, which may be closed. Returns 0, EXCEL_E_HANDLE for what is not such
   a handle (or one discarded), EXCEL_E_SERVER_GONE for one of a workbook
   gone. */
static int findHandle(int handle, HandleKind kind, HandleRef **ref, Workbook **book)
{
    if (handleKind(handle) != kind)
        return EXCEL_E_HANDLE;
    *book = workbookOfSerial(handleSerial(handle));
    if (!*book)
        return EXCEL_E_SERVER_GONE;
    size_t number = (size_t)handleNumber(handle);
    if (number >= (*book)->handles.size() || !(*book)->handles[number].held)
        return EXCEL_E_HANDLE;
    *ref = &(*book)->handles[number];
    return 0;
}

/* A closed workbook is kept only for its handles: once none is held it
   leaves the host. */
static void forgetIfDone(const Workbook &book)
{
    if (book.open || !book.handles.empty())
        return;
    auto gone = std::find_if(server.workbooks.begin(), server.workbooks.end(),
                             [&](const std::unique_ptr<Workbook> &b) { return b.get() == &book; });
    if (gone != server.workbooks.end())
        server.workbooks.erase(gone);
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
    Workbook *book;
    int rc = findHandle(handle, (HandleKind)handleKind(handle), &ref, &book);
    if (rc < 0)
        return EXCEL_E_HANDLE;
    ref->held = false;
    /* A sheet let go of is done with, as a rule: a column grown a cell at
       a time (the verdicts) holds up to twice the cells it uses, which a
       thousand sheets would keep until the save. */
    if (ref->kind == HANDLE_SHEET && book->open)
        for (Column &c : book->sheets[book->sheetIndex[ref->sheet]].columns) {
            c.value.shrink_to_fit();
            c.kind.shrink_to_fit();
            c.style.shrink_to_fit();
        }
    /* Most handles are let go of soon after they were made (a sheet looked
       up by name while naming another): the table stays as small as the
       handles held. */
    std::vector<HandleRef> &handles = book->handles;
    while (!handles.empty() && !handles.back().held)
        handles.pop_back();
    forgetIfDone(*book);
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

/* Whether book is open in a running application. */
static int openWorkbook(const Workbook *book)
{
    if (!book->open)
        return EXCEL_E_SERVER_GONE;
    return runningApplication(book->application);
}

int workbook_host::findWorkbook(int handle, Workbook **book)
{
    HandleRef *ref;
    int rc = findHandle(handle, HANDLE_WORKBOOK, &ref, book);
    return rc < 0 ? rc : openWorkbook(*book);
}

int workbook_host::findSheet(int handle, Sheet **sheet, Workbook **book)
{
    HandleRef *ref;
    int rc = findHandle(handle, HANDLE_SHEET, &ref, book);
    if (rc < 0 || (rc = openWorkbook(*book)) < 0)
        return rc;
    *sheet = &(*book)->sheets[(*book)->sheetIndex[ref->sheet]];
    return 0;
}

/* A closed workbook's sheets have no charts left, so the workbook is checked
   before the chart is looked up. */
int workbook_host::findChart(int handle, Chart **chart, Workbook **book)
{
    HandleRef *ref;
    int rc = findHandle(handle, HANDLE_CHART, &ref, book);
    if (rc < 0 || (rc = openWorkbook(*book)) < 0)
        return rc;
    *chart = &(*book)->sheets[(*book)->sheetIndex[ref->sheet]].charts[ref->chart];
    return 0;
}

int workbook_host::workbookOfHandle(int workbook, Workbook **book, char *err)
{
    int rc = enter();
    return typedResult(rc < 0 ? rc : findWorkbook(workbook, book), err);
}

int workbook_host::sheetOfHandle(int sheet, Workbook **book, Sheet **s, char *err)
{
    int rc = enter();
    return typedResult(rc < 0 ? rc : findSheet(sheet, s, book), err);
}

int workbook_host::chartOfHandle(int chart, Chart **c, char *err)
{
    Workbook *book;
    int rc = enter();
    return typedResult(rc < 0 ? rc : findChart(chart, c, &book), err);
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

int workbook_host::openWorkbookCount(int application, int *count, char *err)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return typedResult(rc, err);
    *count = app->workbooks;
    return 0;
}

int ExcelRpt_ApplicationQuit(int application)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return rc;
    /* Quitting closes every workbook the application holds; those whose
       handles are all let go of leave at once. */
    std::vector<Workbook *> closing;
    for (const std::unique_ptr<Workbook> &book : server.workbooks)
        if (book->open && book->application == application)
            closing.push_back(book.get());
    for (Workbook *book : closing) {
        closeWorkbook(*book);
        forgetIfDone(*book);
    }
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
std::string workbook_host::nameKey(const std::string &name)
{
    /* Most names are ASCII, whose folding is lower case: sheets are looked
       up by name for every run's sheet, and the table costs more. */
    if (std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80; })) {
        std::string key = name;
        for (char &c : key)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        return key;
    }
    return caseFolded(writtenText(name));
}

/* Names sheet `name`, keeping book's index of names up to date. */
void workbook_host::setSheetName(Workbook &book, Sheet &sheet, const std::string &name)
{
    book.sheetKeyed.erase(sheet.nameKey);
    sheet.name = name;
    sheet.nameKey = nameKey(name);
    book.sheetKeyed[sheet.nameKey] = sheet.id;
}

/* The sheet whose name equals name byte for byte: the one of its key, if
   that one's name is name. */
const Sheet *workbook_host::sheetNamed(const Workbook &book, const char *name)
{
    auto it = book.sheetKeyed.find(nameKey(name));
    if (it == book.sheetKeyed.end())
        return nullptr;
    const Sheet &sheet = sheetOf(book, it->second);
    return sheet.name == name ? &sheet : nullptr;
}

/* Whether a sheet of book other than `except` bears the name of key: the
   rule that new sheets' names and renames keep. */
bool workbook_host::nameTaken(const Workbook &book, const std::string &key, const Sheet *except)
{
    auto it = book.sheetKeyed.find(key);
    return it != book.sheetKeyed.end() && (!except || it->second != except->id);
}

/* Adds a sheet before index `before` (after the last for -1) and returns
   its id. The ids of the sheets after it keep, their indexes move up. */
static int insertSheet(Workbook &book, int before, const std::string &name)
{
    int id = (int)book.sheetIndex.size();
    Sheet sheet;
    sheet.id = id;
    setSheetName(book, sheet, name);
    size_t at = before < 0 || before >= (int)book.sheets.size() ? book.sheets.size() : (size_t)before;
    book.sheets.insert(book.sheets.begin() + (std::ptrdiff_t)at, std::move(sheet));
    book.sheetIndex.push_back(0);
    for (size_t i = at; i < book.sheets.size(); i++)
        book.sheetIndex[book.sheets[i].id] = (int)i;
    return id;
}

/* A new workbook, held by the host until it is closed and its handles let
   go of. Its serial, which its handles carry, is one that no workbook held
   shares in the bits a handle has room for. */
int ExcelRpt_WorkbookNew(int application, int *workbook)
{
    Application *app;
    int rc = enter();
    if (rc < 0 || (rc = findApplication(application, &app)) < 0)
        return rc;
    if (server.workbooks.size() >= 0xFF)
        return EXCEL_E_FAIL;
    int serial = server.workbooksMade + 1;
    while ((serial & 0xFF) == 0 || workbookOfSerial(serial & 0xFF))
        serial++;
    server.workbooksMade = serial;
    server.workbooks.push_back(std::make_unique<Workbook>());
    Workbook &book = *server.workbooks.back();
    book.open = true;
    book.application = application;
    book.serial = serial;
    book.created = time(nullptr);
    book.styles.push_back(Style());
    book.styleIndex[Style()] = 0;
    for (const char *name : {"Sheet1", "Sheet2", "Sheet3"})
        insertSheet(book, -1, name);
    app->workbooks++;
    return newHandle(book, HandleRef{HANDLE_WORKBOOK, true, 0, -1}, workbook);
}

void workbook_host::releaseSheetCells(Workbook &book, int sheet)
{
    if (sheet >= 0 && (size_t)sheet < book.sheets.size())
        std::vector<Column>().swap(book.sheets[(size_t)sheet].columns);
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
    releaseFreeMemory();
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

int workbook_host::addWorksheet(Workbook &book, int before)
{
    std::string name;
    do
        name = "Sheet" + std::to_string(book.nextSheetNumber++);
    while (nameTaken(book, nameKey(name), nullptr));
    return insertSheet(book, before, name);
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
    int id = addWorksheet(*book, index == -1 ? -1 : index - 1);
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
