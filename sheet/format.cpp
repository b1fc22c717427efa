/*
 * The frame of a result sheet: column widths, the headings of the sample
 * columns, the labelled and boxed run block in F:G, for layouts 2 and 3 the
 * parameter block in H:I, and the file-name line in row 10. Values are
 * written later by the import driver; this only lays out labels and formats.
 */
#include "sheet/sheet.h"

#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "state/state.h"

#include <string.h>

#include <string>

static const char *const runLabelsPlain[] = {"Date", "Time", "Name", "Span", "Channel(s)", "Duration(sec)"};
static const char *const runLabels[] = {"Date",       "Time",        "Name",         "Span",
                                        "Channel(s)", "Destination", "Duration(sec)"};
static const char *const parameterLabels[] = {
    "L Rin", "L Sgen", "Freq", "Hybrid", "Model#", "Level", "Delay", "Jitter Buffer(ms)", "Packet Size(ms)"};

/* The file name as Excel's CELL("filename") gives it, "dir\[book.xlsx]Sheet":
   the directory and file name without the brackets. */
#define EXCEL_FILE_NAME "SUBSTITUTE(LEFT(CELL(\"filename\"),FIND(\"]\",CELL(\"filename\"))-1),\"[\",\"\")"

/* The same from LibreOffice's form, "'file:///dir/book.xlsx'#$Sheet": the
   URL's path between "'file://" and "'#$" (a URL holds no bare "#"), with
   the escapes of the ASCII characters LibreOffice writes escaped decoded,
   "%25" last. Other characters stay escaped as UTF-8 bytes: decoding those
   takes more than a formula should hold. */
#define URL_PATH "MID(CELL(\"filename\"),9,FIND(\"'#$\",CELL(\"filename\"))-9)"
#define LIBREOFFICE_FILE_NAME                                                                                                                                                        \
    "SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(SUBSTITUTE(" URL_PATH \
    ",\"%20\",\" \"),\"%22\",\"\"\"\"),\"%23\",\"#\"),\"%3C\",\"<\"),\"%3E\",\">\"),\"%3F\",\"?\"),\"%5B\",\"[\"),\"%5C\",\"\\\"),\"%5D\",\"]\"),\"%5E\",\"^\"),\"%60\",\"`\"),\"%7B\",\"{\"),\"%7C\",\"|\"),\"%7D\",\"}\"),\"%25\",\"%\")"

/* Excel shows its form exactly; where that fails (LibreOffice has no "]")
   the second form is shown. */
#define FILE_NAME_FORMULA "=IFERROR(" EXCEL_FILE_NAME "," LIBREOFFICE_FILE_NAME ")"

/* What a run sheet prints unless every row is asked for: one page with
   the parameter blocks, the whole chart and the samples beside them. The
   chart (left 252, width 432, top 144, height 288 points) ends in column I
   and row 29 of 15 points; so do the blocks (F:I, rows 1 to 10). Every
   sample stays in the cells. */
#define RUN_SHEET_PRINT_AREA (workbook_host::CellRange{0, 0, 28, 8}) /* A1:I29 */

/* The chart of a run sheet ends 432 points down (top 144, height 288),
   within the first 29 rows of 15 points, which a landscape page one page
   wide holds: the first page shows the run block and the whole chart
   without a manual break. A break there, together with the repeated
   heading row, makes LibreOffice print an empty page without footer after
   each sheet, so none is set (0 rows). */
#define RUN_SHEET_FIRST_PAGE_ROWS 0

static int width(ImportState *is, const char *cell, double characters)
{
    return ExcelRpt_SetCellRangeAttribute(is->sheet, cell, ER_CR_ATTR_COLUMN_WIDTH, characters);
}

static int box(ImportState *is, const char *range)
{
    return ExcelRpt_RangeBorder(is->sheet, range, ExRConst_SlantDashDot, COLOUR_LABEL, ExRConst_Thick,
                                ExRConst_OutlineEdges);
}

static int fill(ImportState *is, const char *range)
{
    return ExcelRpt_SetCellRangeAttribute(is->sheet, range, ER_CR_ATTR_BGCOLOR, COLOUR_LABEL);
}

static int align(ImportState *is, const char *range, int alignment)
{
    return ExcelRpt_SetCellRangeAttribute(is->sheet, range, ER_CR_ATTR_HORIZ_ALIGN, alignment);
}

static int labels(ImportState *is, const char *range, const char *const *list, int count)
{
    return ExcelRpt_WriteData(is->sheet, range, ExRConst_dataString, count, 1, list);
}

static int text(ImportState *is, const char *cell, const char *value)
{
    return ExcelRpt_SetCellValue(is->sheet, cell, ExRConst_dataString, value);
}

/* The parameter block of the layouts with test conditions. */
static int formatParameterBlock(ImportState *is)
{
    int jitter = is->layout == LAYOUT_JITTER;
    int status;
    if ((status = width(is, "H1", 14)) < 0 || (status = box(is, "H2:I4")) < 0 || (status = box(is, "H5:I8")) < 0)
        return status;
    if (jitter && (status = box(is, "H9:I10")) < 0)
        return status;
    if ((status = fill(is, jitter ? "H2:H10" : "H2:H8")) < 0 ||
        (status = align(is, jitter ? "I2:I10" : "I2:I8", ExRConst_HAlignLeft)) < 0 ||
        (status = labels(is, jitter ? "H2:H10" : "H2:H8", parameterLabels, jitter ? 9 : 7)) < 0)
        return status;
    return text(is, "H1", "Test Parameters:");
}

