/*
 * The test-run record: how the comma count, the layout and what the line
 * really holds decide the rows, the fields and the times.
 */
#include "import/import.h"
#include "platform/files.h"
#include "state/state.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

static const std::vector<std::string> plainFields = {"01/02/2011", "10:00:00", "G.168(2007) 2Aa - x", "Span", "1"};
static const std::vector<std::string> destFields = {"01/02/2011", "10:00:00", "G.168(2007) 2Aa - x",
                                                    "Span",       "1",        "ECAN"};
static const std::vector<std::string> jitterFields = {
    "01/02/2011", "10:00:00", "G.168(2007) 2Aa - x", "Span", "1", "60", "20", "ECAN"};
static const std::vector<std::string> conditions = {"-20", "-40", "1004", "1", "-6.9", "5"};

struct RecordCase {
    const char *name;
    int layout;
    std::string line;
    int lastRow;
    int samplesShown; /* lastRow - 1, checked against the generated values */
    const char *duration;
};

TEST(Record, RowsFollowTheCommasTheLayoutAndTheSamplesRead)
{
    const RecordCase cases[] = {
        {"layout 1, 693 samples", 1, recordLine(destFields, "0.1", {}, 693), 693, 692, "69.3"},
        {"layout 1, 699 samples is short", 1, recordLine(destFields, "0.1", {}, 699), 693, 692, "69.3"},
        {"layout 1, 700 samples is long", 1, recordLine(destFields, "0.1", {}, 700), 701, 700, "70.1"},
        {"layout 1, 751 samples", 1, recordLine(destFields, "0.1", {}, 751), 752, 751, "75.2"},
        {"layout 1, 692 and a trailing comma", 1, recordLine(destFields, "0.1", {}, 692, -6, -0.1, true), 693, 692,
         "69.3"},
        {"layout 1, damaged after 100", 1, recordLine(destFields, "0.1", {}, 100) + ",junk,-1.0", 101, 100,
         "10.1"},
        {"layout 0, 100 samples", 0, recordLine(plainFields, "0.1", {}, 100), 101, 100, "10.1"},
        {"layout 0, trailing comma", 0, recordLine(plainFields, "0.1", {}, 100, -6, -0.1, true), 101, 100, "10.1"},
        {"layout 0, 800 samples", 0, recordLine(plainFields, "0.1", {}, 800), 752, 751, "75.2"},
        {"layout 0, no samples", 0, recordLine(plainFields, "0.1", {}, 0), 1, 0, "0.1"},
        {"layout 0, a bare marker", 0, "G.168", 1, 0, "0.0"},
        {"layout 2, 693 samples", 2, recordLine(destFields, "0.1", conditions, 693), 693, 692, "69.3"},
        {"layout 2, 751 samples", 2, recordLine(destFields, "0.1", conditions, 751), 693, 692, "69.3"},
        {"layout 2, 10 samples", 2, recordLine(destFields, "0.1", conditions, 10), 11, 10, "1.1"},
        {"layout 3, 693 samples", 3, recordLine(jitterFields, "0.05", conditions, 693), 693, 692, "34.6"},
        {"interval with sign and exponent", 1, recordLine(destFields, "+1e-1", {}, 10), 11, 10, "1.1"},
        {"interval not a number", 1, recordLine(destFields, "fast", {}, 10), 1, 0, "0.0"},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        resetProgramState();
        parseTestRunRecord(c.line.c_str(), c.layout);
        EXPECT_EQ(lastRow, c.lastRow);
        EXPECT_STREQ(resultRecord.duration, c.duration);
        for (int i = 0; i < c.samplesShown; i++)
            ASSERT_DOUBLE_EQ(levelData[i], -6.0 - 0.1 * i) << "sample " << i;
        for (int i = 0; i < lastRow; i++)
            ASSERT_DOUBLE_EQ(timeData[i], resultRecord.deltaT * (i + 1)) << "time " << i;
    }
}

