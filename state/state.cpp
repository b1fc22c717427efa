/*
 * Storage of the program-wide working state declared in state.h, with the
 * values every variable has when the program starts.
 */
#include "state/state.h"

#include <stdarg.h>
#include <stdio.h>

ImportState importState;
char (&errorText)[ERROR_TEXT_SIZE] = importState.error;
char (&resultFilePath)[PATH_SIZE] = importState.path;
int &resultFile = importState.file;
int &recordLayout = importState.layout;
char (&savedWorkbook)[PATH_SIZE] = importState.savedWorkbook;
ResultRecord &resultRecord = importState.record;
double (&levelData)[SAMPLE_CAPACITY] = importState.level;
double (&timeData)[SAMPLE_CAPACITY] = importState.time;
int &lastRow = importState.lastRow;
int &specStatus = importState.specStatus;
int &testIndex = importState.testIndex;
std::vector<RunFacts> &runFacts = importState.runs;
int &workbookHandle = importState.workbook;
int &sheetHandle = importState.sheet;
int &chartHandle = importState.chart;
int &probeSheetHandle = importState.probeSheet;

int panelHandle;

double noiseReference = -40.0;

int excelApp;
int excelStarted;
int excelVisible;

int setError(char *err, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(err, ERROR_TEXT_SIZE, format, args);
    va_end(args);
    return -1;
}
