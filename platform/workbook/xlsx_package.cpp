/*
 * The package parts of an .xlsx file: the content types, the
 * relationships, the document properties and the workbook part with its
 * sheet list and defined names. They are written once per workbook, so
 * everything here goes through the XML emitter.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

#include <cstring>
#include <ctime>

using namespace workbook_host;

#define APPLICATION_NAME "Kovan G.168 Result Viewer"
// Kept as a macro so that it can join a neighbouring literal, as the rels default does;
// contentOverride joins it at run time instead.
#define CONTENT_TYPE "application/vnd.openxmlformats-"

// Part names in the content types are absolute, so the slash is put on here and callers pass the
// path without it: "xl/styles.xml" becomes "/xl/styles.xml".
static void contentOverride(XmlWriter &x, const std::string &part, const char *type)
{
    x.empty("Override", {{"PartName", "/" + part}, {"ContentType", std::string(CONTENT_TYPE) + type}});
}

void workbook_host::renderContentTypes(const Plan &plan, std::string &out)
{
    XmlWriter x(out, 0);
    x.declaration();
    x.start("Types", {{"xmlns", "http://schemas.openxmlformats.org/package/2006/content-types"}});
    // The two defaults go by file extension. Every relationship part is covered by the first; a
    // part that needs more than plain XML has to be named in an override below.
    x.empty("Default", {{"Extension", "rels"}, {"ContentType", CONTENT_TYPE "package.relationships+xml"}});
    x.empty("Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
    contentOverride(x, "docProps/app.xml", "officedocument.extended-properties+xml");
    contentOverride(x, "docProps/core.xml", "package.core-properties+xml");
    contentOverride(x, "xl/styles.xml", "officedocument.spreadsheetml.styles+xml");
    contentOverride(x, "xl/theme/theme1.xml", "officedocument.theme+xml");
    contentOverride(x, "xl/workbook.xml", "officedocument.spreadsheetml.sheet.main+xml");
    // renderWorkbookRelationships tests the same condition; the two must agree, or the shared
    // strings would be declared without being related to the workbook, or the reverse.
    if (!plan.book->texts.empty())
        contentOverride(x, "xl/sharedStrings.xml", "officedocument.spreadsheetml.sharedStrings+xml");
    // Runs on across the sheets and counts configured charts only. If the first sheet has a
    // configured, an unconfigured and a configured chart, they give chart1 and chart2, and the
    // next sheet's first is chart3.
    int charts = 0;
    for (size_t i = 0; i < plan.sheets.size(); i++) {
        contentOverride(x, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                        "officedocument.spreadsheetml.worksheet+xml");
        // A drawing's number is not its sheet's: if only the third sheet has one, sheet3.xml goes
        // with the number the plan gave, the same one renderSheetRelationships points to. 0 means
        // no drawing.
        if (plan.drawing[i])
            contentOverride(x, "xl/drawings/drawing" + std::to_string(plan.drawing[i]) + ".xml",
                            "officedocument.drawing+xml");
        for (const Chart &c : plan.sheets[i]->charts)
            if (c.configured)
                contentOverride(x, "xl/charts/chart" + std::to_string(++charts) + ".xml",
                                "officedocument.drawingml.chart+xml");
    }
    x.end("Types");
}

// Ids come from the position in targets, rId1 for the first, so the order of the list is part of
// the contract: renderWorkbook counts on the sheets coming first, and renderWorksheet on its
// drawing being rId1.
void workbook_host::renderRelationships(const Relationships &targets, std::string &out)
{
    XmlWriter x(out, 0);
    x.declaration();
    x.start("Relationships", {{"xmlns", NS_PKG_REL}});
    int id = 0;
    // A colon marks the type as a full URI, which is written as it stands; a short one such as
    // "worksheet" gets REL_TYPE in front.
    for (const auto &[type, target] : targets)
        x.empty("Relationship", {{"Id", "rId" + std::to_string(++id)},
                                 {"Type", type.find(':') == std::string::npos ? REL_TYPE + type : type},
                                 {"Target", target}});
    x.end("Relationships");
}

void workbook_host::renderPackageRelationships(std::string &out)
{
    // The core properties' type belongs to the package namespace and not to the office document
    // one, so it is given in full.
    renderRelationships({{"officeDocument", "xl/workbook.xml"},
                         {"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                          "docProps/core.xml"},
                         {"extended-properties", "docProps/app.xml"}},
                        out);
}

/* The program's version as the format's AppVersion reads it, major.minor
   with four digits of minor: 1.0 is "1.0000". */
