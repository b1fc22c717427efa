/*
 * The XML emitter of the .xlsx writer and the text forms its parts share
 * (see xlsx_xml.h).
 */
#include "platform/workbook/xlsx_xml.h"
#include "platform/files/texts.h"

#include <cctype>

using namespace workbook_host;

XmlAttribute::XmlAttribute(const char *n, double v) : name(n)
{
    // Goes through appendNumber because std::to_string would fix six decimals, writing 0.1 as
    // 0.100000.
    appendNumber(value, v);
}

void XmlWriter::attributes(const XmlAttributes &list)
{
    for (const XmlAttribute &a : list) {
        out_ += ' ';
        out_ += a.name;
        out_ += "=\"";
        // The writer's own flags stay in force, so XML_XSTRING applies to attribute values too;
        // the name above goes out unescaped.
        appendXmlString(out_, a.value, flags_ | XML_ATTRIBUTE);
        out_ += '"';
    }
}

void XmlWriter::start(const char *tag, const XmlAttributes &list)
{
    out_ += '<';
    out_ += tag;
    attributes(list);
    out_ += '>';
}

void XmlWriter::empty(const char *tag, const XmlAttributes &list)
{
    out_ += '<';
    out_ += tag;
    attributes(list);
    out_ += "/>";
}

// The writer keeps no stack of open tags: the caller must close them in reverse order with the
// same names.
void XmlWriter::end(const char *tag)
{
    out_ += "</";
    out_ += tag;
    out_ += '>';
}

void XmlWriter::element(const char *tag, const std::string &content, const XmlAttributes &list)
{
    start(tag, list);
    text(content);
    end(tag);
}

void XmlWriter::text(const std::string &content)
{
    appendXmlString(out_, content, flags_ & ~XML_ATTRIBUTE);
}

/* The length of a literal _xHHHH_ at text[at], 7, or 0 when there is none. */
static size_t escapeAt(const std::string &text, size_t at)
{
    // The length test comes first, so that the reads up to at + 6 stay inside the text.
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_')
        return 0;
    for (size_t i = at + 2; i < at + 6; i++)
        if (!isxdigit((unsigned char)text[i]))
            return 0;
    return 7;
}

void workbook_host::appendXmlString(std::string &out, const std::string &utf8, int flags)
{
    // Only XML_ATTRIBUTE is passed on to appendXmlText; XML_XSTRING is dealt with here.
    int xml = flags & XML_ATTRIBUTE;
    if (!(flags & XML_XSTRING) || utf8.find("_x") == std::string::npos) {
        appendXmlText(&out, utf8, xml);
        return;
    }
    // Everything before done has been written.
    size_t done = 0;
    // The search resumes one character on, not seven, since two escapes can share an underscore:
    // _x0041_x0042_ matches at 0 and at 6, and both get the prefix.
    for (size_t at = utf8.find("_x"); at != std::string::npos; at = utf8.find("_x", at + 1)) {
        if (!escapeAt(utf8, at))
            continue;
        appendXmlText(&out, utf8.substr(done, at - done), xml);
        // No closing underscore: the literal's own first one, written with the next stretch,
        // completes _x005F_.
        out += "_x005F";
        done = at;
    }
    appendXmlText(&out, utf8.substr(done), xml);
}

void workbook_host::appendCellText(std::string &out, const std::string &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < utf8.size(); i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and pass for
        // control characters.
        unsigned char c = (unsigned char)utf8[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c < 0x20 && c != '\t' && c != '\n') {
            // The code is below 0x20, so two digits after 00 are enough: a carriage return becomes
            // _x000D_.
            out += "_x00";
            out += hex[c >> 4];
            out += hex[c & 15];
            out += '_';
        } else {
            if (c == '_' && escapeAt(utf8, i))
                out += "_x005F";
            out += (char)c;
        }
    }
}

void workbook_host::appendNumber(std::string &out, double value)
{
    char text[32];
    out.append(text, putNumber(text, value));
}

void workbook_host::appendInteger(std::string &out, long long value)
{
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

void workbook_host::appendColumn(std::string &out, int column)
{
    char letters[4];
    int n = 0;
    // There is no zero digit, hence the column - 1 at each step. Column 27 becomes 28: 27 % 26
    // gives B, 27 / 26 leaves 1, which gives A, so AB.
    for (column++; column > 0; column = (column - 1) / 26)
        letters[n++] = (char)('A' + (column - 1) % 26);
    // The letters were found last first.
    while (n > 0)
        out += letters[--n];
}

void workbook_host::appendCell(std::string &out, int row, int column, bool absolute)
{
    if (absolute)
        out += '$';
    appendColumn(out, column);
    if (absolute)
        out += '$';
    // Rows are 0-based here and 1-based in the name.
    appendInteger(out, row + 1);
}

std::string workbook_host::rangeName(int firstRow, int firstColumn, int lastRow, int lastColumn, bool absolute)
{
    std::string out;
    appendCell(out, firstRow, firstColumn, absolute);
    out += ':';
    appendCell(out, lastRow, lastColumn, absolute);
    return out;
}

std::string workbook_host::sheetPrefix(const std::string &utf8)
{
    // The result is plain text: an ampersand in the name is still to be escaped when it goes into
    // XML.
    std::string out = "'";
    for (char c : utf8) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'!";
}

std::string workbook_host::argbColour(int rgb)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "FF";
    // Six hex digits from the top down; bits above the low 24 are ignored.
    for (int shift = 20; shift >= 0; shift -= 4)
        out += hex[(rgb >> shift) & 15];
    return out;
}
