/*
 * Texts and numbers: fixed-size copies that never split a character, the
 * one rule by which 8-bit texts become UTF-8 and the one XML escape of
 * them, pattern search, and numbers read and written in the C locale.
 */
#include "platform/files/texts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

namespace {
/* A code point and its simple case folding. */
struct CaseFolding {
    uint32_t from, to;
};
} // namespace

#include "case_folding.inc"

/* ----------------------------------------------------------------------
 * Copies and UTF-8
 * ---------------------------------------------------------------------- */

int CopyText(char *dest, int size, const char *src, int srcLength)
{
    // With no room even for the terminator, dest is left untouched, so a caller passing size 0
    // must not read it as a string.
    if (size <= 0)
        return 0;
    int n = 0;
    // srcLength is tested before src[n] is read, so a source without a terminator is never read
    // past its given length. One byte of dest stays reserved: size 4 and "abcdef" give "abc" and
    // 3.
    while (n < size - 1 && (srcLength < 0 || n < srcLength) && src[n] != '\0') {
        dest[n] = src[n];
        n++;
    }
    dest[n] = '\0';
    return n;
}

static bool isContinuation(char c)
{
    return ((unsigned char)c & 0xC0) == 0x80;
}

/* The length of the UTF-8 sequence that lead begins, 0 when it begins none. */
static int sequenceLength(char lead)
{
    unsigned char c = (unsigned char)lead;
    // C0 and C1 could only begin overlong forms, and F5 upwards only codes above U+10FFFF, so they
    // count as no lead, as do ASCII and continuation bytes.
    return c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
}

// Copies bytes first, then takes back a sequence the cut went through. With size 3 and the bytes
// 61 C3 A9, CopyText keeps 61 C3; the next byte A9 is a continuation, so the end moves back to the
// lead C3 and "a" remains.
int CopyCharacters(char *dest, int size, const char *src, int srcLength)
{
    int n = CopyText(dest, size, src, srcLength);
    bool cut = (srcLength < 0 || n < srcLength) && src[n] != '\0';
    if (n == 0 || !cut || !isContinuation(src[n]))
        return n;
    int lead = n - 1;
    // A sequence has at most four bytes, so the search for its lead stops after a few steps back,
    // and never before the start of the text.
    while (lead > 0 && n - lead < 4 && isContinuation(src[lead]))
        lead--;
    int end = lead + sequenceLength(src[lead]);
    // The sequence at lead was already complete at the cut, or lead begins none: the byte after
    // the cut is a stray one and nothing is taken back.
    if (end <= n)
        return n;
    /* Only a whole sequence counts: a Latin-1 byte followed by bytes that
       merely look like continuations up to the cut is text of its own. */
    for (int i = n; i < end; i++)
        if ((srcLength >= 0 && i >= srcLength) || !isContinuation(src[i]))
            return n;
    dest[lead] = '\0';
    return lead;
}

