/*
 * Writes a workbook of the host model as an .xlsx file (ECMA-376
 * SpreadsheetML), straight into the file that the atomic save opened: no
 * temporary file anywhere.
 *
 * Each sheet's parts (worksheet, its relationships, drawing and charts) are
 * rendered and compressed on their own, by as many worker threads as the
 * process has processors, while this thread writes the finished sheets in
 * sheet order; at most a few sheets are in flight, so memory stays near one
 * copy of the model, and a sheet's cells are freed as soon as its parts are
 * written (and no later chart reads them). What a part holds depends on the
 * model only, never on the threads: the file is the same byte for byte
 * whatever their number, and two saves of the same model differ only in the
 * creation time in docProps/core.xml.
 *
 * Elements follow the order of the schemas' sequences; the attributes and
 * defaults follow what libxlsxwriter, the writer this one replaced, wrote,
 * so that readers see the same workbook: the same fonts, fills and borders,
 * column widths in its units, chart anchors computed as it computed them.
 * What is new: texts are shared strings, every chart series carries the
 * cached values of its range, and links name their sheet whatever it holds.
 */
#include "platform/files/texts.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace workbook_host;

#define APPLICATION_NAME "Kovan G.168 Result Viewer"
#define DEFLATE_LEVEL 1                         /* libdeflate's: the fastest; see the README's benchmark notes */
#define THREADS_VARIABLE "KOVAN_WRITER_THREADS" /* overrides the number of worker threads */
/* Sheets rendered ahead of the writing, per worker: each waits as its
   compressed parts, about 40 KB for a run sheet, so that a writing thread
   that is late to run (it is one thread more than there are processors)
   does not stop the workers. 8 against 2 gave 1.9x instead of 1.8x from
   two threads in the bench. */
#define SHEETS_IN_FLIGHT_PER_THREAD 8
#define MAX_LINKS 65530 /* hyperlinks a sheet holds in the format */
#define MAX_COLUMNS 16384
#define ROW_PIXELS 20.0 /* a row of the default height, 15 points */
#define PIXELS_PER_POINT (96.0 / 72.0)
#define EMU_PER_PIXEL 9525.0
#define FIRST_NUMBER_FORMAT 164  /* the first id of a number format of the workbook's own */
#define AXIS_CATEGORY "50010001" /* axis ids, unique within a chart */
#define AXIS_VALUE "50010002"

static int fail(std::string *reason, const char *text)
{
    *reason = text;
    return -1;
}

/* ----------------------------------------------------------------------
 * Texts, numbers and references
 * ---------------------------------------------------------------------- */

/* A cell text (a shared string) as element content. XML 1.0 cannot hold
   the control characters, so they are written in the format's own escape,
   _xHHHH_, which spreadsheet programs turn back into the character; a
   carriage return goes the same way, since XML would turn it into a line
   feed. */
static void appendCellText(std::string &out, const std::string &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : utf8) {
        unsigned char c = (unsigned char)ch;
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c < 0x20 && c != '\t' && c != '\n') {
            out += "_x00";
            out += hex[c >> 4];
            out += hex[c & 15];
            out += '_';
        } else
            out += ch;
    }
}

/* A text as element content or, with `attribute`, inside double quotes:
   titles, document properties and formulas have no escape of their own
   for the control characters, so they are left out. */
static void appendXml(std::string &out, const std::string &utf8, bool attribute = false)
{
    appendXmlText(&out, utf8, attribute ? XML_ATTRIBUTE : 0);
}