TEST(Record, FieldsGoWhereTheirLayoutPutsThem)
{
    resetProgramState();
    parseTestRunRecord(recordLine(jitterFields, "0.1", {"L-20", "-40", "1004", "3", "-6.9", "5"}, 3).c_str(), 3);
    const ResultRecord &r = resultRecord;
    EXPECT_STREQ(r.date, "01/02/2011");
    EXPECT_STREQ(r.time, "10:00:00");
    EXPECT_STREQ(r.testName, "G.168(2007) 2Aa - x");
    EXPECT_STREQ(r.spanName, "Span");
    EXPECT_STREQ(r.channels, "1");
    EXPECT_STREQ(r.jitterBuffer, "60");
    EXPECT_STREQ(r.packetSize, "20");
    EXPECT_STREQ(r.destination, "ECAN");
    EXPECT_STREQ(r.lRin, "L-20");
    EXPECT_STREQ(r.lSgen, "-40");
    EXPECT_STREQ(r.freq, "1004");
    EXPECT_STREQ(r.hybridModel, "3");
    EXPECT_STREQ(r.hybridLevel, "-6.9");
    EXPECT_STREQ(r.hybridDelay, "5");
    EXPECT_DOUBLE_EQ(r.deltaT, 0.1);
}

TEST(Record, ARecordNeverShowsWhatItDoesNotHold)
{
    resetProgramState();
    parseTestRunRecord(recordLine(destFields, "0.1", conditions, 693).c_str(), 2);
    parseTestRunRecord("05/05/2011,11:00:00,G.168(2007) 3C - y", 2);
    const ResultRecord &r = resultRecord;
    EXPECT_STREQ(r.testName, "G.168(2007) 3C - y");
    EXPECT_STREQ(r.spanName, "");
    EXPECT_STREQ(r.destination, "");
    EXPECT_STREQ(r.lRin, "");
    EXPECT_STREQ(r.hybridDelay, "");
    EXPECT_EQ(r.deltaT, 0.0);
    EXPECT_EQ(lastRow, 1);

    std::string longName(80, 'N');
    parseTestRunRecord(recordLine({"d", "t", longName, "s", "c", "e"}, "0.1", {}, 2).c_str(), 1);
    EXPECT_EQ(std::string(r.testName), std::string(59, 'N'));
    EXPECT_STREQ(r.spanName, "s");
}

TEST(Record, AFieldCutToItsSizeKeepsWholeCharacters)
{
    resetProgramState();
    const std::string n58(58, 'N');
    std::string line = recordLine({"d", "t", n58 + "\xC3\xA9", std::string(57, 'S') + "\xE2\x82\xAC",
                                   n58 + "\xE9" + "x", std::string(59, 'C') + "\xC3\xA9"},
                                  "0.1", {}, 2);
    parseTestRunRecord(line.c_str(), 1);
    const ResultRecord &r = resultRecord;
    EXPECT_EQ(std::string(r.testName), n58);
    EXPECT_EQ(std::string(r.spanName), std::string(57, 'S'));
    EXPECT_EQ(std::string(r.channels), n58 + "\xE9");
    EXPECT_EQ(std::string(r.destination), std::string(59, 'C'));
    EXPECT_DOUBLE_EQ(r.deltaT, 0.1);
}

TEST(Record, ALineIsCutAt4999Characters)
{
    ScratchDir dir;
    resetProgramState();
    std::string line = recordLine(plainFields, "0.1", {}, 0);
    while (line.size() < 6000)
        line += ",-60.000";
    writeFile("long.csv", line + "\n");
    int h = CVI_OpenFile("long.csv", VAL_READ_ONLY, VAL_OPEN_AS_IS, VAL_ASCII);
    ASSERT_EQ(ReadLine(h, lineBuffer, LINE_SIZE - 1), 4999);
    CVI_CloseFile(h);
    parseTestRunRecord(lineBuffer, 0);
    int commas = 0;
    for (int i = 0; i < 4999; i++)
        commas += line[i] == ',';
    EXPECT_EQ(lastRow, commas - 4);
}

TEST(Record, NumbersIgnoreTheUsersLocale)
{
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    resetProgramState();
    parseTestRunRecord("d,t,G.168 x,s,c,e,0.1,-6.5,-7.25", 1);
    setlocale(LC_ALL, "C");
    EXPECT_DOUBLE_EQ(resultRecord.deltaT, 0.1);
    EXPECT_DOUBLE_EQ(levelData[1], -7.25);
    EXPECT_EQ(lastRow, 3);
    EXPECT_STREQ(resultRecord.duration, "0.3");
}
