/*
 * The drawing part of a sheet with charts and its relationships: one
 * anchored frame per chart. The anchors are computed as libxlsxwriter
 * computed them, from the chart's place and size in points and the
 * sheet's column widths in pixels of the default font.
 */
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/xlsx_xml.h"

using namespace workbook_host;

#define MAX_COLUMNS 16384
#define ROW_PIXELS 20.0 /* a row of the default height, 15 points */
#define PIXELS_PER_POINT (96.0 / 72.0)
#define EMU_PER_PIXEL 9525.0

/* One corner of a chart's anchor: the cell and the offset in it, in EMU. */
static void marker(XmlWriter &x, const char *tag, int column, double columnOffset, int row, double rowOffset)
{
    x.start(tag);
    x.element("xdr:col", std::to_string(column));
    x.element("xdr:colOff", std::to_string((long long)(columnOffset * EMU_PER_PIXEL + 0.5)));
    x.element("xdr:row", std::to_string(row));
    x.element("xdr:rowOff", std::to_string((long long)(rowOffset * EMU_PER_PIXEL + 0.5)));
    x.end(tag);
}

/* The cell a distance (pixels) from the start of `column` falls in, and
   the rest of the distance within it, by the sheet's column widths. */
static void walkColumns(const Sheet &sheet, int *column, double *pixels)
{
    while (*column < MAX_COLUMNS - 1 && *pixels >= columnPixels(sheet, *column))
        *pixels -= columnPixels(sheet, (*column)++);
}

static void walkRows(int *row, double *pixels)
{
    while (*pixels >= ROW_PIXELS) {
        *pixels -= ROW_PIXELS;
        ++*row;
    }
}

/* The anchor of a chart placed at left, top (points from the sheet's top
   left corner) with its size: the cells its corners fall in and the offsets
   within them, in pixels of the default font as spreadsheet programs lay a
   sheet out. */
static void anchor(XmlWriter &x, const Sheet &sheet, const Chart &c)
{
    double x1 = (int)(c.left * PIXELS_PER_POINT + 0.5), y1 = (int)(c.top * PIXELS_PER_POINT + 0.5);
    int column = 0, row = 0;
    walkColumns(sheet, &column, &x1);
    walkRows(&row, &y1);
    int endColumn = column, endRow = row;
    double x2 = c.width * PIXELS_PER_POINT + x1, y2 = c.height * PIXELS_PER_POINT + y1;
    walkColumns(sheet, &endColumn, &x2);
    walkRows(&endRow, &y2);
    marker(x, "xdr:from", column, x1, row, y1);
    marker(x, "xdr:to", endColumn, x2, endRow, y2);
}

/* The frame of the k-th chart (1-based) of the drawing. */
static void chartFrame(XmlWriter &x, int k)
{
    x.start("xdr:graphicFrame", {{"macro", ""}});
    x.start("xdr:nvGraphicFramePr");
    x.empty("xdr:cNvPr", {{"id", k + 1}, {"name", "Chart " + std::to_string(k)}});
    x.empty("xdr:cNvGraphicFramePr");
    x.end("xdr:nvGraphicFramePr");
    x.start("xdr:xfrm");
    x.empty("a:off", {{"x", "0"}, {"y", "0"}});
    x.empty("a:ext", {{"cx", "0"}, {"cy", "0"}});
    x.end("xdr:xfrm");
    x.start("a:graphic");
    x.start("a:graphicData", {{"uri", NS_CHART}});
    x.empty("c:chart", {{"xmlns:c", NS_CHART}, {"xmlns:r", NS_REL}, {"r:id", "rId" + std::to_string(k)}});
    x.end("a:graphicData");
    x.end("a:graphic");
    x.end("xdr:graphicFrame");
}

void workbook_host::renderDrawing(const Plan &plan, size_t n, std::string &out)
{
    const Sheet &sheet = *plan.sheets[n];
    XmlWriter x(out, 0);
    x.declaration();
    x.start("xdr:wsDr", {{"xmlns:xdr", "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"},
                         {"xmlns:a", NS_DRAWING}});
    int k = 0;
    for (const Chart &c : sheet.charts) {
        if (!c.configured)
            continue;
        x.start("xdr:twoCellAnchor");
        anchor(x, sheet, c);
        chartFrame(x, ++k);
        x.empty("xdr:clientData");
        x.end("xdr:twoCellAnchor");
    }
    x.end("xdr:wsDr");
}

void workbook_host::renderDrawingRelationships(const Plan &plan, size_t n, std::string &out)
{
    Relationships charts;
    int chart = plan.firstChart[n];
    for (const Chart &c : plan.sheets[n]->charts)
        if (c.configured)
            charts.emplace_back("chart", "../charts/chart" + std::to_string(chart++) + ".xml");
    renderRelationships(charts, out);
}