static int formatRunBlock(ImportState *is)
{
    int plain = is->layout == LAYOUT_PLAIN;
    int status;
    if ((status = box(is, plain ? "F2:G7" : "F2:G8")) < 0 || (status = fill(is, plain ? "F2:F7" : "F2:F8")) < 0 ||
        (status = align(is, plain ? "G2:G7" : "G2:G8", ExRConst_HAlignLeft)) < 0)
        return status;
    if (plain)
        status = labels(is, "F2:F7", runLabelsPlain, 6);
    else
        status = labels(is, "F2:F8", runLabels, 7);
    if (status < 0 || (status = align(is, "F1", ExRConst_HAlignRight)) < 0 ||
        (status = text(is, "F1", "Sheet Name:")) < 0 || (status = text(is, "F10", "Filename:")) < 0)
        return status;
    return ExcelRpt_SetCellRangeAttribute(is->sheet, "G10", ER_CR_ATTR_FORMULA, FILE_NAME_FORMULA);
}

static int formatSampleHeadings(ImportState *is)
{
    int status;
    if ((status = fill(is, is->settings.apply == 1 ? "A1:E1" : "A1:B1")) < 0 ||
        (status = text(is, "A1", "Time(sec)")) < 0 || (status = text(is, "B1", "Level(dB)")) < 0 ||
        is->settings.apply != 1)
        return status;
    if ((status = text(is, "C1", "G.168 Spec")) < 0)
        return status;
    return text(is, "E1", "Status");
}

#define HEADER_FOOTER_BYTES 255 /* the most a header or footer holds */

/* text as a header or footer shows it, in at most room bytes: each "&",
   which starts a code, doubled, and a longer text cut at a whole character
   rather than refused. */
static std::string shownText(const char *text, size_t room)
{
    std::string shown;
    for (const char *c = text; *c; c++) {
        if (shown.size() + (*c == '&' ? 2 : 1) > room) {
            while (!shown.empty() && ((unsigned char)shown.back() & 0xC0) == 0x80)
                shown.pop_back();
            if (!shown.empty() && (unsigned char)shown.back() >= 0xC0)
                shown.pop_back();
            break;
        }
        shown += *c == '&' ? "&&" : std::string(1, *c);
    }
    return shown;
}

/* A FAIL's line in a header is dark red, dark enough to print as near
   black in greyscale, where the bold word stands out; the others' black.
   &B switches bold on and off, &K sets the ink of what follows. Gnumeric
   (1.12) knows neither code: it leaves out "&B" and shows the ink's digits,
   so the ink is given once, and only for a FAIL. */
#define HEADER_FAIL_INK "&KC00000"

std::string verdictHeader(int verdict, const char *words)
{
    const char *word = verdict == VERDICT_FAIL   ? HEADER_FAIL_INK "FAIL"
                       : verdict == VERDICT_PASS ? "PASS"
                       : verdict == VERDICT_NORQ ? "NoRq"
                                                 : "No limit";
    std::string header = std::string("&L&B") + word + "&B";
    if (*words)
        header += ": " + shownText(words, HEADER_FOOTER_BYTES - header.size() - 2);
    return header;
}

int setSheetPrinting(workbook_host::Sheet &sheet, int titleFirstRow, int titleLastRow, int firstPageRows,
                     const char *resultFile, char *err)
{
    using namespace workbook_host;
    static const char codes[] = "&C&A&RPage &P of &N";
    const char *slash = strrchr(resultFile, '/');
    std::string name = shownText(slash ? slash + 1 : resultFile, HEADER_FOOTER_BYTES - (sizeof codes - 1) - 2);
    std::string footer = "&L" + name + codes;
    setOrientation(sheet, PAGE_LANDSCAPE);
    setPaperSize(sheet, localePaperSize());
    if (fitToPagesWide(sheet, 1, err) < 0 || setPrintTitleRows(sheet, titleFirstRow, titleLastRow, err) < 0 ||
        setPrintFooter(sheet, footer.c_str(), err) < 0 ||
        (firstPageRows > 0 && addRowBreak(sheet, firstPageRows, err) < 0))
        return -1;
    return 0;
}

/* How a run sheet prints, and what a reader that does not calculate shows
   of its file-name formula: the path the workbook is saved at. Returns 0,
   or -1 with the reason in is->error. */
static int finishRunSheet(ImportState *is)
{
    using namespace workbook_host;
    Workbook *book;
    Sheet *sheet;
    if (sheetOfHandle(is->sheet, &book, &sheet, is->error) < 0)
        return -1;
    setFormulaResult(*sheet, CellRange{9, 6, 9, 6}, FORMULA_RESULT_PATH); /* G10 */
    if (setSheetPrinting(*sheet, 0, 0, RUN_SHEET_FIRST_PAGE_ROWS, is->path, is->error) < 0)
        return -1;
    if (is->settings.printAllRows != 1 && setPrintArea(*sheet, RUN_SHEET_PRINT_AREA, is->error) < 0)
        return -1;
    return 0;
}

int formatResultSheet(ImportState *is)
{
    int status;
    if ((status = width(is, "C1", 11)) < 0 || (status = width(is, "F1", 14)) < 0 ||
        (status = width(is, "G1", 44)) < 0)
        goto failed;
    if ((is->layout == LAYOUT_CONDITIONS || is->layout == LAYOUT_JITTER) &&
        (status = formatParameterBlock(is)) < 0)
        goto failed;
    if ((status = formatRunBlock(is)) < 0 || (status = formatSampleHeadings(is)) < 0)
        goto failed;
    return finishRunSheet(is);
failed:
    CA_GetAutomationErrorString(status, is->error, ERROR_TEXT_SIZE);
    return status;
}
