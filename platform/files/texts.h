/*
 * Texts and numbers: stands in for the instrument run-time's formatting
 * and string functions, plus the one way this program turns its 8-bit
 * texts into UTF-8 and escapes them for XML. Numbers are read and written
 * in the C locale whatever the user's locale is.
 *
 * Legacy names: the functions in the run-time's style (CopyText, FindPattern, ScanNumber ...) keep
 * the names and arguments of what they stand in for, which the callers were
 * written against; they are not a style to follow. New functions here take
 * camelCase (shownText, appendXmlText, isoUtcTime).
 */
#ifndef KOVAN_PLATFORM_TEXTS_H
#define KOVAN_PLATFORM_TEXTS_H

#include <cstdint>
#include <string>

/* Copies at most size - 1 bytes of src (all of it when srcLength is -1, else at
   most srcLength bytes) into dest and always terminates it. Returns the number
   of bytes copied. The one way fixed-size text is copied in this program. */
int CopyText(char *dest, int size, const char *src, int srcLength);

/* Copies like CopyText, but when the cut falls inside a UTF-8 sequence (the
   bytes after it continue a sequence whose lead byte is before it), the
   partial sequence is left out, so a cut never splits a character. Returns
   the number of bytes copied. The one way fixed-size text is cut to fit. */
int CopyCharacters(char *dest, int size, const char *src, int srcLength);

/* Copies src (srcLength bytes, or up to its terminator when -1) into dest
   as UTF-8: as it is when it is well-formed UTF-8 without the noncharacters
   U+FFFE and U+FFFF, otherwise every byte read as Latin-1, which is what
   the UTF-16 conversion produces. Cuts like CopyCharacters to fit size
   bytes; 2 * length + 1 always fit. Returns the bytes written. The one rule
   by which the 8-bit texts of a result file become UTF-8. */
int TextAsUtf8(char *dest, int size, const char *src, int srcLength);

/* text (8-bit bytes) as UTF-8 by TextAsUtf8's rule, never cut. */
std::string utf8Text(const std::string &text);

/* The length of the well-formed UTF-8 sequence (shortest form, no
   surrogate, nothing above U+10FFFF) that text[0, n) begins with, its code
   point in *code; 0 when it begins with none (n > 0). */
int utf8Sequence(const char *text, size_t n, uint32_t *code);

/* text as shown to a person on a terminal or in the status box, as
   ls --quoting-style=escape shows a name: the C0 controls (\\n, \\t, \\033
   ...), DEL, the C1 controls U+0080 to U+009F, the bidirectional controls
   U+202A to U+202E and U+2066 to U+2069, and every byte that is not part
   of well-formed UTF-8 written as escapes, byte by byte in octal, so that
   no text moves the cursor, starts a line, sends the terminal a command or
   reverses what follows it. With keepLineEnds the line feed stays a line end. At most
   maxBytes bytes, cut before an escape or character that would not fit. */
std::string shownText(const char *text, int keepLineEnds, size_t maxBytes = SIZE_MAX);

/* appendXmlText flags. */
#define XML_ATTRIBUTE 1  /* '"' as &quot;, tab, LF and CR as character references */
#define XML_APOSTROPHE 2 /* '\'' as &apos; */

/* Appends utf8 to *out as XML 1.0 text: '&', '<' and '>' as references,
   the control characters XML cannot hold left out, tab, LF and CR kept
   (as references with XML_ATTRIBUTE, where a reader would otherwise turn
   them into blanks). The one XML escape of texts; the workbook's cell
   texts add their own for the control characters. */
void appendXmlText(std::string *out, const std::string &utf8, int flags);

/* c in lower case when it is an ASCII capital, any other byte as it is. The
   letter-case fold of FindPattern and the INI reader's names; the workbook
   host folds sheet names with Unicode's rules instead. */
char FoldAscii(char c);

/* utf8 with Unicode's simple case folding (CaseFolding.txt's C and S
   mappings, a table made from Debian's unicode-data when the program is
   built): the key under which names that differ only in letter case are
   one, "Straße" and "STRASSE" two, "ΣΑΣ" and "σας" one. Bytes that are no
   well-formed UTF-8 are kept as they are. */
std::string caseFolded(const std::string &utf8);

/* Position of pattern in text[start, start + length) (length -1: to the end),
   compared with or without letter case. Returns the index or -1. */
int FindPattern(const char *text, int start, int length, const char *pattern, int caseSensitive);

/* Compares a from aIndex with b from bIndex. Returns 0 when equal, else the
   sign of the first difference. */
int CompareStrings(const char *a, int aIndex, const char *b, int bIndex, int caseSensitive);

/* Reads a decimal number (sign, digits, point, exponent) at the start of
   text[0, length), after leading blanks. Returns the characters used, 0 when
   there is no number; *value is set only on success. */
int ScanNumber(const char *text, int length, double *value);

/* Writes value with exactly `decimals` digits after a point.
   Returns the length, or -1 when it does not fit. */
int FmtFixed(char *buffer, int size, double value, int decimals);

/* The last part of a path: what follows its last '/'. */
std::string baseName(const std::string &path);

/* Now, in seconds since the epoch. */
double wallClock(void);

/* A moment, seconds since the epoch, as ISO 8601 in UTC, as in
   "2026-12-16T10:51:04Z": what the reports stamp their runs with. A moment
   that is not finite, before the epoch or after 9999 reads as the epoch. */
std::string isoUtcTime(double epochSeconds);

#endif