static std::string appVersion(void)
{
    const char *version = KOVAN_VERSION;
    const char *dot = strchr(version, '.');
    if (!dot)
        return std::string(version) + ".0000";
    // Holds all that follows the first dot, so a third component has to be cut off: for "2.13.4"
    // this is "13.4", cut to "13".
    std::string minor = dot + 1;
    size_t second = minor.find('.');
    if (second != std::string::npos)
        minor.resize(second);
    // Zeros go in front, so the minor number keeps its value: "13" becomes "0013" and the result
    // is "2.0013". A minor of four digits or more stays as it is.
    while (minor.size() < 4)
        minor.insert(0, 1, '0');
    return std::string(version, dot).append(".").append(minor);
}

void workbook_host::renderAppProperties(const Plan &plan, std::string &out)
{
    XmlWriter x(out, 0);
    x.declaration();
    x.start("Properties", {{"xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"},
                           {"xmlns:vt", "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes"}});
    x.element("Application", APPLICATION_NAME);
    x.element("DocSecurity", "0");
    x.element("ScaleCrop", "false");
    x.start("HeadingPairs");
    // The size counts variants, not pairs: the label and the number of sheets make one heading
    // pair. That number tells how many of the titles below belong to the heading, so both come
    // from plan.sheets.
    x.start("vt:vector", {{"size", 2}, {"baseType", "variant"}});
    x.start("vt:variant");
    x.element("vt:lpstr", "Worksheets");
    x.end("vt:variant");
    x.start("vt:variant");
    x.element("vt:i4", std::to_string(plan.sheets.size()));
    x.end("vt:variant");
    x.end("vt:vector");
    x.end("HeadingPairs");
    x.start("TitlesOfParts");
    x.start("vt:vector", {{"size", plan.sheets.size()}, {"baseType", "lpstr"}});
    for (const Sheet *sheet : plan.sheets)
        x.element("vt:lpstr", writtenText(sheet->name));
    x.end("vt:vector");
    x.end("TitlesOfParts");
    x.element("LinksUpToDate", "false");
    x.element("SharedDoc", "false");
    x.element("HyperlinksChanged", "false");
    x.element("AppVersion", appVersion());
    x.end("Properties");
}