int utf8Sequence(const char *text, size_t n, uint32_t *code)
{
    unsigned char c = (unsigned char)text[0];
    int more = c < 0x80 ? 0 : sequenceLength(text[0]) - 1;
    if (more < 0 || n <= (size_t)more)
        return 0;
    uint32_t value = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; k++) {
        unsigned char next = (unsigned char)text[k];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    static const uint32_t shortest[] = {0, 0x80, 0x800, 0x10000};
    if (value < shortest[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return more + 1;
}

/* Whether text[0, n) is well-formed UTF-8 without the noncharacters U+FFFE
   and U+FFFF, which no XML document may hold: text that has them is no
   UTF-8 text. */
static bool isUtf8(const char *text, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint32_t code;
        int length = utf8Sequence(text + i, n - i, &code);
        if (length == 0 || code == 0xFFFE || code == 0xFFFF)
            return false;
        i += length;
    }
    return true;
}

/* The bidirectional embeddings, overrides and isolates and their ends
   (U+202A to U+202E, U+2066 to U+2069): one left open reverses the rest
   of the line, a verdict after a name included. */
static bool isBidiControl(uint32_t code)
{
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string shownText(const char *text, int keepLineEnds, size_t maxBytes)
{
    static const char named[] = "\\a\\b\\t\\n\\v\\f\\r"; /* bytes 7 to 13 */
    std::string shown;
    size_t n = strlen(text);
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)text[i];
        uint32_t code = 0;
        int length = utf8Sequence(text + i, n - i, &code);
        char escape[5];
        size_t before = shown.size();
        if (c == '\n' && keepLineEnds) {
            shown += '\n';
        } else if (c >= 7 && c <= 13) {
            shown.append(named + 2 * (c - 7), 2);
        } else if (length == 1 && c >= 0x20 && c != 0x7f) {
            shown += (char)c;
        } else if (length > 1 && (code < 0x80 || code > 0x9f) && !isBidiControl(code)) {
            shown.append(text + i, length);
        } else {
            /* A control (C0, DEL, C1 or a bidirectional control in its
               UTF-8 form) or a byte that begins no UTF-8 sequence: each
               byte in octal. */
            for (int k = 0; k < (length > 0 ? length : 1); k++) {
                snprintf(escape, sizeof escape, "\\%03o", (unsigned char)text[i + k]);
                shown += escape;
            }
        }
        /* A cut never splits an escape or a character: it is whole or left out. */
        if (shown.size() > maxBytes) {
            shown.resize(before);
            break;
        }
        i += length > 0 ? length : 1;
    }
    return shown;
}

// The choice is made for the whole text: a single malformed byte has every byte from 0x80 up
// converted as Latin-1, including those of sequences that were well-formed.
int TextAsUtf8(char *dest, int size, const char *src, int srcLength)
{
    if (size <= 0)
        return 0;
    size_t n = srcLength < 0 ? strlen(src) : strnlen(src, (size_t)srcLength);
    if (isUtf8(src, n))
        return CopyCharacters(dest, size, src, (int)n);
    int used = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)src[i];
        // Stops before a character whose bytes and the terminator do not both fit, so no half pair
        // is written.
        if (used + (c < 0x80 ? 1 : 2) > size - 1)
            break;
        if (c < 0x80) {
            dest[used++] = (char)c;
        } else {
            // E9 becomes C3 A9: E9 >> 6 is 3, and its low six bits are 29.
            dest[used++] = (char)(0xC0 | (c >> 6));
            dest[used++] = (char)(0x80 | (c & 0x3F));
        }
    }
    dest[used] = '\0';
    return used;
}

std::string utf8Text(const std::string &text)
{
    // Each byte becomes at most two, plus the terminator, so nothing is cut for lack of room;
    // resize then drops the unused rest.
    std::string out(2 * text.size() + 1, '\0');
    out.resize(TextAsUtf8(out.data(), (int)out.size(), text.c_str(), (int)text.size()));
    return out;
}

/* ----------------------------------------------------------------------
 * XML
 * ---------------------------------------------------------------------- */

void appendXmlText(std::string *out, const std::string &utf8, int flags)
{
    // Going byte by byte is enough, since all bytes of a multi-byte UTF-8 character are 0x80 or
    // above and match no test for markup. In attributes tab, LF and CR become references, because
    // an XML parser would turn them into spaces. Other control characters below 0x20 are dropped,
    // as XML 1.0 cannot hold them.
    for (char ch : utf8) {
        unsigned char c = (unsigned char)ch;
        if (c == '&')
            *out += "&amp;";
        else if (c == '<')
            *out += "&lt;";
        else if (c == '>')
            *out += "&gt;";
        else if ((flags & XML_ATTRIBUTE) && c == '"')
            *out += "&quot;";
        else if ((flags & XML_APOSTROPHE) && c == '\'')
            *out += "&apos;";
        else if ((flags & XML_ATTRIBUTE) && (c == '\t' || c == '\n' || c == '\r'))
            *out += c == '\t' ? "&#9;" : c == '\n' ? "&#10;" : "&#13;";
        else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
            *out += ch;
    }
}

/* ----------------------------------------------------------------------
 * Search
 * ---------------------------------------------------------------------- */

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static int sameChar(char a, char b, int caseSensitive)
{
    return caseSensitive ? a == b : FoldAscii(a) == FoldAscii(b);
}

