/*
 * The XML of the .xlsx writer: a small emitter for the parts that are
 * written once per workbook or once per sheet (start, empty and end tags,
 * attributes whose values it escapes itself, text elements), and the text
 * forms every part shares: escaped texts, numbers, cell names, sheet names
 * in references, colours. The cell loop and the chart caches, which run
 * millions of times, build their elements with the put* helpers instead,
 * as libxlsxwriter does in its cell loop. Private to platform/workbook/.
 */
#ifndef KOVAN_PLATFORM_XLSX_XML_H
#define KOVAN_PLATFORM_XLSX_XML_H

#include "platform/files/texts.h" /* XML_ATTRIBUTE */

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace workbook_host {

#define XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
#define NS_MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define NS_REL "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define NS_PKG_REL "http://schemas.openxmlformats.org/package/2006/relationships"
#define NS_CHART "http://schemas.openxmlformats.org/drawingml/2006/chart"
#define NS_DRAWING "http://schemas.openxmlformats.org/drawingml/2006/main"
#define REL_TYPE "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

/* One attribute: its name and its value as plain text, escaped when it is
   written. Numbers take their shortest form. */
struct XmlAttribute {
    const char *name;
    std::string value;
    XmlAttribute(const char *n, const char *v) : name(n), value(v) {}
    XmlAttribute(const char *n, std::string v) : name(n), value(std::move(v)) {}
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    XmlAttribute(const char *n, Integer v) : name(n), value(std::to_string(v))
    {
    }
    XmlAttribute(const char *n, double v);
};
using XmlAttributes = std::vector<XmlAttribute>;

/* appendXmlString and XmlWriter flags: appendXmlText's XML_ATTRIBUTE
   (texts.h) for a text inside double quotes, and this one. */
#define XML_XSTRING 0x100 /* a SpreadsheetML text, where readers decode _xHHHH_ */

/* Writes elements to the end of a string. Every text it is given is
   escaped as its place needs (flags: XML_XSTRING for the SpreadsheetML
   parts); what is given as a literal tag or name is written as it is. */
class XmlWriter {
public:
    XmlWriter(std::string &out, int flags) : out_(out), flags_(flags) {}
    void declaration() { out_ += XML_DECLARATION; }
    void start(const char *tag, const XmlAttributes &attributes = {});
    void empty(const char *tag, const XmlAttributes &attributes = {});
    void end(const char *tag);
    /* <tag attributes>text</tag>, the text escaped. */
    void element(const char *tag, const std::string &text, const XmlAttributes &attributes = {});
    /* <tag val="value"/>, the charts' most common element. */
    void value(const char *tag, const std::string &value) { empty(tag, {{"val", value}}); }
    void text(const std::string &text);
    /* Markup made elsewhere, written as it is. */
    void raw(const std::string &markup) { out_ += markup; }
    void raw(const char *markup) { out_ += markup; }
    std::string &out() { return out_; }

private:
    void attributes(const XmlAttributes &attributes);
    std::string &out_;
    int flags_;
};

/* A text as element content or, with XML_ATTRIBUTE, inside double
   quotes: the XML references, control characters that XML cannot hold left
   out. With XML_XSTRING a literal _xHHHH_ is written as _x005F_xHHHH_:
   SpreadsheetML readers decode that form, and would otherwise show a
   sheet named "2Aa _x0041_ name" as "2Aa A name". The drawing and chart
   parts' texts are plain XML strings, which no reader decodes. */
void appendXmlString(std::string &out, const std::string &utf8, int flags);

/* A cell text (a shared string) as element content: as appendXmlString
   with XML_XSTRING, but the control characters and a carriage return are
   kept in the format's own escape, _xHHHH_, which readers turn back into
   the character (XML would read a carriage return as a line feed). */
void appendCellText(std::string &out, const std::string &utf8);

/* The shortest decimal form that reads back as the same double. */
void appendNumber(std::string &out, double value);
void appendInteger(std::string &out, long long value);

/* The letters of a 0-based column: A ... Z, AA ... XFD. */
void appendColumn(std::string &out, int column);

/* A cell's A1 name, absolute ($A$1) on request. */
void appendCell(std::string &out, int row, int column, bool absolute = false);

/* A range's A1 name, first:last, absolute on request. */
std::string rangeName(int firstRow, int firstColumn, int lastRow, int lastColumn, bool absolute);

/* The sheet part of a reference to a sheet of this name (its written
   form), "!" included: always in apostrophes, every apostrophe in it
   doubled, as in 'It''s 2Aa'!. Excel takes a bare name that starts like an
   R1C1 reference (RC123Test, R2D2, C1_FOO) or with a point for something
   else and repairs the file; quoting every name spares telling them apart.
   Formulas, defined names, links and chart ranges all take this form. */
std::string sheetPrefix(const std::string &utf8);

/* An ARGB colour of the format from 0xRRGGBB: FFRRGGBB. */
std::string argbColour(int rgb);

/* Copies a literal without measuring it at run time; returns the end. */
template <size_t N>
inline char *putLiteral(char *at, const char (&text)[N])
{
    memcpy(at, text, N - 1);
    return at + N - 1;
}

/* The shortest form of value at `at` (room for 32 characters); returns the
   end. The cell and cache loops build each element in a stack buffer with
   these and append it once, which keeps std::string's per-call checks out
   of the millions of numbers a workbook holds. */
inline char *putNumber(char *at, double value)
{
    return std::to_chars(at, at + 32, value).ptr;
}

inline char *putInteger(char *at, unsigned long long value)
{
    return std::to_chars(at, at + 24, value).ptr;
}

} // namespace workbook_host

#endif
