/*
 * Spreadsheet automation: stands in for the automation library that drove a
 * desktop spreadsheet application. On Linux there is no such server, so this
 * is a workbook host of our own: applications, workbooks, worksheets, cells,
 * formats and charts live in memory behind integer handles, and a workbook is
 * saved as .xlsx by a writer of our own (ExcelHost_SaveWorkbook). Status codes
 * follow the automation convention: 0 or more is success, negative a failure
 * whose text CA_GetAutomationErrorString gives. Colours arrive as 0xRRGGBB.
 *
 * Legacy names: the functions in the run-time's style (ExcelRpt_*, CA_*) keep
 * the names and arguments of what they stand in for, which the callers were
 * written against, and only the attributes those callers use; they are
 * thin adapters over the typed operations of excel_model.h, and not a
 * style to follow: a new feature is a typed operation there.
 */
#ifndef KOVAN_PLATFORM_EXCEL_H
#define KOVAN_PLATFORM_EXCEL_H

/* Thread style for CA_InitActiveXThreadStyleForCurrentThread. */
#define COINIT_APARTMENTTHREADED 2

/* Attributes and constants of the operations below. */
#define ER_AP_ATTR_VISIBLE 1
#define ER_WS_ATTR_NAME 4
#define ExRConst_dataDouble 105
#define ExRConst_dataString 115
#define ER_CR_ATTR_FORMULA 6
#define ER_CR_ATTR_HORIZ_ALIGN 10
#define ER_CR_ATTR_BGCOLOR 12
#define ER_CR_ATTR_FONT_COLOR 14
#define ER_CR_ATTR_COLUMN_WIDTH 25
#define ExRConst_HAlignLeft (-4131)
#define ExRConst_HAlignRight (-4152)
#define ExRConst_SlantDashDot 13
#define ExRConst_Thick 4
#define ExRConst_EdgeBottom 16
#define ExRConst_EdgeLeft 32
#define ExRConst_EdgeRight 64
#define ExRConst_EdgeTop 128
#define ExRConst_OutlineEdges 240
#define ExRConst_GalleryBar 2    /* clustered bars (horizontal), their names beside them */
#define ExRConst_GalleryColumn 3 /* clustered columns (vertical bars) */
#define ExRConst_GalleryLine 4
#define ExRConst_Columns 2
#define ER_CH_AXIS_CATEGORY 1
#define ER_CH_AXIS_PRIMARY 1
#define ER_CH_ATTR_MAJOR_TICK_MARK 41
#define ExRConst_TickMarkNone (-4142)

/* Failure codes of the host. */
#define EXCEL_E_FAIL (-2147467259)            /* an injected fault */
#define EXCEL_E_HANDLE (-2147024890)          /* not a handle of the right kind */
#define EXCEL_E_INVALIDARG (-2147024809)      /* an argument out of range */
#define EXCEL_E_NO_SERVER (-2147221164)       /* the application cannot start */
#define EXCEL_E_SERVER_GONE (-2147023174)     /* the application has quit */
#define EXCEL_E_WRONG_THREAD (-2147417842)    /* called from another thread */
#define EXCEL_E_BAD_RANGE (-2146827284)       /* malformed A1 range */
#define EXCEL_E_RANGE_TOO_LARGE (-2146827283) /* range beyond what the host holds */
#define EXCEL_E_NO_SHEET (-2146827282)        /* no worksheet at that index */
#define EXCEL_E_NAME_LENGTH (-2146827281)     /* sheet name not 1 to 31 characters */
#define EXCEL_E_NAME_CHARS (-2146827280)      /* sheet name with : \ / ? * [ ] */
#define EXCEL_E_NAME_CONTROL (-2146827275)    /* sheet name with a control character */
#define EXCEL_E_NAME_APOSTROPHE (-2146827279) /* sheet name with ' first or last */
#define EXCEL_E_NAME_RESERVED (-2146827278)   /* the reserved name History */
#define EXCEL_E_NAME_TAKEN (-2146827277)      /* name taken, letter case aside */
#define EXCEL_E_SAVE (-2146827276)            /* the workbook could not be written */
#define EXCEL_E_NO_TARGET (-2146827264)       /* no worksheet of that name to link to */

/* Records the calling thread as the one that drives the host; calls from any
   other thread then fail with EXCEL_E_WRONG_THREAD. Returns 0. */
int CA_InitActiveXThreadStyleForCurrentThread(void *reserved, int threadStyle);

/* Releases a handle; the object it referred to stays. Returns 0 or negative. */
int CA_DiscardObjHandle(int handle);

/* Writes the description of code into buffer (size bytes), cut to fit and
   always terminated. Returns 0, or negative when size is 0 or less. */
int CA_GetAutomationErrorString(int code, char *buffer, int size);

/* Starts an application, visible when visible is non-zero. Returns 0 with its
   handle in *application, or EXCEL_E_NO_SERVER. */
int ExcelRpt_ApplicationNew(int visible, int *application);

/* Reads an application attribute, ER_AP_ATTR_VISIBLE (0 or 1), into
   *value. Returns 0 or negative. */
int ExcelRpt_GetApplicationAttribute(int application, int attribute, int *value);

/* Quits the application; its workbooks are closed. Returns 0 or negative. */
int ExcelRpt_ApplicationQuit(int application);

/* Adds a workbook holding Sheet1, Sheet2 and Sheet3, created now (its
   creation time is a document property). Returns 0 with its handle in
   *workbook, or negative. */
