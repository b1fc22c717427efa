/*
 * A chart part of an .xlsx file: a line chart or clustered bars (vertical
 * columns or horizontal bars), its
 * titles, axes and legend, and per series the ranges it plots with the
 * values their cells hold now (the caches), so that a reader that does not
 * compute (a file previewer) can draw it. The caches, as many points as
 * the sheet has cells, take the fast path; the rest goes through the XML
 * emitter.
 */
#include "platform/workbook/excel.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

#include <algorithm>
#include <cmath>

using namespace workbook_host;

/* Bars of either direction: their series have fills, not lines. */
static bool barChart(const Chart &c)
{
    return c.gallery == ExRConst_GalleryColumn || c.gallery == ExRConst_GalleryBar;
}

#define AXIS_CATEGORY "50010001" /* axis ids, unique within a chart */
#define AXIS_VALUE "50010002"

static void title(XmlWriter &x, const std::string &text, bool rotated)
{
    x.start("c:title");
    x.start("c:tx");
    x.start("c:rich");
    if (rotated)
        x.empty("a:bodyPr", {{"rot", "-5400000"}, {"vert", "horz"}});
    else
        x.empty("a:bodyPr");
    x.empty("a:lstStyle");
    x.start("a:p");
    x.start("a:pPr");
    x.empty("a:defRPr");
    x.end("a:pPr");
    x.start("a:r");
    x.empty("a:rPr", {{"lang", "en-US"}});
    x.element("a:t", writtenText(text));
    x.end("a:r");
    x.end("a:p");
    x.end("c:rich");
    x.end("c:tx");
    x.empty("c:layout");
    x.value("c:overlay", "0");
    x.end("c:title");
}

namespace {
/* A cell of a range as its cache sees it. */
struct Point {
    uint8_t kind;
    double value;
};
} // namespace

/* The cells of a range, column by column: a link shows its text, and a
   text the workbook does not hold is an empty cell. */
static std::vector<Point> pointsOf(const Workbook &book, const Sheet &data, const CellRange &r)
{
    std::vector<Point> points;
    if (r.firstRow <= r.lastRow && r.firstColumn <= r.lastColumn)
        points.reserve((size_t)(r.lastColumn - r.firstColumn + 1) * (size_t)(r.lastRow - r.firstRow + 1));
    for (int col = r.firstColumn; col <= r.lastColumn; col++)
        for (int row = r.firstRow; row <= r.lastRow; row++) {
            Point p = {CELL_EMPTY, 0};
            if (col < (int)data.columns.size() && row < (int)data.columns[col].kind.size()) {
                p.kind = data.columns[col].kind[row];
                p.value = data.columns[col].value[row];
            }
            if (p.kind == CELL_LINK) {
                p.kind = (size_t)p.value < data.links.size() ? CELL_TEXT : CELL_EMPTY;
                p.value = p.kind == CELL_TEXT ? data.links[(size_t)p.value].text : 0;
            }
            if (p.kind == CELL_TEXT && (size_t)p.value >= book.texts.size())
                p.kind = CELL_EMPTY;
            points.push_back(p);
        }
    return points;
}

/* The cached points of a range: numbers, or with `texts` texts too. Empty
   cells, formulas, texts among numbers and numbers the format cannot hold
   have no point. The fast path: one append per number. */
static void cachePoints(std::string &x, const Workbook &book, const std::vector<Point> &points, bool texts)
{
    for (size_t i = 0; i < points.size(); i++) {
        const Point &p = points[i];
        bool number = p.kind == CELL_NUMBER && std::isfinite(p.value);
        if (!number && !(texts && p.kind == CELL_TEXT))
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
            appendXmlString(x, writtenText(book.texts[(size_t)p.value]), 0);
        }
        at = putLiteral(at, "</c:v></c:pt>");
        x.append(point, at);
    }
}

/* A range of a chart: its reference and its cache, of numbers, or of
   texts when one is a text and the range gives categories (values are
   numbers only). */
