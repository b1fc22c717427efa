/*
 * The styles part of an .xlsx file: number formats, fonts, fills and
 * borders numbered once each, and one cell format per style of the model
 * in its order, so that a cell's style index is its format's. The fonts
 * and defaults follow what libxlsxwriter wrote, so that readers show the
 * same cells. Also the theme the fonts' colours refer to.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

#include <map>

using namespace workbook_host;

#define FIRST_NUMBER_FORMAT 164 /* the first id of a number format of the workbook's own */

const char workbook_host::XLSX_THEME[] =
#include "platform/workbook/xlsx_theme.inc"
    ;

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

/* The number of key in index, numbered from first on in the order of
   first use; a new key is appended to list. */
template <typename Key>
static uint32_t numberOf(std::map<Key, uint32_t> &index, std::vector<Key> &list, const Key &key, uint32_t first)
{
    auto it = index.emplace(key, (uint32_t)(first + list.size())).first;
    if (it->second == first + list.size())
        list.push_back(key);
    return it->second;
}

void workbook_host::planStyles(Plan *plan)
{
    std::map<int, uint32_t> fontIndex, fillIndex;
    std::map<std::array<int, 8>, uint32_t> borderIndex;
    for (const Style &style : plan->book->styles) {
        std::array<int, 8> b = borderOfStyle(style);
        bool border = b[0] || b[2] || b[4] || b[6];
        plan->fontOf.push_back(style.font >= 0 ? numberOf(fontIndex, plan->fonts, style.font, 2) : 0);
        plan->fillOf.push_back(style.fill >= 0 ? numberOf(fillIndex, plan->fills, style.fill, 2) : 0);
        plan->borderOf.push_back(border ? numberOf(borderIndex, plan->borders, b, 1) : 0);
    }
}

/* Number formats of our own take the ids from FIRST_NUMBER_FORMAT on,
   above the format's built-in ones, even where a built-in one has the same
   code: readers show both alike. */
static void numberFormats(XmlWriter &x, const Workbook &book)
{
    if (book.numberFormats.empty())
        return;
    x.start("numFmts", {{"count", book.numberFormats.size()}});
    for (size_t i = 0; i < book.numberFormats.size(); i++)
        x.empty("numFmt",
                {{"numFmtId", FIRST_NUMBER_FORMAT + i}, {"formatCode", writtenText(book.numberFormats[i])}});
    x.end("numFmts");
}

/* The default font in a colour given as its <color> element; the link
   font is underlined and has no scheme. */
static void font(XmlWriter &x, const XmlAttribute &colour, bool hyperlink = false)
{
    x.start("font");
    if (hyperlink)
        x.empty("u");
    x.value("sz", "11");
    x.empty("color", {colour});
    x.value("name", "Calibri");
    x.value("family", "2");
    if (!hyperlink)
        x.value("scheme", "minor");
    x.end("font");
}

static void fontsAndFills(XmlWriter &x, const Plan &plan)
{
    x.start("fonts", {{"count", 2 + plan.fonts.size()}});
    font(x, {"theme", "1"});
    font(x, {"theme", "10"}, true);
    for (int rgb : plan.fonts)
        font(x, {"rgb", argbColour(rgb)});
    x.end("fonts");
    x.start("fills", {{"count", 2 + plan.fills.size()}});
    for (const char *pattern : {"none", "gray125"}) {
        x.start("fill");
        x.empty("patternFill", {{"patternType", pattern}});
        x.end("fill");
    }
    for (int rgb : plan.fills) {
        x.start("fill");
        x.start("patternFill", {{"patternType", "solid"}});
        x.empty("fgColor", {{"rgb", argbColour(rgb)}});
        x.empty("bgColor", {{"indexed", "64"}});
        x.end("patternFill");
        x.end("fill");
    }
    x.end("fills");
}

static void borders(XmlWriter &x, const Plan &plan)
{
    x.start("borders", {{"count", 1 + plan.borders.size()}});
    x.raw("<border><left/><right/><top/><bottom/><diagonal/></border>");
    static const int written[4] = {1, 2, 3, 0}; /* left, right, top, bottom from the model's bottom, left, ... */
    static const char *const tags[4] = {"left", "right", "top", "bottom"};
    for (const auto &b : plan.borders) {
        x.start("border");
        for (int k = 0; k < 4; k++) {
            int e = written[k];
            if (!b[2 * e]) {
                x.empty(tags[k]);
                continue;
            }
            x.start(tags[k], {{"style", BORDER_NAMES[b[2 * e]]}});
            if (b[2 * e + 1] >= 0)
                x.empty("color", {{"rgb", argbColour(b[2 * e + 1])}});
            else
                x.empty("color", {{"auto", "1"}});
            x.end(tags[k]);
        }
        x.empty("diagonal");
        x.end("border");
    }
    x.end("borders");
}

/* The cell format of style i. */
static void cellFormat(XmlWriter &x, const Plan &plan, size_t i)
{
    const Style &style = plan.book->styles[i];
    XmlAttributes attributes = {
        {"numFmtId", style.numberFormat >= 0 ? FIRST_NUMBER_FORMAT + style.numberFormat : 0},
        {"fontId", plan.fontOf[i]},
        {"fillId", plan.fillOf[i]},
        {"borderId", plan.borderOf[i]},
        {"xfId", "0"}};
    if (style.numberFormat >= 0)
        attributes.emplace_back("applyNumberFormat", "1");
    if (plan.fontOf[i])
        attributes.emplace_back("applyFont", "1");
    if (plan.fillOf[i])
        attributes.emplace_back("applyFill", "1");
    if (plan.borderOf[i])
        attributes.emplace_back("applyBorder", "1");
    const char *align = style.align == ExRConst_HAlignLeft    ? "left"
                        : style.align == ExRConst_HAlignRight ? "right"
                                                              : nullptr;
    if (!align && !style.wrap) {
        x.empty("xf", attributes);
        return;
    }
    attributes.emplace_back("applyAlignment", "1");
    x.start("xf", attributes);
    XmlAttributes alignment;
    if (align)
        alignment.emplace_back("horizontal", align);
    if (style.wrap)
        alignment.emplace_back("wrapText", "1");
    x.empty("alignment", alignment);
    x.end("xf");
}

void workbook_host::renderStyles(const Plan &plan, std::string &out)
{
    const Workbook &book = *plan.book;
    XmlWriter x(out, XML_XSTRING);
    x.declaration();
    x.start("styleSheet", {{"xmlns", NS_MAIN}});
    numberFormats(x, book);
    fontsAndFills(x, plan);
    borders(x, plan);
    x.raw("<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
          "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" "
          "applyBorder=\"0\" applyAlignment=\"0\" applyProtection=\"0\"><alignment vertical=\"top\"/>"
          "<protection locked=\"0\"/></xf></cellStyleXfs>");
    /* The styles, then the format of a link cell without a style of its
       own: underlined, in the theme's link colour. */
    x.start("cellXfs", {{"count", book.styles.size() + 1}});
    for (size_t i = 0; i < book.styles.size(); i++)
        cellFormat(x, plan, i);
    x.empty("xf", {{"numFmtId", "0"},
                   {"fontId", "1"},
                   {"fillId", "0"},
                   {"borderId", "0"},
                   {"xfId", "1"},
                   {"applyAlignment", "1"},
                   {"applyProtection", "1"}});
    x.end("cellXfs");
    x.raw(
        "<cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/>"
        "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/>"
        "<tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>");
    x.end("styleSheet");
}