int ExcelRpt_WorkbookNew(int application, int *workbook);

/* The worksheet at a 1-based index into *sheet. Returns 0, or
   EXCEL_E_NO_SHEET for an index that has none. */
int ExcelRpt_GetWorksheetFromIndex(int workbook, int index, int *sheet);

/* Adds a worksheet before sheet index, after the last one for -1.
   Returns 0 with its handle in *sheet, or negative. */
int ExcelRpt_WorksheetNew(int workbook, int index, int *sheet);

/* The worksheet whose name equals name byte for byte into *sheet; 0 when
   none does, which is still success. Returns 0 or negative. */
int ExcelRpt_GetWorksheetFromName(int workbook, const char *name, int *sheet);

/* Sets the worksheet attribute ER_WS_ATTR_NAME, which renames under the
   spreadsheet rules, which see the name as the file will hold it (UTF-8, or Latin-1 read
   as such): 1 to 31 characters, none of : \ / ? * [ ] or a control
   character, no apostrophe first or last, not History, and no other sheet's
   name in any letter case. Returns 0, or a negative code naming the rule
   broken. */
int ExcelRpt_SetWorksheetAttribute(int sheet, int attribute, const char *value);

/* Stores text (type ExRConst_dataString) in the first cell of range, never as
   a formula; numbers go through ExcelRpt_WriteData. Returns 0 or negative. */
int ExcelRpt_SetCellValue(int sheet, const char *range, int type, const char *text);

/* Writes a rows x columns array (doubles for ExRConst_dataDouble, char * for
   ExRConst_dataString) into range from its top-left cell; what falls outside
   the range is dropped. Returns 0 or negative. */
int ExcelRpt_WriteData(int sheet, const char *range, int type, int rows, int columns, const void *data);

/* Sets a range attribute: the formula (text), horizontal alignment, fill
   and font colour (int), the column width (double, whole columns).
   Returns 0 or negative. */
int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, int value);
int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, double value);
int ExcelRpt_SetCellRangeAttribute(int sheet, const char *range, int attribute, const char *value);

/* Draws the edges that edgeMask picks (ExRConst_Edge*) on the outside of
   range. Returns 0 or negative. */
int ExcelRpt_RangeBorder(int sheet, const char *range, int lineStyle, int colour, int weight, int edgeMask);

/* Adds an empty chart object at left, top, width, height (points).
   Returns 0 with its handle in *chart, or negative. */
int ExcelRpt_ChartAddtoWorksheet(int sheet, double left, double top, double width, double height, int *chart);

/* Configures the chart from range on dataSheet: gallery (line, column or bar),
   format, plot by, label counts, legend, and titles (null leaves one out).
   The range may list areas separated by commas ("A3:A9,Q3:Q9") that share
   their rows (plotted by columns) or columns (by rows); their lines follow
   each other as if adjacent. Returns 0 or negative. */
int ExcelRpt_ChartWizard(int chart, int dataSheet, const char *range, int gallery, int format, int plotBy,
                         int categoryLabels, int seriesLabels, int hasLegend, const char *title,
                         const char *categoryTitle, const char *valueTitle, const char *extraTitle);

/* Sets a chart axis attribute: the major tick marks of the primary
   category axis, ExRConst_TickMarkNone for none. Returns 0 or negative. */
int ExcelRpt_SetChartAxisAttribute(int chart, int axis, int axisGroup, int attribute, int value);

/*
 * Host services with no counterpart in the automation library. The test
 * seams (faults, counts, reading cells back) are in excel_testing.h.
 */

/* Called by a save after each sheet it has written, with the sheets
   written so far and their number, so that a window can show the save's
   progress and repaint meanwhile. The last call, with written equal to
   sheets, comes once the file is complete. */
typedef void (*SaveProgressHook)(int written, int sheets);

/* ExcelHost_SaveWorkbook flags. */
#define SAVE_REPLACE 1 /* replace an existing file (through its links); without it nothing is replaced */
#define SAVE_CLOSE 2   /* close the workbook, freeing each sheet as soon as it is written */

/* Saves the workbook as .xlsx at path: written beside it into a file without
   a name, which takes path's name only when complete. A replaced file keeps
   its mode, owner and group; a new one gets 0666 less the umask. Returns 0;
   SAVE_NOT_SYNCED when it is saved but its folder could not be synced, with
   SaveFileAtomically's message of that in err; or EXCEL_E_SAVE with
   "Cannot save the workbook as <path>: <reason>" in err (ERROR_TEXT_SIZE
   bytes; another failing code with its text there); with SAVE_CLOSE the
   workbook is closed either way. progress (null for none) is told of each
   sheet written. */
int ExcelHost_SaveWorkbook(int workbook, const char *path, int flags, SaveProgressHook progress, char *err);

/* Saves the workbook as ExcelHost_SaveWorkbook does without SAVE_REPLACE,
   as NumberedName(stem, ".xlsx", *number); when a name is found taken, also
   by a save of another process that ended first, the content is written
   again for the next number, up to lastNumber, so that its file-name
   formulas name the file it is saved as. Returns 0 with the number taken in
   *number (SAVE_NOT_SYNCED likewise, with its message in err), or
   EXCEL_E_SAVE with the message as ExcelHost_SaveWorkbook, err written only
   then. */
int ExcelHost_SaveWorkbookUnderFreeName(int workbook, const char *stem, int *number, int lastNumber, int flags,
                                        SaveProgressHook progress, char *err);

#endif