void workbook_host::renderCoreProperties(const Workbook &book, std::string &out)
{
    XmlWriter x(out, 0);
    x.declaration();
    x.start("cp:coreProperties",
            {{"xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
             {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
             {"xmlns:dcterms", "http://purl.org/dc/terms/"},
             {"xmlns:dcmitype", "http://purl.org/dc/dcmitype/"},
             {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
    // The author stands both as creator and as last modifier. A text that is empty gets no
    // element.
    const std::tuple<const char *, const std::string *> texts[] = {{"dc:title", &book.title},
                                                                   {"dc:subject", &book.subject},
                                                                   {"dc:creator", &book.author},
                                                                   {"cp:lastModifiedBy", &book.author}};
    for (const auto &[tag, text] : texts)
        if (!text->empty())
            x.element(tag, writtenText(*text));
    // This value stays when gmtime_r returns null, as it does for a time whose year does not fit.
    // The time is converted to UTC, which the closing Z states.
    char when[32] = "1970-01-01T00:00:00Z";
    struct tm utc;
    if (gmtime_r(&book.created, &utc))
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Both stamps carry the workbook's creation time.
    for (const char *tag : {"dcterms:created", "dcterms:modified"})
        x.element(tag, when, {{"xsi:type", "dcterms:W3CDTF"}});
    x.end("cp:coreProperties");
}

/* The workbook's defined names: per sheet, the name that stands for its
   autofilter range (the format expects one beside every autofilter), the
   one that limits what prints to its print area and the one that makes
   rows print atop every page. */
static void definedNames(XmlWriter &x, const Plan &plan)
{
    bool any = false;
    for (size_t i = 0; i < plan.sheets.size(); i++) {
        const Sheet &sheet = *plan.sheets[i];
        std::string prefix = sheetPrefix(writtenText(sheet.name));
        const CellRange &area = sheet.page.printArea;
        // A negative first row means that the range is not set. This must cover each of the cases
        // below: a name added there but not here could be written before definedNames is opened.
        bool named = sheet.hasAutoFilter || area.firstRow >= 0 || sheet.page.titleFirstRow >= 0;
        // Opened at the first sheet that has a name, so a workbook without names gets no element
        // at all.
        if (!any && named)
            x.start("definedNames");
        any |= named;
        if (sheet.hasAutoFilter) {
            const CellRange &r = sheet.autoFilter;
            // localSheetId is the sheet's 0-based place in the list, unlike the sheetId in
            // renderWorkbook, which starts at 1.
            x.element("definedName", prefix + rangeName(r.firstRow, r.firstColumn, r.lastRow, r.lastColumn, true),
                      {{"name", "_xlnm._FilterDatabase"}, {"localSheetId", i}, {"hidden", "1"}});
        }
        if (area.firstRow >= 0)
            x.element("definedName",
                      prefix + rangeName(area.firstRow, area.firstColumn, area.lastRow, area.lastColumn, true),
                      {{"name", "_xlnm.Print_Area"}, {"localSheetId", i}});
        // Whole rows, 0-based in the model and 1-based in the file: first row 0 and last row 1
        // give "$1:$2" after the sheet's prefix.
        if (sheet.page.titleFirstRow >= 0)
            x.element("definedName",
                      prefix + "$" + std::to_string(sheet.page.titleFirstRow + 1) + ":$" +
                          std::to_string(sheet.page.titleLastRow + 1),
                      {{"name", "_xlnm.Print_Titles"}, {"localSheetId", i}});
    }
    if (any)
        x.end("definedNames");
}

void workbook_host::renderWorkbook(const Plan &plan, std::string &out)
{
    XmlWriter x(out, XML_XSTRING);
    x.declaration();
    x.start("workbook", {{"xmlns", NS_MAIN}, {"xmlns:r", NS_REL}});
    x.empty("workbookPr");
    x.start("bookViews");
    // activeTab is 0-based and defaults to 0, so the first sheet needs no attribute.
    // renderWorksheet marks the sheet of the same index as selected.
    if (plan.active > 0)
        x.empty("workbookView", {{"activeTab", plan.active}});
    else
        x.empty("workbookView");
    x.end("bookViews");
    x.start("sheets");
    // The r:id must lead to the sheet's own part, which holds because renderWorkbookRelationships
    // lists the sheets first and in this order.
    for (size_t i = 0; i < plan.sheets.size(); i++)
        x.empty("sheet", {{"name", writtenText(plan.sheets[i]->name)},
                          {"sheetId", i + 1},
                          {"r:id", "rId" + std::to_string(i + 1)}});
    x.end("sheets");
    // The schema wants the names after the sheets and before calcPr.
    definedNames(x, plan);
    /* Formulas are written without results: the reader computes them. */
    x.empty("calcPr", {{"calcId", "124519"}, {"fullCalcOnLoad", "1"}});
    x.end("workbook");
}

void workbook_host::renderWorkbookRelationships(const Plan &plan, std::string &out)
{
    Relationships targets;
    // The sheets must stay ahead of the other targets, so that sheet i gets rId i + 1. With three
    // sheets the theme is rId4, the styles rId5 and the shared strings, if there are texts, rId6.
    // Targets are relative to the workbook part's folder, hence no "xl/".
    for (size_t i = 0; i < plan.sheets.size(); i++)
        targets.emplace_back("worksheet", "worksheets/sheet" + std::to_string(i + 1) + ".xml");
    targets.emplace_back("theme", "theme/theme1.xml");
    targets.emplace_back("styles", "styles.xml");
    if (!plan.book->texts.empty())
        targets.emplace_back("sharedStrings", "sharedStrings.xml");
    renderRelationships(targets, out);
}