int FindPattern(const char *text, int start, int length, const char *pattern, int caseSensitive)
{
    int textLength = (int)strlen(text);
    // A negative length searches to the end of the text, and a range reaching past the end is
    // shortened to it.
    int stop = length < 0 || start + length > textLength ? textLength : start + length;
    int patternLength = (int)strlen(pattern);
    if (start < 0)
        return -1;
    // A match must lie wholly before stop. The result counts from the beginning of text, not from
    // start, and an empty pattern matches at start itself when start is within the text.
    for (int i = start; i + patternLength <= stop; i++) {
        int j = 0;
        while (j < patternLength && sameChar(text[i + j], pattern[j], caseSensitive))
            j++;
        if (j == patternLength)
            return i;
    }
    return -1;
}

int CompareStrings(const char *a, int aIndex, const char *b, int bIndex, int caseSensitive)
{
    // The indexes are not checked, so each must lie within its string, the terminator included.
    return caseSensitive ? strcmp(a + aIndex, b + bIndex) : strcasecmp(a + aIndex, b + bIndex);
}

/* ----------------------------------------------------------------------
 * Numbers
 * ---------------------------------------------------------------------- */

int ScanNumber(const char *text, int length, double *value)
{
    int i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        i++;
    // The sign is taken here because from_chars accepts no '+'. A second sign, as in "+-5", then
    // fails the digit test.
    int negative = 0;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    /* from_chars would also take "inf" and "nan"; a sample is digits. */
    if (i >= length || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0;
    double parsed;
    // from_chars ignores the locale, so the decimal point is always '.'. A number out of double's
    // range also ends in 0, with *value unchanged.
    auto [end, ec] = std::from_chars(text + i, text + length, parsed, std::chars_format::general);
    if (ec != std::errc())
        return 0;
    *value = negative ? -parsed : parsed;
    // The count includes leading blanks and the sign, so a caller can go on from there: " -2.5V"
    // gives 5 and stops at the V.
    return (int)(end - text);
}

int FmtFixed(char *buffer, int size, double value, int decimals)
{
    if (size <= 0)
        return -1;
    // to_chars writes no terminator, hence the byte held back: 2.5 with two decimals is "2.50" and
    // needs size 5. A number that does not fit gives an empty text, never a shortened one.
    auto [end, ec] = std::to_chars(buffer, buffer + size - 1, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        buffer[0] = '\0';
        return -1;
    }
    *end = '\0';
    return (int)(end - buffer);
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

double wallClock(void)
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string isoUtcTime(double epochSeconds)
{
    const double lastSecond = 253402300799.0; /* 9999-12-31T23:59:59Z */
    if (!std::isfinite(epochSeconds) || epochSeconds < 0.0 || epochSeconds > lastSecond)
        epochSeconds = 0.0;
    time_t t = (time_t)epochSeconds;
    struct tm utc;
    char text[32];
    if (!gmtime_r(&t, &utc) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

/* Writes code point c as UTF-8 to the end of *out. */
static void appendUtf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xC0 | c >> 6);
        *out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += (char)(0xE0 | c >> 12);
        *out += (char)(0x80 | (c >> 6 & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    } else {
        *out += (char)(0xF0 | c >> 18);
        *out += (char)(0x80 | (c >> 12 & 0x3F));
        *out += (char)(0x80 | (c >> 6 & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

std::string caseFolded(const std::string &utf8)
{
    std::string out;
    out.reserve(utf8.size());
    const CaseFolding *begin = CASE_FOLDINGS, *end = CASE_FOLDINGS + sizeof CASE_FOLDINGS / sizeof *CASE_FOLDINGS;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t code;
        int length = utf8Sequence(utf8.data() + i, utf8.size() - i, &code);
        if (length == 0) {
            out += utf8[i++];
            continue;
        }
        const CaseFolding *found = std::lower_bound(
            begin, end, code, [](const CaseFolding &folding, uint32_t c) { return folding.from < c; });
        appendUtf8(&out, found != end && found->from == code ? found->to : code);
        i += (size_t)length;
    }
    return out;
}