static void range(XmlWriter &x, const Workbook &book, const Sheet &data, bool categories, const CellRange &r)
{
    std::vector<Point> points = pointsOf(book, data, r);
    bool texts = categories &&
                 std::any_of(points.begin(), points.end(), [](const Point &p) { return p.kind == CELL_TEXT; });
    const char *ref = texts ? "c:strRef" : "c:numRef", *cache = texts ? "c:strCache" : "c:numCache";
    x.start(ref);
    x.element("c:f", sheetPrefix(writtenText(data.name)) +
                         rangeName(r.firstRow, r.firstColumn, r.lastRow, r.lastColumn, true));
    x.start(cache);
    if (!texts)
        x.element("c:formatCode", "General");
    x.empty("c:ptCount", {{"val", points.size()}});
    cachePoints(x.out(), book, points, texts);
    x.end(cache);
    x.end(ref);
}

/* An axis' number format: its own, or the source cells' when none is set. */
static void axisNumberFormat(XmlWriter &x, const std::string &format)
{
    if (format.empty())
        x.empty("c:numFmt", {{"formatCode", "General"}, {"sourceLinked", "1"}});
    else
        x.empty("c:numFmt", {{"formatCode", writtenText(format)}, {"sourceLinked", "0"}});
}

static void solidFill(XmlWriter &x, int rgb)
{
    x.start("a:solidFill");
    x.empty("a:srgbClr", {{"val", argbColour(rgb).substr(2)}});
    x.end("a:solidFill");
}

/* The shape properties of a bar: its fill and outline, or nothing when the
   reader's are kept. */
static void shape(XmlWriter &x, int fill, int line)
{
    if (fill < 0 && line < 0)
        return;
    x.start("c:spPr");
    if (fill >= 0)
        solidFill(x, fill);
    if (line >= 0) {
        x.start("a:ln");
        solidFill(x, line);
        x.end("a:ln");
    }
    x.end("c:spPr");
}

/* The points of a series that have a setting of their own, one by one
   (a fill of several points gives each of them), in order. */
static std::vector<SeriesFill> pointFills(const Chart &c, int series)
{
    std::vector<SeriesFill> points;
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point >= 0)
            for (int k = 0; k < f.count; k++)
                points.push_back(SeriesFill{f.series, f.point + k, f.fill, f.line});
    std::sort(points.begin(), points.end(),
              [](const SeriesFill &a, const SeriesFill &b) { return a.point < b.point; });
    return points;
}

/* A series' own fill and outline, then its points' (dPt), as the model
   holds them. A point holds its index and shape only: the optional
   invertIfNegative and bubble3D, which Gnumeric warns about there, are
   left out as XlsxWriter leaves them out. */
static void seriesFills(XmlWriter &x, const Chart &c, int series)
{
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point < 0)
            shape(x, f.fill, f.line);
    x.value("c:invertIfNegative", "0");
    for (const SeriesFill &f : pointFills(c, series)) {
        x.start("c:dPt");
        x.value("c:idx", std::to_string(f.point));
        shape(x, f.fill, f.line);
        x.end("c:dPt");
    }
}

#define POINT_MARKER_SIZE "7" /* points: a dot that stands out of a line */
#define LINE_MARKER_SIZE "2"  /* the least, within the line's own width */

/* A line series' marker, and its marked points: a dot of each point's
   fill. A point's marker names no symbol but takes the series' circle:
   Gnumeric (1.12) fails on reading a symbol within a line chart's point,
   and LibreOffice shows a point's marker only with a symbol. So a series
   with marked points has circles too small to show beside the line, and
   the points marked have larger ones; a series without has none. As for
   bars, a point holds no bubble3D. */