/* The shortest decimal form that reads back as the same double. */
static void appendNumber(std::string &out, double value)
{
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

static void appendInteger(std::string &out, long long value)
{
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

/* The letters of a 0-based column: A ... Z, AA ... XFD. */
static void appendColumn(std::string &out, int column)
{
    char letters[4];
    int n = 0;
    for (column++; column > 0; column = (column - 1) / 26)
        letters[n++] = (char)('A' + (column - 1) % 26);
    while (n > 0)
        out += letters[--n];
}

/* Copies a literal without measuring it at run time; returns the end. */
template <size_t N>
static char *putLiteral(char *at, const char (&text)[N])
{
    memcpy(at, text, N - 1);
    return at + N - 1;
}

/* The shortest form of value at `at` (room for 32 characters); returns the
   end. The cell and cache loops build each element in a stack buffer with
   these and append it once, which keeps std::string's per-call checks out
   of the millions of numbers a workbook holds. */
static char *putNumber(char *at, double value)
{
    return std::to_chars(at, at + 32, value).ptr;
}

static char *putInteger(char *at, unsigned long long value)
{
    return std::to_chars(at, at + 24, value).ptr;
}

/* A cell's A1 name, absolute ($A$1) on request. */
static void appendCell(std::string &out, int row, int column, bool absolute = false)
{
    if (absolute)
        out += '$';
    appendColumn(out, column);
    if (absolute)
        out += '$';
    appendInteger(out, row + 1);
}

/* The sheet part of a link's target: the name always in apostrophes, with
   every apostrophe in it doubled, then "!", as in 'It''s 2Aa'!. Quoting
   every name spares telling apart those that need it, and a link is read
   by programs that are stricter about them than about formulas. */
static std::string linkTarget(const std::string &utf8)
{
    std::string out = "'";
    for (char c : utf8) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'!";
}

static bool asciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

static bool asciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Whether a sheet name can stand in a reference without quotes: ASCII
   letters, digits, underscores and points only (whatever the locale), not
   beginning with a digit and not reading as a cell (A1, XFD100), an R1C1
   reference (R, C, R2C3) or a truth value. */
static bool plainSheetName(const std::string &name)
{
    if (name.empty() || asciiDigit(name[0]))
        return false;
    for (char c : name)
        if (!(asciiLetter(c) || asciiDigit(c) || c == '_' || c == '.'))
            return false;
    size_t letters = 0;
    while (letters < name.size() && asciiLetter(name[letters]))
        letters++;
    bool digitsAfter = letters < name.size() && std::all_of(name.begin() + letters, name.end(), asciiDigit);
    if (letters > 0 && letters <= 3 && digitsAfter)
        return false; /* a cell name */
    std::string upper;
    for (char c : name)
        upper += c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    if (upper == "TRUE" || upper == "FALSE")
        return false;
    if (upper[0] == 'R' || upper[0] == 'C') { /* R, C, R1C1, R2, C3 */
        size_t i = 1;
        while (i < upper.size() && (asciiDigit(upper[i]) || upper[i] == 'R' || upper[i] == 'C'))
            i++;
        if (i == upper.size())
            return false;
    }
    return true;
}

/* The sheet part of a reference to a sheet of this name (its written form):
   the name as it is when it needs no quotes, otherwise in apostrophes with
   every apostrophe in it doubled, as in 'It''s 2Aa'. */
static std::string sheetReference(const std::string &utf8)
{
    if (plainSheetName(utf8))
        return utf8;
    std::string quoted = linkTarget(utf8);
    return quoted.substr(0, quoted.size() - 1);
}

/* An ARGB colour of the format from 0xRRGGBB. */
static void appendColour(std::string &out, int rgb)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "FF";
    for (int shift = 20; shift >= 0; shift -= 4)
        out += hex[(rgb >> shift) & 15];
}

/* A column width as the format stores it: the characters the user asked
   for, widened by the column's padding and rounded to whole pixels of the
   default font, in 1/256 characters. */
static double storedWidth(double characters)
{
    double pixels = characters < 1 ? (int)(characters * (DIGIT_PIXELS + COLUMN_PADDING) + 0.5)
                                   : (int)(characters * DIGIT_PIXELS + 0.5) + COLUMN_PADDING;
    return (int)(pixels / DIGIT_PIXELS * 256) / 256.0;
}

static const char XML_HEADER[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
static const char NS_MAIN[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
static const char NS_REL[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
static const char NS_PKG_REL[] = "http://schemas.openxmlformats.org/package/2006/relationships";
static const char REL_TYPE[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

/* ----------------------------------------------------------------------
 * The plan: what every part needs to know of the others, made before the
 * sheets are rendered and only read while they are
 * ---------------------------------------------------------------------- */

namespace {
struct Plan {
    const Workbook *book;
    std::vector<int> sheets;      /* sheet ids in tab order */
    std::vector<int> drawing;     /* per sheet: its drawing's number, 0 for none */
    std::vector<int> firstChart;  /* per sheet: the number of its first chart */
    std::vector<int> lastReader;  /* per sheet: the last sheet whose charts read its cells */
    std::vector<uint32_t> fontOf; /* per style: its font, fill and border in styles.xml */
    std::vector<uint32_t> fillOf;
    std::vector<uint32_t> borderOf;
    std::vector<int> fonts;                  /* font colours from font 2 on */
    std::vector<int> fills;                  /* fill colours from fill 2 on */
    std::vector<std::array<int, 8>> borders; /* from border 1 on: type and colour per edge */
    int active = 0;                          /* index of the sheet shown on opening */
    int parts = 0;                           /* parts of the container */
};
} // namespace

/* The format's border lines; a style's border holds its index here. */
static const char *const BORDER_NAMES[] = {
    "",       "hair",   "thick",   "medium",        "thin",       "dashed",           "mediumDashed",
    "dotted", "double", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

/* The index in BORDER_NAMES of a border line, from the automation's line
   style and weight; 0 for none. The format has no thick slant dash-dot:
   slantDashDot is its heaviest. */
static int borderLine(int lineStyle, int weight)
{
    switch (lineStyle) {
    case 1: /* continuous */
        return weight == 1 ? 1 : weight == 4 ? 2 : weight == -4138 ? 3 : 4;
    case -4115:
        return weight == 2 ? 5 : 6;
    case -4118:
        return 7;
    case -4119:
        return 8;
    case 4:
        return weight == 2 ? 9 : 10;
    case 5:
        return weight == 2 ? 11 : 12;
    case 13:
        return 13;
    default:
        return 0;
    }
}

/* The border lines and colours of a style, edge by edge (bottom, left,
   right, top): the line (0 none) and its colour (-1 automatic). */
static std::array<int, 8> borderOfStyle(const Style &style)
{
    std::array<int, 8> b{};
    for (int e = 0; e < 4; e++) {
        b[2 * e] = borderLine(style.edge[e], style.edgeWeight[e]);
        b[2 * e + 1] = b[2 * e] ? style.edgeColour[e] : -1;
    }
    return b;
}

/* Numbers fonts, fills and borders once each, in the order of the styles
   that first use them. */
static void planStyles(Plan *plan)
{
    std::map<int, uint32_t> fontIndex, fillIndex;
    std::map<std::array<int, 8>, uint32_t> borderIndex;
    for (const Style &style : plan->book->styles) {
        uint32_t font = 0, fill = 0, border = 0;
        if (style.font >= 0) {
            auto it = fontIndex.emplace(style.font, (uint32_t)(2 + plan->fonts.size())).first;
            if (it->second == 2 + plan->fonts.size())
                plan->fonts.push_back(style.font);
            font = it->second;
        }
        if (style.fill >= 0) {
            auto it = fillIndex.emplace(style.fill, (uint32_t)(2 + plan->fills.size())).first;
            if (it->second == 2 + plan->fills.size())
                plan->fills.push_back(style.fill);
            fill = it->second;
        }
        std::array<int, 8> b = borderOfStyle(style);
        if (b[0] || b[2] || b[4] || b[6]) {
            auto it = borderIndex.emplace(b, (uint32_t)(1 + plan->borders.size())).first;
            if (it->second == 1 + plan->borders.size())
                plan->borders.push_back(b);
            border = it->second;
        }
        plan->fontOf.push_back(font);
        plan->fillOf.push_back(fill);
        plan->borderOf.push_back(border);
    }
}

/* Numbers drawings and charts in sheet order, and finds for every sheet the
   last sheet whose charts read its cells, before which they stay. */
static void planSheets(Plan *plan)
{
    const Workbook &book = *plan->book;
    plan->sheets = book.sheets;
    size_t n = plan->sheets.size();
    plan->drawing.assign(n, 0);
    plan->firstChart.assign(n, 0);
    plan->lastReader.resize(n);
    int drawings = 0, charts = 0;
    std::map<int, size_t> indexOf;
    for (size_t i = 0; i < n; i++) {
        indexOf[plan->sheets[i]] = i;
        plan->lastReader[i] = (int)i;
        if (plan->sheets[i] == book.activeSheet)
            plan->active = (int)i;
    }
    plan->parts = 8 + (book.texts.empty() ? 0 : 1); /* the workbook's parts below */
    for (size_t i = 0; i < n; i++) {
        plan->firstChart[i] = charts + 1;
        int configured = 0;
        for (const Chart &c : host.sheets.at(plan->sheets[i]).charts) {
            if (!c.configured)
                continue;
            configured++;
            auto it = indexOf.find(c.dataSheet);
            if (it != indexOf.end())
                plan->lastReader[it->second] = std::max(plan->lastReader[it->second], (int)i);
        }
        charts += configured;
        if (configured > 0)
            plan->drawing[i] = ++drawings;
        plan->parts += 1 + (configured > 0 ? 3 + configured : 0);
    }
}

/* ----------------------------------------------------------------------
 * The workbook's own parts: content types, relationships, properties,
 * workbook, styles, theme, shared strings
 * ---------------------------------------------------------------------- */

static void appendOverride(std::string &x, const std::string &part, const char *type)
{
    x += "<Override PartName=\"/";
    x += part;
    x += "\" ContentType=\"application/vnd.openxmlformats-";
    x += type;
    x += "\"/>";
}

static std::string contentTypes(const Plan &plan)
{
    std::string x = XML_HEADER;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    appendOverride(x, "docProps/app.xml", "officedocument.extended-properties+xml");
    appendOverride(x, "docProps/core.xml", "package.core-properties+xml");
    appendOverride(x, "xl/styles.xml", "officedocument.spreadsheetml.styles+xml");
    appendOverride(x, "xl/theme/theme1.xml", "officedocument.theme+xml");
    appendOverride(x, "xl/workbook.xml", "officedocument.spreadsheetml.sheet.main+xml");
    if (!plan.book->texts.empty())
        appendOverride(x, "xl/sharedStrings.xml", "officedocument.spreadsheetml.sharedStrings+xml");
    int charts = 0;
    for (size_t i = 0; i < plan.sheets.size(); i++) {
        appendOverride(x, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       "officedocument.spreadsheetml.worksheet+xml");
        if (plan.drawing[i])
            appendOverride(x, "xl/drawings/drawing" + std::to_string(plan.drawing[i]) + ".xml",
                           "officedocument.drawing+xml");
        for (const Chart &c : host.sheets.at(plan.sheets[i]).charts)
            if (c.configured)
                appendOverride(x, "xl/charts/chart" + std::to_string(++charts) + ".xml",
                               "officedocument.drawingml.chart+xml");
    }
    return x + "</Types>";
}

static void appendRelationship(std::string &x, int id, const char *type, const std::string &target)
{
    x += "<Relationship Id=\"rId";
    appendInteger(x, id);
    x += "\" Type=\"";
    x += type;
    x += "\" Target=\"";
    x += target;
    x += "\"/>";
}

static std::string relationships(const std::vector<std::tuple<const char *, std::string>> &targets)
{
    std::string x = XML_HEADER;
    x += "<Relationships xmlns=\"";
    x += NS_PKG_REL;
    x += "\">";
    int id = 0;
    for (const auto &[type, target] : targets)
        appendRelationship(x, ++id, type, target);
    return x + "</Relationships>";
}

static std::string packageRelationships(void)
{
    std::string doc = std::string(REL_TYPE) + "officeDocument";
    std::string app = std::string(REL_TYPE) + "extended-properties";
    return relationships({{doc.c_str(), "xl/workbook.xml"},
                          {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                           "docProps/core.xml"},
                          {app.c_str(), "docProps/app.xml"}});
}

/* The program's version as the format's AppVersion reads it, major.minor
   with four digits of minor: 1.0 is "1.0000". */
static std::string appVersion(void)
{
    const char *version = KOVAN_VERSION;
    const char *dot = strchr(version, '.');
    if (!dot)
        return std::string(version) + ".0000";
    std::string minor = dot + 1;
    minor = minor.substr(0, minor.find('.'));
    while (minor.size() < 4)
        minor = "0" + minor;
    return std::string(version, dot) + "." + minor;
}

static std::string appProperties(const Plan &plan)
{
    std::string x = XML_HEADER;
    x += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>" APPLICATION_NAME "</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
         "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
         "</vt:variant><vt:variant><vt:i4>";
    appendInteger(x, (long long)plan.sheets.size());
    x += "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"";
    appendInteger(x, (long long)plan.sheets.size());
    x += "\" baseType=\"lpstr\">";
    for (int id : plan.sheets) {
        x += "<vt:lpstr>";
        appendXml(x, writtenText(host.sheets.at(id).name));
        x += "</vt:lpstr>";
    }
    x += "</vt:vector></TitlesOfParts><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
         "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>";
    x += appVersion();
    return x + "</AppVersion></Properties>";
}

static std::string coreProperties(const Workbook &book)
{
    std::string x = XML_HEADER;
    x +=
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    const std::tuple<const char *, const std::string *> texts[] = {{"dc:title", &book.title},
                                                                   {"dc:subject", &book.subject},
                                                                   {"dc:creator", &book.author},
                                                                   {"cp:lastModifiedBy", &book.author}};
    for (const auto &[tag, text] : texts) {
        if (text->empty())
            continue;
        x += std::string("<") + tag + ">";
        appendXml(x, writtenText(*text));
        x += std::string("</") + tag + ">";
    }
    char when[32] = "1970-01-01T00:00:00Z";
    struct tm utc;
    if (gmtime_r(&book.created, &utc))
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    for (const char *tag : {"dcterms:created", "dcterms:modified"}) {
        x += std::string("<") + tag + " xsi:type=\"dcterms:W3CDTF\">" + when + "</" + tag + ">";
    }
    return x + "</cp:coreProperties>";
}

/* A name that stands for the autofilter range of a sheet, as the format
   expects one beside every autofilter. */
static void appendFilterName(std::string &x, int index, const Sheet &sheet)
{
    const CellRange &r = sheet.autoFilter;
    x += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"";
    appendInteger(x, index);
    x += "\" hidden=\"1\">";
    std::string ref = sheetReference(writtenText(sheet.name)) + "!";
    appendCell(ref, r.firstRow, r.firstColumn, true);
    ref += ':';
    appendCell(ref, r.lastRow, r.lastColumn, true);
    appendXml(x, ref);
    x += "</definedName>";
}

/* The name that makes rows print atop every page of a sheet. */
static void appendPrintTitlesName(std::string &x, int index, const Sheet &sheet)
{
    x += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"";
    appendInteger(x, index);
    x += "\">";
    std::string ref = sheetReference(writtenText(sheet.name)) + "!$";
    appendInteger(ref, sheet.page.titleFirstRow + 1);
    ref += ":$";
    appendInteger(ref, sheet.page.titleLastRow + 1);
    appendXml(x, ref);
    x += "</definedName>";
}

/* The name that limits what of a sheet prints to its print area. */
static void appendPrintAreaName(std::string &x, int index, const Sheet &sheet)
{
    const CellRange &r = sheet.page.printArea;
    x += "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"";
    appendInteger(x, index);
    x += "\">";
    std::string ref = sheetReference(writtenText(sheet.name)) + "!";
    appendCell(ref, r.firstRow, r.firstColumn, true);
    ref += ':';
    appendCell(ref, r.lastRow, r.lastColumn, true);
    appendXml(x, ref);
    x += "</definedName>";
}

/* How a sheet prints, in the schema's order after the margins: the page,
   the header and footer, the manual row breaks. Nothing for a sheet that
   leaves all to the reader. */
static void appendPageSetup(std::string &x, const PageSetup &page)
{
    if (page.orientation || page.paperSize || page.fitPagesWide) {
        x += "<pageSetup";
        if (page.paperSize) {
            x += " paperSize=\"";
            appendInteger(x, page.paperSize);
            x += "\"";
        }
        if (page.fitPagesWide) {
            /* fitToHeight 0: as many pages tall as the sheet needs. */
            x += " fitToWidth=\"";
            appendInteger(x, page.fitPagesWide);
            x += "\" fitToHeight=\"0\"";
        }
        if (page.orientation)
            x += page.orientation == ExRConst_Landscape ? " orientation=\"landscape\""
                                                        : " orientation=\"portrait\"";
        x += "/>";
    }
    if (!page.header.empty() || !page.footer.empty()) {
        x += "<headerFooter>";
        if (!page.header.empty()) {
            x += "<oddHeader>";
            appendXml(x, writtenText(page.header));
            x += "</oddHeader>";
        }
        if (!page.footer.empty()) {
            x += "<oddFooter>";
            appendXml(x, writtenText(page.footer));
            x += "</oddFooter>";
        }
        x += "</headerFooter>";
    }
    if (!page.rowBreaks.empty()) {
        x += "<rowBreaks count=\"";
        appendInteger(x, (long long)page.rowBreaks.size());
        x += "\" manualBreakCount=\"";
        appendInteger(x, (long long)page.rowBreaks.size());
        x += "\">";
        /* A break's id is the count of rows above it. */
        for (int row : page.rowBreaks) {
            x += "<brk id=\"";
            appendInteger(x, row);
            x += "\" max=\"16383\" man=\"1\"/>";
        }
        x += "</rowBreaks>";
    }
}

static std::string workbookPart(const Plan &plan)
{
    std::string x = XML_HEADER;
    x += "<workbook xmlns=\"";
    x += NS_MAIN;
    x += "\" xmlns:r=\"";
    x += NS_REL;
    x += "\"><workbookPr/><bookViews><workbookView";
    if (plan.active > 0) {
        x += " activeTab=\"";
        appendInteger(x, plan.active);
        x += "\"";
    }
    x += "/></bookViews><sheets>";
    for (size_t i = 0; i < plan.sheets.size(); i++) {
        x += "<sheet name=\"";
        appendXml(x, writtenText(host.sheets.at(plan.sheets[i]).name), true);
        x += "\" sheetId=\"";
        appendInteger(x, (long long)i + 1);
        x += "\" r:id=\"rId";
        appendInteger(x, (long long)i + 1);
        x += "\"/>";
    }
    x += "</sheets>";
    std::string names;
    for (size_t i = 0; i < plan.sheets.size(); i++) {
        const Sheet &sheet = host.sheets.at(plan.sheets[i]);
        if (sheet.hasAutoFilter)
            appendFilterName(names, (int)i, sheet);
        if (sheet.page.printArea.firstRow >= 0)
            appendPrintAreaName(names, (int)i, sheet);
        if (sheet.page.titleFirstRow >= 0)
            appendPrintTitlesName(names, (int)i, sheet);
    }
    if (!names.empty())
        x += "<definedNames>" + names + "</definedNames>";
    /* Formulas are written without results: the reader computes them. */
    return x + "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

static std::string workbookRelationships(const Plan &plan)
{
    std::string worksheet = std::string(REL_TYPE) + "worksheet";
    std::string theme = std::string(REL_TYPE) + "theme";
    std::string styles = std::string(REL_TYPE) + "styles";
    std::string strings = std::string(REL_TYPE) + "sharedStrings";
    std::vector<std::tuple<const char *, std::string>> targets;
    for (size_t i = 0; i < plan.sheets.size(); i++)
        targets.emplace_back(worksheet.c_str(), "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    targets.emplace_back(theme.c_str(), "theme/theme1.xml");
    targets.emplace_back(styles.c_str(), "styles.xml");
    if (!plan.book->texts.empty())
        targets.emplace_back(strings.c_str(), "sharedStrings.xml");
    return relationships(targets);
}

static void appendFont(std::string &x, const char *colour, bool hyperlink = false)
{
    x += hyperlink ? "<font><u/><sz val=\"11\"/>" : "<font><sz val=\"11\"/>";
    x += colour;
    x += hyperlink ? "<name val=\"Calibri\"/><family val=\"2\"/></font>"
                   : "<name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font>";
}

/* The cell formats: one per style of the model, in its order, so that a
   cell's style index is its format's; then the format of a link cell
   without a style of its own (underlined, in the theme's link colour). */
static std::string stylesPart(const Plan &plan)
{
    const Workbook &book = *plan.book;
    std::string x = XML_HEADER;
    x += "<styleSheet xmlns=\"";
    x += NS_MAIN;
    x += "\">";
    /* Number formats of our own take the ids from FIRST_NUMBER_FORMAT on,
       above the format's built-in ones, even where a built-in one has the
       same code: readers show both alike. */
    if (!book.numberFormats.empty()) {
        x += "<numFmts count=\"";
        appendInteger(x, (long long)book.numberFormats.size());
        x += "\">";
        for (size_t i = 0; i < book.numberFormats.size(); i++) {
            x += "<numFmt numFmtId=\"";
            appendInteger(x, FIRST_NUMBER_FORMAT + (long long)i);
            x += "\" formatCode=\"";
            appendXml(x, writtenText(book.numberFormats[i]), true);
            x += "\"/>";
        }
        x += "</numFmts>";
    }
    x += "<fonts count=\"";
    appendInteger(x, 2 + (long long)plan.fonts.size());
    x += "\">";
    appendFont(x, "<color theme=\"1\"/>");
    appendFont(x, "<color theme=\"10\"/>", true);
    for (int rgb : plan.fonts) {
        std::string colour = "<color rgb=\"";
        appendColour(colour, rgb);
        appendFont(x, (colour + "\"/>").c_str());
    }
    x += "</fonts><fills count=\"";
    appendInteger(x, 2 + (long long)plan.fills.size());
    x += "\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    for (int rgb : plan.fills) {
        x += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"";
        appendColour(x, rgb);
        x += "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
    x += "</fills><borders count=\"";
    appendInteger(x, 1 + (long long)plan.borders.size());
    x += "\"><border><left/><right/><top/><bottom/><diagonal/></border>";
    static const int written[4] = {1, 2, 3, 0}; /* left, right, top, bottom from the model's bottom, left, ... */
    static const char *const tags[4] = {"left", "right", "top", "bottom"};
    for (const auto &b : plan.borders) {
        x += "<border>";
        for (int k = 0; k < 4; k++) {
            int e = written[k];
            x += std::string("<") + tags[k];
            if (b[2 * e]) {
                x += std::string(" style=\"") + BORDER_NAMES[b[2 * e]] + "\">";
                if (b[2 * e + 1] >= 0) {
                    x += "<color rgb=\"";
                    appendColour(x, b[2 * e + 1]);
                    x += "\"/>";
                } else {
                    x += "<color auto=\"1\"/>";
                }
                x += std::string("</") + tags[k] + ">";
            } else {
                x += "/>";
            }
        }
        x += "<diagonal/></border>";
    }
    x += "</borders><cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" "
         "applyBorder=\"0\" applyAlignment=\"0\" applyProtection=\"0\"><alignment vertical=\"top\"/>"
         "<protection locked=\"0\"/></xf></cellStyleXfs><cellXfs count=\"";
    appendInteger(x, (long long)book.styles.size() + 1);
    x += "\">";
    for (size_t i = 0; i < book.styles.size(); i++) {
        const Style &style = book.styles[i];
        x += "<xf numFmtId=\"";
        appendInteger(x, style.numberFormat >= 0 ? FIRST_NUMBER_FORMAT + style.numberFormat : 0);
        x += "\" fontId=\"";
        appendInteger(x, plan.fontOf[i]);
        x += "\" fillId=\"";
        appendInteger(x, plan.fillOf[i]);
        x += "\" borderId=\"";
        appendInteger(x, plan.borderOf[i]);
        x += "\" xfId=\"0\"";
        if (style.numberFormat >= 0)
            x += " applyNumberFormat=\"1\"";
        if (plan.fontOf[i])
            x += " applyFont=\"1\"";
        if (plan.fillOf[i])
            x += " applyFill=\"1\"";
        if (plan.borderOf[i])
            x += " applyBorder=\"1\"";
        const char *align = style.align == ExRConst_HAlignLeft    ? "left"
                            : style.align == ExRConst_HAlignRight ? "right"
                                                                  : nullptr;
        if (align || style.wrap) {
            x += " applyAlignment=\"1\"><alignment";
            if (align)
                x += std::string(" horizontal=\"") + align + "\"";
            if (style.wrap)
                x += " wrapText=\"1\"";
            x += "/></xf>";
        } else {
            x += "/>";
        }
    }
    x +=
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyAlignment=\"1\" "
        "applyProtection=\"1\"/></cellXfs><cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" "
        "builtinId=\"8\"/><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/>"
        "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
        "</styleSheet>";
    return x;
}

/* The texts of the workbook, all of them, so that a text's index in the
   model is its index here. */
static std::string sharedStrings(const Workbook &book)
{
    std::string x = XML_HEADER;
    x += "<sst xmlns=\"";
    x += NS_MAIN;
    x += "\" uniqueCount=\"";
    appendInteger(x, (long long)book.texts.size());
    x += "\">";
    for (const std::string &text : book.texts) {
        std::string utf8 = writtenText(text);
        bool blankAtEnd = !utf8.empty() && (strchr(" \t\n\r", utf8.front()) || strchr(" \t\n\r", utf8.back()));
        x += blankAtEnd ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        appendCellText(x, utf8);
        x += "</t></si>";
    }
    return x + "</sst>";
}

/* The Office theme that the fonts' theme colours refer to. */
static const char THEME[] =
#include "platform/workbook/xlsx_theme.inc"
    ;

/* ----------------------------------------------------------------------
 * A worksheet
 * ---------------------------------------------------------------------- */

/* Whether the cell at row of column c is written: it has content, or a
   style (an empty text is no content). */
static bool cellWritten(const Workbook &book, const Column &c, size_t row)
{
    if (row >= c.kind.size())
        return false;
    if (c.style[row] != 0)
        return true;
    switch (c.kind[row]) {
    case CELL_EMPTY:
        return false;
    case CELL_TEXT:
        return !book.texts[(size_t)c.value[row]].empty();
    default:
        return true;
    }
}

static void appendSheetView(std::string &x, const Sheet &sheet, bool active)
{
    x += active ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\""
                : "<sheetViews><sheetView "
                  "workbookViewId=\"0\"";
    if (sheet.frozenRows <= 0 && sheet.frozenColumns <= 0) {
        x += "/></sheetViews>";
        return;
    }
    int rows = std::max(sheet.frozenRows, 0), columns = std::max(sheet.frozenColumns, 0);
    const char *pane = rows && columns ? "bottomRight" : rows ? "bottomLeft" : "topRight";
    x += "><pane";
    if (columns) {
        x += " xSplit=\"";
        appendInteger(x, columns);
        x += "\"";
    }
    if (rows) {
        x += " ySplit=\"";
        appendInteger(x, rows);
        x += "\"";
    }
    x += " topLeftCell=\"";
    appendCell(x, rows, columns);
    x += std::string("\" activePane=\"") + pane + "\" state=\"frozen\"/><selection pane=\"" + pane +
         "\"/></sheetView></sheetViews>";
}

/* The worksheet part of sheet n. */
static void renderWorksheet(const Plan &plan, size_t n, std::string &x)
{
    const Workbook &book = *plan.book;
    const Sheet &sheet = host.sheets.at(plan.sheets[n]);
    size_t rows = 0;
    int firstRow = -1, lastRow = -1, firstColumn = -1, lastColumn = -1;
    size_t cells = 0;
    for (size_t col = 0; col < sheet.columns.size(); col++) {
        const Column &c = sheet.columns[col];
        rows = std::max(rows, c.kind.size());
        for (size_t row = 0; row < c.kind.size(); row++)
            if (cellWritten(book, c, row)) {
                cells++;
                if (firstColumn < 0)
                    firstColumn = (int)col;
                lastColumn = (int)col;
                if (firstRow < 0 || (int)row < firstRow)
                    firstRow = (int)row;
                lastRow = std::max(lastRow, (int)row);
            }
    }
    x.reserve(1024 + cells * 40);
    x += XML_HEADER;
    x += "<worksheet xmlns=\"";
    x += NS_MAIN;
    x += "\" xmlns:r=\"";
    x += NS_REL;
    x += "\">";
    if (sheet.tabColour >= 0 || sheet.page.fitPagesWide > 0) {
        x += "<sheetPr>";
        if (sheet.tabColour >= 0) {
            x += "<tabColor rgb=\"";
            appendColour(x, sheet.tabColour);
            x += "\"/>";
        }
        if (sheet.page.fitPagesWide > 0)
            x += "<pageSetUpPr fitToPage=\"1\"/>";
        x += "</sheetPr>";
    }
    x += "<dimension ref=\"";
    if (firstRow < 0) {
        x += "A1";
    } else {
        appendCell(x, firstRow, firstColumn);
        if (firstRow != lastRow || firstColumn != lastColumn) {
            x += ':';
            appendCell(x, lastRow, lastColumn);
        }
    }
    x += "\"/>";
    appendSheetView(x, sheet, (int)n == plan.active);
    x += "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (!sheet.widths.empty()) {
        x += "<cols>";
        for (const auto &[column, width] : sheet.widths) {
            x += "<col min=\"";
            appendInteger(x, column + 1);
            x += "\" max=\"";
            appendInteger(x, column + 1);
            x += "\" width=\"";
            appendNumber(x, storedWidth(width));
            x += "\" customWidth=\"1\"/>";
        }
        x += "</cols>";
    }
    x += "<sheetData>";
    std::vector<std::pair<std::string, size_t>> links; /* cell and link */
    /* Every column's letters once; each row's number once per row. */
    std::vector<std::array<char, 4>> letters(sheet.columns.size());
    for (size_t col = 0; col < sheet.columns.size(); col++) {
        std::string name;
        appendColumn(name, (int)col);
        letters[col] = {};
        memcpy(letters[col].data(), name.data(), name.size());
    }
    for (size_t row = 0; row < rows; row++) {
        bool open = false;
        char number[24];
        size_t numberLength = (size_t)(putInteger(number, row + 1) - number);
        for (size_t col = 0; col < sheet.columns.size(); col++) {
            const Column &c = sheet.columns[col];
            if (!cellWritten(book, c, row))
                continue;
            /* Room for the row's opening, the longest name and style, and
               the longest content but a formula's, which goes on after. */
            char cell[192], *at = cell;
            if (!open) {
                at = putLiteral(at, "<row r=\"");
                memcpy(at, number, numberLength);
                at += numberLength;
                auto height = sheet.heights.find((int)row);
                if (height != sheet.heights.end()) {
                    at = putLiteral(at, "\" ht=\"");
                    at = putNumber(at, height->second);
                    at = putLiteral(at, "\" customHeight=\"1");
                }
                at = putLiteral(at, "\">");
                open = true;
            }
            at = putLiteral(at, "<c r=\"");
            char *reference = at;
            size_t letterCount = strnlen(letters[col].data(), 4);
            memcpy(at, letters[col].data(), letterCount);
            at += letterCount;
            memcpy(at, number, numberLength);
            at += numberLength;
            char *referenceEnd = at;
            unsigned style = c.style[row];
            uint8_t kind = c.kind[row];
            if (kind == CELL_LINK && style == 0)
                style = (unsigned)book.styles.size(); /* the link format */
            if (style) {
                at = putLiteral(at, "\" s=\"");
                at = putInteger(at, style);
            }
            double value = c.value[row];
            switch (kind) {
            case CELL_NUMBER:
                /* The file format has no infinities or NaN; a spreadsheet
                   shows such a result as the error #NUM!, written as that
                   text. */
                if (std::isfinite(value)) {
                    at = putLiteral(at, "\"><v>");
                    at = putNumber(at, value);
                    at = putLiteral(at, "</v></c>");
                } else {
                    at = putLiteral(at, "\" t=\"inlineStr\"><is><t>#NUM!</t></is></c>");
                }
                break;
            case CELL_TEXT:
                if (book.texts[(size_t)value].empty()) {
                    at = putLiteral(at, "\"/>");
                    break;
                }
                at = putLiteral(at, "\" t=\"s\"><v>");
                at = putInteger(at, (unsigned long long)value);
                at = putLiteral(at, "</v></c>");
                break;
            case CELL_FORMULA:
                /* The cached result is what readers that do not calculate
                   show; calculating ones replace it. */
                if (sheet.formulaResults[(size_t)value] == FORMULA_RESULT_PATH && !book.savedPath.empty()) {
                    at = putLiteral(at, "\" t=\"str\"><f>");
                    x.append(cell, at);
                    at = cell;
                    appendXml(x, writtenText(sheet.formulas[(size_t)value]));
                    x += "</f><v>";
                    appendXml(x, writtenText(book.savedPath));
                    x += "</v></c>";
                    break;
                }
                at = putLiteral(at, "\"><f>");
                x.append(cell, at);
                at = cell;
                appendXml(x, writtenText(sheet.formulas[(size_t)value]));
                at = putLiteral(at, "</f><v>0</v></c>");
                break;
            case CELL_LINK:
                at = putLiteral(at, "\" t=\"s\"><v>");
                at = putInteger(at, (unsigned long long)sheet.links[(size_t)value].text);
                at = putLiteral(at, "</v></c>");
                /* Beyond the format's limit a cell keeps its text without
                   the link rather than failing the save. */
                if (links.size() < MAX_LINKS)
                    links.emplace_back(std::string(reference, referenceEnd), (size_t)value);
                break;
            default:
                at = putLiteral(at, "\"/>");
            }
            x.append(cell, at);
        }
        if (open)
            x += "</row>";
    }
    x += "</sheetData>";
    if (sheet.hasAutoFilter) {
        const CellRange &r = sheet.autoFilter;
        x += "<autoFilter ref=\"";
        appendCell(x, r.firstRow, r.firstColumn);
        x += ':';
        appendCell(x, r.lastRow, r.lastColumn);
        x += "\"/>";
    }
    if (!links.empty()) {
        x += "<hyperlinks>";
        for (const auto &[cell, index] : links) {
            const Link &link = sheet.links[index];
            x += "<hyperlink ref=\"" + cell + "\" location=\"";
            std::string location = linkTarget(writtenText(host.sheets.at(link.targetSheet).name));
            appendCell(location, link.targetRow, link.targetColumn);
            appendXml(x, location, true);
            x += "\" display=\"";
            appendXml(x, writtenText(book.texts[link.text]), true);
            x += "\"/>";
        }
        x += "</hyperlinks>";
    }
    /* Excel's normal margins, or its narrow ones at the sides (inches). */
    x += sheet.page.narrowMargins ? "<pageMargins left=\"0.25\" right=\"0.25\""
                                  : "<pageMargins left=\"0.7\" right=\"0.7\"";
    x += " top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";
    appendPageSetup(x, sheet.page);
    if (plan.drawing[n])
        x += "<drawing r:id=\"rId1\"/>";
    x += "</worksheet>";
}

/* ----------------------------------------------------------------------
 * Drawings and charts
 * ---------------------------------------------------------------------- */

/* One corner of a chart's anchor: the cell and the offset in it, in EMU. */
static void appendMarker(std::string &x, const char *tag, int column, double columnOffset, int row,
                         double rowOffset)
{
    x += std::string("<xdr:") + tag + "><xdr:col>";
    appendInteger(x, column);
    x += "</xdr:col><xdr:colOff>";
    appendInteger(x, (long long)(columnOffset * EMU_PER_PIXEL + 0.5));
    x += "</xdr:colOff><xdr:row>";
    appendInteger(x, row);
    x += "</xdr:row><xdr:rowOff>";
    appendInteger(x, (long long)(rowOffset * EMU_PER_PIXEL + 0.5));
    x += std::string("</xdr:rowOff></xdr:") + tag + ">";
}

/* The anchor of a chart placed at left, top (points from the sheet's top
   left corner) with its size: the cells its corners fall in and the offsets
   within them, in pixels of the default font as spreadsheet programs lay a
   sheet out. */
static void appendAnchor(std::string &x, const Sheet &sheet, const Chart &c)
{
    double x1 = (int)(c.left * PIXELS_PER_POINT + 0.5), y1 = (int)(c.top * PIXELS_PER_POINT + 0.5);
    double width = c.width * PIXELS_PER_POINT, height = c.height * PIXELS_PER_POINT;
    int column = 0, row = 0;
    while (column < MAX_COLUMNS - 1 && x1 >= columnPixels(sheet, column))
        x1 -= columnPixels(sheet, column++);
    while (y1 >= ROW_PIXELS) {
        y1 -= ROW_PIXELS;
        row++;
    }
    int endColumn = column, endRow = row;
    double x2 = width + x1, y2 = height + y1;
    while (endColumn < MAX_COLUMNS - 1 && x2 >= columnPixels(sheet, endColumn))
        x2 -= columnPixels(sheet, endColumn++);
    while (y2 >= ROW_PIXELS) {
        y2 -= ROW_PIXELS;
        endRow++;
    }
    x += "<xdr:twoCellAnchor>";
    appendMarker(x, "from", column, x1, row, y1);
    appendMarker(x, "to", endColumn, x2, endRow, y2);
}

static void renderDrawing(const Plan &plan, size_t n, std::string &x)
{
    const Sheet &sheet = host.sheets.at(plan.sheets[n]);
    x += XML_HEADER;
    x += "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";
    int k = 0;
    for (const Chart &c : sheet.charts) {
        if (!c.configured)
            continue;
        k++;
        appendAnchor(x, sheet, c);
        x += "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"";
        appendInteger(x, k + 1);
        x += "\" name=\"Chart ";
        appendInteger(x, k);
        x += "\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
             "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic>"
             "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
             "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"";
        x += NS_REL;
        x += "\" r:id=\"rId";
        appendInteger(x, k);
        x += "\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
    }
    x += "</xdr:wsDr>";
}

static void appendTitle(std::string &x, const std::string &text, bool rotated)
{
    x += "<c:title><c:tx><c:rich>";
    x += rotated ? "<a:bodyPr rot=\"-5400000\" vert=\"horz\"/>" : "<a:bodyPr/>";
    x += "<a:lstStyle/><a:p><a:pPr><a:defRPr/></a:pPr><a:r><a:rPr lang=\"en-US\"/><a:t>";
    appendXml(x, writtenText(text));
    x += "</a:t></a:r></a:p></c:rich></c:tx><c:layout/><c:overlay val=\"0\"/></c:title>";
}

/* A range of a chart: its reference and the values its cells hold now, as
   numbers, or as texts when one is a text and the range gives categories
   (values are numbers only). The cache lets a reader that does not compute
   (a file previewer) draw the chart; empty cells, formulas, texts among
   values and numbers the format cannot hold have no point. */
static void appendRange(std::string &x, const Sheet &data, bool categories, int firstRow, int firstColumn,
                        int lastRow, int lastColumn)
{
    static const std::vector<std::string> none;
    const std::vector<std::string> &texts = data.workbook >= 0 ? host.workbooks[data.workbook].texts : none;
    struct Point {
        uint8_t kind;
        double value;
    };
    std::vector<Point> points;
    if (firstRow <= lastRow && firstColumn <= lastColumn)
        points.reserve((size_t)(lastColumn - firstColumn + 1) * (size_t)(lastRow - firstRow + 1));
    bool anyText = false;
    for (int col = firstColumn; col <= lastColumn; col++)
        for (int row = firstRow; row <= lastRow; row++) {
            Point p = {CELL_EMPTY, 0};
            if (col < (int)data.columns.size() && row < (int)data.columns[col].kind.size()) {
                p.kind = data.columns[col].kind[row];
                p.value = data.columns[col].value[row];
            }
            /* A link shows its text. */
            if (p.kind == CELL_LINK) {
                p.kind = (size_t)p.value < data.links.size() ? CELL_TEXT : CELL_EMPTY;
                p.value = p.kind == CELL_TEXT ? data.links[(size_t)p.value].text : 0;
            }
            if (p.kind == CELL_TEXT && (size_t)p.value >= texts.size())
                p.kind = CELL_EMPTY;
            anyText |= categories && p.kind == CELL_TEXT;
            points.push_back(p);
        }
    const char *kind = anyText ? "str" : "num";
    std::string ref = sheetReference(writtenText(data.name)) + "!";
    appendCell(ref, firstRow, firstColumn, true);
    ref += ':';
    appendCell(ref, lastRow, lastColumn, true);
    x += std::string("<c:") + kind + "Ref><c:f>";
    appendXml(x, ref);
    x += std::string("</c:f><c:") + kind + "Cache>";
    if (!anyText)
        x += "<c:formatCode>General</c:formatCode>";
    x += "<c:ptCount val=\"";
    appendInteger(x, (long long)points.size());
    x += "\"/>";
    for (size_t i = 0; i < points.size(); i++) {
        const Point &p = points[i];
        bool number = p.kind == CELL_NUMBER && std::isfinite(p.value);
        if (!number && !(anyText && p.kind == CELL_TEXT))
            continue;
        char point[96], *at = point;
        at = putLiteral(at, "<c:pt idx=\"");
        at = putInteger(at, i);
        at = putLiteral(at, "\"><c:v>");
        if (number) {
            at = putNumber(at, p.value);
        } else {
            x.append(point, at);
            at = point;
            appendXml(x, writtenText(texts[(size_t)p.value]));
        }
        at = putLiteral(at, "</c:v></c:pt>");
        x.append(point, at);
    }
    x += std::string("</c:") + kind + "Cache></c:" + kind + "Ref>";
}

/* An axis' number format: its own, or the source cells' when none is set. */
static void appendAxisNumberFormat(std::string &x, const std::string &format)
{
    if (format.empty()) {
        x += "<c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>";
        return;
    }
    x += "<c:numFmt formatCode=\"";
    appendXml(x, writtenText(format), true);
    x += "\" sourceLinked=\"0\"/>";
}

/* The shape properties of a bar: its fill and outline, or nothing when the
   reader's are kept. */
static void appendShape(std::string &x, int fill, int line)
{
    if (fill < 0 && line < 0)
        return;
    auto solid = [&x](int rgb) {
        std::string colour;
        appendColour(colour, rgb);
        x += "<a:solidFill><a:srgbClr val=\"" + colour.substr(2) + "\"/></a:solidFill>";
    };
    x += "<c:spPr>";
    if (fill >= 0)
        solid(fill);
    if (line >= 0) {
        x += "<a:ln>";
        solid(line);
        x += "</a:ln>";
    }
    x += "</c:spPr>";
}

/* A series' own fill and outline, then its points' (dPt), as the model
   holds them. */
static void appendSeriesFills(std::string &x, const Chart &c, int series)
{
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point < 0)
            appendShape(x, f.fill, f.line);
    x += "<c:invertIfNegative val=\"0\"/>";
    std::vector<const SeriesFill *> points;
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point >= 0)
            points.push_back(&f);
    std::sort(points.begin(), points.end(),
              [](const SeriesFill *a, const SeriesFill *b) { return a->point < b->point; });
    for (const SeriesFill *f : points) {
        x += "<c:dPt><c:idx val=\"";
        appendInteger(x, f->point);
        x += "\"/><c:invertIfNegative val=\"0\"/><c:bubble3D val=\"0\"/>";
        appendShape(x, f->fill, f->line);
        x += "</c:dPt>";
    }
}

/* A line series' own colour, when it has one (its outline colour); the
   reader's otherwise. */
static void appendLineColour(std::string &x, const Chart &c, int series)
{
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point < 0 && f.line >= 0) {
            std::string colour;
            appendColour(colour, f.line);
            x += "<c:spPr><a:ln><a:solidFill><a:srgbClr val=\"" + colour.substr(2) +
                 "\"/></a:solidFill></a:ln></c:spPr>";
        }
}

/* A line or clustered column chart: one series per line (column or row) of
   the source after the category labels, the points after the series
   labels. */
static void renderChart(const Chart &c, std::string &x)
{
    bool bars = c.gallery == ExRConst_GalleryColumn;
    x += XML_HEADER;
    x += "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"";
    x += NS_REL;
    x += "\"><c:lang val=\"en-US\"/><c:roundedCorners val=\"0\"/><c:chart>";
    if (c.hasTitle)
        appendTitle(x, c.title, false);
    x += "<c:autoTitleDeleted val=\"0\"/>";
    x += bars ? "<c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>"
                "<c:varyColors val=\"0\"/>"
              : "<c:plotArea><c:layout/><c:lineChart><c:grouping val=\"standard\"/><c:varyColors val=\"0\"/>";
    const Sheet &data = host.sheets.at(c.dataSheet);
    const CellRange &r = c.source;
    bool byColumns = c.plotBy == ExRConst_Columns;
    int firstPoint = (byColumns ? r.firstRow : r.firstColumn) + c.seriesLabels;
    int lastPoint = byColumns ? r.lastRow : r.lastColumn;
    /* One line of points: the column `line` when plotted by columns, else the row. */
    auto appendLine = [&](std::string &out, bool categories, int line) {
        if (byColumns)
            appendRange(out, data, categories, firstPoint, line, lastPoint, line);
        else
            appendRange(out, data, categories, line, firstPoint, line, lastPoint);
    };
    std::string categories;
    for (size_t s = c.categoryLabels, k = 0; s < c.lines.size() && firstPoint <= lastPoint; s++, k++) {
        x += "<c:ser><c:idx val=\"";
        appendInteger(x, (long long)k);
        x += "\"/><c:order val=\"";
        appendInteger(x, (long long)k);
        x += "\"/>";
        if (bars) {
            appendSeriesFills(x, c, (int)k);
        } else {
            appendLineColour(x, c, (int)k);
            x += "<c:marker><c:symbol val=\"none\"/></c:marker>";
        }
        if (c.categoryLabels) {
            /* Every series names the same categories: their cache is
               rendered once per chart and copied. */
            if (categories.empty()) {
                categories = "<c:cat>";
                appendLine(categories, true, c.lines[0]);
                categories += "</c:cat>";
            }
            x += categories;
        }
        x += "<c:val>";
        appendLine(x, false, c.lines[s]);
        /* Straight lines from point to point: a limit's step stays a step. */
        x += bars ? "</c:val></c:ser>" : "</c:val><c:smooth val=\"0\"/></c:ser>";
    }
    x += bars ? "<c:gapWidth val=\"50\"/><c:axId val=\"" AXIS_CATEGORY "\"/><c:axId val=\"" AXIS_VALUE
                "\"/></c:barChart>"
              : "<c:marker val=\"1\"/><c:axId val=\"" AXIS_CATEGORY "\"/><c:axId val=\"" AXIS_VALUE
                "\"/></c:lineChart>";
    x += "<c:catAx><c:axId val=\"" AXIS_CATEGORY "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
         "<c:delete val=\"0\"/><c:axPos val=\"b\"/>";
    if (c.hasCategoryTitle)
        appendTitle(x, c.categoryTitle, false);
    appendAxisNumberFormat(x, c.numberFormat[0]);
    /* LibreOffice reads a missing minor tick mark as "cross" and draws one
       per category, a solid bar along a long time axis. */
    if (c.noMajorTicks)
        x += "<c:majorTickMark val=\"none\"/>";
    x += "<c:minorTickMark val=\"none\"/>";
    x += c.lowLabels[0] ? "<c:tickLblPos val=\"low\"/>" : "<c:tickLblPos val=\"nextTo\"/>";
    x += "<c:crossAx val=\"" AXIS_VALUE "\"/><c:crosses val=\"autoZero\"/>"
         "<c:auto val=\"1\"/><c:lblAlgn val=\"ctr\"/><c:lblOffset val=\"100\"/>";
    if (c.tickLabelSkip > 0) {
        for (const char *skip : {"<c:tickLblSkip val=\"", "<c:tickMarkSkip val=\""}) {
            x += skip;
            appendInteger(x, c.tickLabelSkip);
            x += "\"/>";
        }
    }
    x += "<c:noMultiLvlLbl val=\"0\"/></c:catAx><c:valAx><c:axId val=\"" AXIS_VALUE
         "\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
         "<c:axPos val=\"l\"/><c:majorGridlines/>";
    if (c.hasValueTitle)
        appendTitle(x, c.valueTitle, true);
    appendAxisNumberFormat(x, c.numberFormat[1]);
    x += "<c:majorTickMark val=\"out\"/><c:minorTickMark val=\"none\"/>";
    x += c.lowLabels[1] ? "<c:tickLblPos val=\"low\"/>" : "<c:tickLblPos val=\"nextTo\"/>";
    x += "<c:crossAx val=\"" AXIS_CATEGORY "\"/><c:crosses val=\"autoZero\"/><c:crossBetween val=\"between\"/>"
         "</c:valAx></c:plotArea>";
    if (c.legend)
        x += "<c:legend><c:legendPos val=\"r\"/><c:layout/></c:legend>";
    /* Empty cells (a limit column where a run has none) leave a gap. */
    x += "<c:plotVisOnly val=\"1\"/><c:dispBlanksAs val=\"gap\"/><c:showDLblsOverMax val=\"0\"/></c:chart>"
         "</c:chartSpace>";
}

/* ----------------------------------------------------------------------
 * A sheet's parts, rendered and compressed
 * ---------------------------------------------------------------------- */

namespace {
/* What a worker hands to the writing thread for one sheet. */
struct SheetParts {
    std::vector<ZipPart> parts;
    int status = 0; /* -1: reason says why */
    std::string reason;
};

/* What a thread renders and compresses with, kept from sheet to sheet. */
struct Scratch {
    libdeflate_compressor *compressor = nullptr;
    std::string xml;
    std::vector<unsigned char> packed;
    ~Scratch() { libdeflate_free_compressor(compressor); }
};
} // namespace

static int pack(Scratch *scratch, const std::string &name, const std::string &xml, SheetParts *out)
{
    out->parts.emplace_back();
    return zipPack(scratch->compressor, &scratch->packed, name, xml, &out->parts.back(), &out->reason);
}

/* Renders and compresses the parts of sheet n. Returns 0, or -1 with the
   reason in out->reason ("out of memory" is the only one). */
static int renderSheet(const Plan &plan, size_t n, Scratch *scratch, SheetParts *out)
{
    try {
        std::string number = std::to_string(n + 1);
        std::string &xml = scratch->xml;
        xml.clear();
        renderWorksheet(plan, n, xml);
        if (pack(scratch, "xl/worksheets/sheet" + number + ".xml", xml, out) < 0)
            return -1;
        int drawing = plan.drawing[n];
        if (!drawing)
            return 0;
        std::string d = std::to_string(drawing);
        std::string type = std::string(REL_TYPE) + "drawing";
        if (pack(scratch, "xl/worksheets/_rels/sheet" + number + ".xml.rels",
                 relationships({{type.c_str(), "../drawings/drawing" + d + ".xml"}}), out) < 0)
            return -1;
        xml.clear();
        renderDrawing(plan, n, xml);
        if (pack(scratch, "xl/drawings/drawing" + d + ".xml", xml, out) < 0)
            return -1;
        std::vector<std::tuple<const char *, std::string>> charts;
        std::string chartType = std::string(REL_TYPE) + "chart";
        const Sheet &sheet = host.sheets.at(plan.sheets[n]);
        int chart = plan.firstChart[n];
        for (const Chart &c : sheet.charts)
            if (c.configured)
                charts.emplace_back(chartType.c_str(), "../charts/chart" + std::to_string(chart++) + ".xml");
        if (pack(scratch, "xl/drawings/_rels/drawing" + d + ".xml.rels", relationships(charts), out) < 0)
            return -1;
        chart = plan.firstChart[n];
        for (const Chart &c : sheet.charts) {
            if (!c.configured)
                continue;
            xml.clear();
            renderChart(c, xml);
            if (pack(scratch, "xl/charts/chart" + std::to_string(chart++) + ".xml", xml, out) < 0)
                return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return fail(&out->reason, "out of memory");
    }
}

/* ----------------------------------------------------------------------
 * The workers and the writing thread
 * ---------------------------------------------------------------------- */

namespace {
/* The sheets between the workers and the writing thread. Workers take the
   next sheet while fewer than `window` sheets wait to be written; the
   writing thread takes them in sheet order. */
struct Pipeline {
    const Plan *plan;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;    /* the next sheet a worker takes */
    size_t written = 0; /* sheets the writing thread has taken */
    size_t window = 1;
    bool stop = false;
    std::vector<SheetParts> done; /* per sheet, valid once ready */
    std::vector<char> ready;
};
} // namespace

/* The number of worker threads: the processors this process may run on,
   or KOVAN_WRITER_THREADS when set (tests and benchmarks compare counts). */
static int workerThreads(size_t sheets)
{
    int threads = 0;
    const char *forced = getenv(THREADS_VARIABLE);
    if (forced && *forced)
        threads = atoi(forced);
    if (threads <= 0) {
        cpu_set_t set;
        threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                              : (int)std::thread::hardware_concurrency();
    }
    return (int)std::min<size_t>(std::max(threads, 1), std::max<size_t>(sheets, 1));
}

static void work(Pipeline *p, int level)
{
    Scratch scratch;
    scratch.compressor = libdeflate_alloc_compressor(level);
    for (;;) {
        size_t n;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->changed.wait(hold, [p] { return p->stop || p->next < p->written + p->window; });
            if (p->stop || p->next >= p->plan->sheets.size())
                break;
            n = p->next++;
        }
        SheetParts parts;
        if (!scratch.compressor)
            parts.status = fail(&parts.reason, "out of memory");
        else
            parts.status = renderSheet(*p->plan, n, &scratch, &parts);
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->done[n] = std::move(parts);
            p->ready[n] = 1;
        }
        p->changed.notify_all();
    }
}

namespace {
/* The workers of one save; stopped and joined however the save ends. */
struct Workers {
    Pipeline *pipeline;
    std::vector<std::thread> threads;
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> hold(pipeline->lock);
            pipeline->stop = true;
        }
        pipeline->changed.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
};

/* The output file, and what this thread compresses its own parts with. */
struct Output {
    ZipFile zip;
    Scratch scratch;
    ~Output()
    {
        if (zip.fd >= 0)
            close(zip.fd);
    }
};
} // namespace

/* Compresses and writes one part of the workbook's own. The document
   properties, which hold the creation time, are stored as they are: their
   size is then the same in every save, and two saves of one model differ
   in the bytes of that time and its CRC alone. */
static int writePart(Output *out, const std::string &name, const std::string &xml, std::string *reason)
{
    ZipPart part;
    libdeflate_compressor *compressor = name == "docProps/core.xml" ? nullptr : out->scratch.compressor;
    if (zipPack(compressor, &out->scratch.packed, name, xml, &part, reason) < 0)
        return -1;
    return zipWrite(&out->zip, part, reason);
}

/* The sheets' parts in sheet order, rendered by the workers or, without
   any, here; each sheet's cells freed once written when freeSheets is set
   and no later chart reads them. */
static int writeSheets(const Plan &plan, Output *out, bool freeSheets, SaveProgressHook progress,
                       std::string *reason)
{
    size_t sheets = plan.sheets.size();
    Pipeline p;
    p.plan = &plan;
    p.done.resize(sheets);
    p.ready.assign(sheets, 0);
    int threads = workerThreads(sheets);
    p.window = (size_t)threads * SHEETS_IN_FLIGHT_PER_THREAD;
    Workers workers{&p, {}};
    if (threads > 1) {
        try {
            for (int t = 0; t < threads; t++)
                workers.threads.emplace_back(work, &p, DEFLATE_LEVEL);
        } catch (const std::exception &) {
            /* Fewer threads than asked for (or none) still write the file. */
        }
    }
    for (size_t n = 0; n < sheets; n++) {
        SheetParts parts;
        if (workers.threads.empty()) {
            parts.status = renderSheet(plan, n, &out->scratch, &parts);
        } else {
            std::unique_lock<std::mutex> hold(p.lock);
            p.changed.wait(hold, [&] { return p.ready[n] != 0; });
            parts = std::move(p.done[n]);
            p.written = n + 1;
        }
        p.changed.notify_all();
        if (parts.status < 0) {
            *reason = parts.reason;
            return -1;
        }
        for (const ZipPart &part : parts.parts)
            if (zipWrite(&out->zip, part, reason) < 0)
                return -1;
        /* Sheet n and every sheet whose charts no later sheet reads. */
        if (freeSheets)
            for (size_t k = 0; k <= n; k++)
                if (plan.lastReader[k] == (int)n)
                    std::vector<Column>().swap(host.sheets.at(plan.sheets[k]).columns);
        if (progress && n + 1 < sheets)
            progress((int)n + 1, (int)sheets);
    }
    return 0;
}

int workbook_host::writeXlsx(int workbook, const char *path, bool freeSheets, SaveProgressHook progress,
                             std::string *reason)
{
    try {
        Plan plan;
        plan.book = &host.workbooks[workbook];
        planStyles(&plan);
        planSheets(&plan);
        if (plan.parts > ZIP_MAX_ENTRIES)
            return fail(reason, "the workbook has more parts than the .xlsx container holds (65,535)");
        Output out;
        out.scratch.compressor = libdeflate_alloc_compressor(DEFLATE_LEVEL);
        if (!out.scratch.compressor)
            return fail(reason, "out of memory");
        out.zip.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out.zip.fd < 0)
            return fail(reason, strerror(errno));
        const Workbook &book = *plan.book;
        if (writePart(&out, "[Content_Types].xml", contentTypes(plan), reason) < 0 ||
            writePart(&out, "_rels/.rels", packageRelationships(), reason) < 0 ||
            writePart(&out, "docProps/app.xml", appProperties(plan), reason) < 0 ||
            writePart(&out, "docProps/core.xml", coreProperties(book), reason) < 0 ||
            writePart(&out, "xl/workbook.xml", workbookPart(plan), reason) < 0 ||
            writePart(&out, "xl/_rels/workbook.xml.rels", workbookRelationships(plan), reason) < 0 ||
            writePart(&out, "xl/styles.xml", stylesPart(plan), reason) < 0 ||
            writePart(&out, "xl/theme/theme1.xml", THEME, reason) < 0 ||
            writeSheets(plan, &out, freeSheets, progress, reason) < 0)
            return -1;
        if (!book.texts.empty() && writePart(&out, "xl/sharedStrings.xml", sharedStrings(book), reason) < 0)
            return -1;
        if (zipFinish(&out.zip, reason) < 0)
            return -1;
        int fd = out.zip.fd;
        out.zip.fd = -1;
        if (close(fd) != 0 && errno != EINTR)
            return fail(reason, strerror(errno));
        if (progress)
            progress((int)plan.sheets.size(), (int)plan.sheets.size());
        return 0;
    } catch (const std::bad_alloc &) {
        return fail(reason, "out of memory");
    }
}
