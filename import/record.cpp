/*
 * The test-run record: text fields separated by single commas, the sample
 * interval in seconds, for layouts 2 and 3 six test conditions, then the echo
 * level samples in dB. The number of commas in the line decides how many
 * rows the sheet gets; reading stops at the first field that is missing or,
 * where a number belongs, is not one, and a record never shows more samples
 * than it holds. Every sample read is shown and judged: a short record's
 * 693 samples fill rows 2 to 694, while its Duration stays deltaT x 693,
 * the time of its last sample.
 */
#include "import/import.h"

#include "platform/files/texts.h"
#include "state/state.h"

#include <string.h>

#define SHORT_RECORD_SAMPLES 693 /* layout 1 short form, layouts 2 and 3 */
#define SHORT_RECORD_ROWS 694    /* rows 2..694: all 693 samples */
#define LONG_RECORD_ROWS 752     /* rows 2..752: all 751 samples */
#define LAYOUT1_LONG_FROM 701    /* provisional rows from which layout 1 is long */
#define MAX_FIELDS_BEFORE 8
#define MAX_FIELDS_AFTER 6

namespace {
/* A text field of the record, whichever record is being filled. */
typedef char (ResultRecord::*TextField)[FIELD_SIZE];

typedef struct LayoutFields {
    int commasBeforeSamples;                 /* subtracted from the comma count */
    TextField before[MAX_FIELDS_BEFORE + 1]; /* text fields before the interval, null-ended */
    TextField after[MAX_FIELDS_AFTER + 1];   /* text fields after it, null-ended */
} LayoutFields;
} // namespace

#define F(name) &ResultRecord::name

/* clang-format off */
static const LayoutFields layouts[] = {
    {4, {F(date), F(time), F(testName), F(spanName), F(channels), nullptr}, {nullptr}},
    {5, {F(date), F(time), F(testName), F(spanName), F(channels), F(destination), nullptr}, {nullptr}},
    {5,
     {F(date), F(time), F(testName), F(spanName), F(channels), F(destination), nullptr},
     {F(lRin), F(lSgen), F(freq), F(hybridModel), F(hybridLevel), F(hybridDelay), nullptr}},
    {5,
     {F(date), F(time), F(testName), F(spanName), F(channels), F(jitterBuffer), F(packetSize), F(destination), nullptr},
     {F(lRin), F(lSgen), F(freq), F(hybridModel), F(hybridLevel), F(hybridDelay), nullptr}},
};
/* clang-format on */

/* A cursor over the comma-separated fields of one line. */
namespace {
typedef struct FieldReader {
    const char *next; /* start of the next field; null after the last */
} FieldReader;
} // namespace

/* The next field as [start, start + length). Returns 0, or -1 when the line
   has no more fields. */
static int nextField(FieldReader *reader, const char **start, int *length)
{
    if (!reader->next)
        return -1;
    const char *comma = strchr(reader->next, ',');
    *start = reader->next;
    *length = comma ? (int)(comma - reader->next) : (int)strlen(reader->next);
    reader->next = comma ? comma + 1 : nullptr;
    return 0;
}

/* Reads the next field as text, cut to the field size without splitting a
   character. */
static int readText(FieldReader *reader, char *field)
{
    const char *start;
    int length;
    if (nextField(reader, &start, &length) < 0)
        return -1;
    CopyCharacters(field, FIELD_SIZE, start, length);
    return 0;
}

/* Reads the next field as a number; blanks around it are allowed. */
static int readNumber(FieldReader *reader, double *value)
{
    const char *start;
    int length;
    double number;
    if (nextField(reader, &start, &length) < 0)
        return -1;
    int used = ScanNumber(start, length, &number);
    if (used == 0)
        return -1;
    while (used < length && (start[used] == ' ' || start[used] == '\t'))
        used++;
    if (used != length)
        return -1;
    *value = number;
    return 0;
}

/* Reads the text fields, the interval and the conditions. Returns 0 when the
   samples can follow, -1 when the line ended or the interval is no number. */
static int readHead(ResultRecord *r, FieldReader *reader, const LayoutFields *fields)
{
    for (int i = 0; fields->before[i]; i++)
        if (readText(reader, r->*fields->before[i]) < 0)
            return -1;
    if (readNumber(reader, &r->deltaT) < 0)
        return -1;
    for (int i = 0; fields->after[i]; i++)
        if (readText(reader, r->*fields->after[i]) < 0)
            return -1;
    return 0;
}

void parseTestRunRecord(ImportState *is, const char *line, int layout)
{
    ResultRecord &r = is->record;
    if (layout < LAYOUT_PLAIN || layout > LAYOUT_JITTER)
        layout = LAYOUT_PLAIN;
    const LayoutFields *fields = &layouts[layout];
    int commas = 0;
    for (const char *p = line; *p; p++)
        commas += *p == ',';
    int rows = commas - fields->commasBeforeSamples;
    int maxSamples = SAMPLE_CAPACITY - 1;
    if (layout == LAYOUT_DESTINATION) {
        rows = rows < LAYOUT1_LONG_FROM ? SHORT_RECORD_ROWS : LONG_RECORD_ROWS;
        maxSamples = rows == SHORT_RECORD_ROWS ? SHORT_RECORD_SAMPLES : SAMPLE_CAPACITY - 1;
    } else if (layout != LAYOUT_PLAIN) {
        rows = SHORT_RECORD_ROWS;
        maxSamples = SHORT_RECORD_SAMPLES;
    }
    int shortForm = rows == SHORT_RECORD_ROWS;

    r = {};
    FieldReader reader = {line};
    int samples = 0;
    if (readHead(&r, &reader, fields) == 0)
        while (samples < maxSamples && readNumber(&reader, &is->level[samples]) == 0)
            samples++;

    if (rows > samples + 1)
        rows = samples + 1;
    if (rows > SAMPLE_CAPACITY)
        rows = SAMPLE_CAPACITY;
    is->lastRow = rows < 1 ? 1 : rows;
    /* The Duration counts rows as the instrument's own short form does,
       693 at most, which is the time of the 693rd sample; the long form and
       layout 0 count their rows up to the last. */
    int durationRows = shortForm && is->lastRow > SHORT_RECORD_SAMPLES ? SHORT_RECORD_SAMPLES : is->lastRow;
    FmtFixed(r.duration, FIELD_SIZE, r.deltaT * durationRows, 1);
    for (int i = 0; i < is->lastRow; i++)
        is->time[i] = r.deltaT * (i + 1);
}