static void lineMarkers(XmlWriter &x, const Chart &c, int series)
{
    std::vector<SeriesFill> points = pointFills(c, series);
    points.erase(std::remove_if(points.begin(), points.end(), [](const SeriesFill &f) { return f.fill < 0; }),
                 points.end());
    x.start("c:marker");
    x.value("c:symbol", points.empty() ? "none" : "circle");
    if (!points.empty())
        x.value("c:size", LINE_MARKER_SIZE);
    x.end("c:marker");
    /* A point's marker is rendered once for each change of colours: a run
       chart's hundreds of marks are alike. */
    std::string marker;
    int markerFill = -1, markerLine = -1;
    for (const SeriesFill &f : points) {
        int line = f.line >= 0 ? f.line : f.fill;
        if (marker.empty() || f.fill != markerFill || line != markerLine) {
            marker.clear();
            XmlWriter m(marker, 0);
            m.start("c:marker");
            m.value("c:size", POINT_MARKER_SIZE);
            shape(m, f.fill, line);
            m.end("c:marker");
            markerFill = f.fill;
            markerLine = line;
        }
        x.start("c:dPt");
        x.value("c:idx", std::to_string(f.point));
        x.raw(marker);
        x.end("c:dPt");
    }
}

/* A line series' own colour, when it has one (its outline colour); the
   reader's otherwise. */
static void lineColour(XmlWriter &x, const Chart &c, int series)
{
    for (const SeriesFill &f : c.fills)
        if (f.series == series && f.point < 0 && f.line >= 0) {
            x.start("c:spPr");
            x.start("a:ln");
            solidFill(x, f.line);
            x.end("a:ln");
            x.end("c:spPr");
        }
}

/* The series of a chart: one per line (column or row) of the source after
   the category labels, the points after the series labels. */
static void series(XmlWriter &x, const Workbook &book, const Chart &c)
{
    const Sheet &data = sheetOf(book, c.dataSheet);
    const CellRange &r = c.source;
    bool byColumns = c.plotBy == ExRConst_Columns;
    int firstPoint = (byColumns ? r.firstRow : r.firstColumn) + c.seriesLabels;
    int lastPoint = byColumns ? r.lastRow : r.lastColumn;
    /* One line of points: the column `line` when plotted by columns, else the row. */
    auto lineRange = [&](int line) {
        return byColumns ? CellRange{firstPoint, line, lastPoint, line}
                         : CellRange{line, firstPoint, line, lastPoint};
    };
    std::string categories; /* the same for every series: rendered once and copied */
    for (size_t s = c.categoryLabels, k = 0; s < c.lines.size() && firstPoint <= lastPoint; s++, k++) {
        x.start("c:ser");
        x.value("c:idx", std::to_string(k));
        x.value("c:order", std::to_string(k));
        if (barChart(c)) {
            seriesFills(x, c, (int)k);
        } else {
            lineColour(x, c, (int)k);
            lineMarkers(x, c, (int)k);
        }
        if (c.categoryLabels && categories.empty()) {
            XmlWriter cat(categories, 0);
            cat.start("c:cat");
            range(cat, book, data, true, lineRange(c.lines[0]));
            cat.end("c:cat");
        }
        x.raw(categories);
        x.start("c:val");
        range(x, book, data, false, lineRange(c.lines[s]));
        x.end("c:val");
        /* Straight lines from point to point: a limit's step stays a step. */
        if (!barChart(c))
            x.value("c:smooth", "0");
        x.end("c:ser");
    }
}

/* Horizontal bars have their categories down the left and their values
   along the bottom; every other chart the other way round. */
static void categoryAxis(XmlWriter &x, const Chart &c)
{
    bool across = c.gallery == ExRConst_GalleryBar;
    x.start("c:catAx");
    x.value("c:axId", AXIS_CATEGORY);
    x.start("c:scaling");
    x.value("c:orientation", c.categoriesReversed ? "maxMin" : "minMax");
    x.end("c:scaling");
    x.value("c:delete", "0");
    x.value("c:axPos", across ? "l" : "b");
    if (c.hasCategoryTitle)
        title(x, c.categoryTitle, across);
    axisNumberFormat(x, c.numberFormat[0]);
    /* LibreOffice reads a missing minor tick mark as "cross" and draws one
       per category, a solid bar along a long time axis. */
    if (c.noMajorTicks)
        x.value("c:majorTickMark", "none");
    x.value("c:minorTickMark", "none");
    x.value("c:tickLblPos", c.lowLabels[0] ? "low" : "nextTo");
    if (c.categoryLabelSize > 0) {
        x.start("c:txPr");
        x.empty("a:bodyPr");
        x.empty("a:lstStyle");
        x.start("a:p");
        x.start("a:pPr");
        x.empty("a:defRPr", {{"sz", std::to_string(c.categoryLabelSize)}});
        x.end("a:pPr");
        x.empty("a:endParaRPr", {{"lang", "en-US"}});
        x.end("a:p");
        x.end("c:txPr");
    }
    x.value("c:crossAx", AXIS_VALUE);
    /* Bars grow from where this axis crosses the values: at the low end,
       a bar at 0 has a length too. */
    x.value("c:crosses", c.crossesAtMinimum ? "min" : "autoZero");
    x.value("c:auto", "1");
    x.value("c:lblAlgn", "ctr");
    x.value("c:lblOffset", "100");
    if (c.tickLabelSkip > 0) {
        x.value("c:tickLblSkip", std::to_string(c.tickLabelSkip));
        x.value("c:tickMarkSkip", std::to_string(c.tickLabelSkip));
    }
    x.value("c:noMultiLvlLbl", "0");
    x.end("c:catAx");
}

