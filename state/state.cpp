/*
 * Storage of the program-wide working state declared in state.h, with the
 * values every variable has when the program starts.
 */
#include "state/state.h"

#include <stdarg.h>
#include <stdio.h>

char errorText[ERROR_TEXT_SIZE];

int panelHandle;
int applySpec;
int summarySheet;

char resultFilePath[PATH_SIZE];
int resultFile;
int recordLayout;
char outputPath[PATH_SIZE];
char outputDirectory[PATH_SIZE];
char savedWorkbook[PATH_SIZE];

ResultRecord resultRecord;
double levelData[SAMPLE_CAPACITY];
double timeData[SAMPLE_CAPACITY];
int lastRow;
int specStatus;
int testIndex;

std::vector<RunFacts> runFacts;

double noiseReference = -40.0;

int excelApp;
int workbookHandle;
int sheetHandle;
int chartHandle;
int probeSheetHandle;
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