static void valueAxis(XmlWriter &x, const Chart &c)
{
    bool across = c.gallery == ExRConst_GalleryBar;
    x.start("c:valAx");
    x.value("c:axId", AXIS_VALUE);
    x.start("c:scaling");
    x.value("c:orientation", "minMax");
    if (c.hasValueMinimum)
        x.value("c:min", std::to_string(c.valueMinimum));
    x.end("c:scaling");
    x.value("c:delete", "0");
    x.value("c:axPos", across ? "b" : "l");
    x.empty("c:majorGridlines");
    if (c.hasValueTitle)
        title(x, c.valueTitle, !across);
    axisNumberFormat(x, c.numberFormat[1]);
    x.value("c:majorTickMark", "out");
    x.value("c:minorTickMark", "none");
    x.value("c:tickLblPos", c.lowLabels[1] ? "low" : "nextTo");
    x.value("c:crossAx", AXIS_CATEGORY);
    /* Reversed categories start at the far end; the values stay at the
       axis's start, by the last category. */
    x.value("c:crosses", c.categoriesReversed ? "max" : "autoZero");
    x.value("c:crossBetween", "between");
    if (c.valueMajorUnit > 0)
        x.value("c:majorUnit", std::to_string(c.valueMajorUnit));
    x.end("c:valAx");
}

void workbook_host::renderChart(const Workbook &book, const Chart &c, std::string &out)
{
    bool bars = barChart(c);
    XmlWriter x(out, 0);
    x.declaration();
    x.start("c:chartSpace", {{"xmlns:c", NS_CHART}, {"xmlns:a", NS_DRAWING}, {"xmlns:r", NS_REL}});
    x.value("c:lang", "en-US");
    x.value("c:roundedCorners", "0");
    x.start("c:chart");
    if (c.hasTitle)
        title(x, c.title, false);
    x.value("c:autoTitleDeleted", "0");
    x.start("c:plotArea");
    x.empty("c:layout");
    if (bars) {
        x.start("c:barChart");
        x.value("c:barDir", c.gallery == ExRConst_GalleryBar ? "bar" : "col");
        x.value("c:grouping", "clustered");
        x.value("c:varyColors", "0");
    } else {
        x.start("c:lineChart");
        x.value("c:grouping", "standard");
        x.value("c:varyColors", "0");
    }
    series(x, book, c);
    if (bars)
        x.value("c:gapWidth", "50");
    else
        x.value("c:marker", "1");
    x.value("c:axId", AXIS_CATEGORY);
    x.value("c:axId", AXIS_VALUE);
    x.end(bars ? "c:barChart" : "c:lineChart");
    categoryAxis(x, c);
    valueAxis(x, c);
    x.end("c:plotArea");
    if (c.legend) {
        x.start("c:legend");
        x.value("c:legendPos", "r");
        x.empty("c:layout");
        x.end("c:legend");
    }
    x.value("c:plotVisOnly", "1");
    /* Empty cells (a limit column where a run has none) leave a gap. */
    x.value("c:dispBlanksAs", "gap");
    x.value("c:showDLblsOverMax", "0");
    x.end("c:chart");
    x.end("c:chartSpace");
}
