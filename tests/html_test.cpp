/*
 * The HTML report's writer: its escaping, the document's structure, the
 * charts' paths sample by sample, the verdicts' colours, and the runs'
 * series on their way from a batch's child to its parent. What a browser
 * and a strict parser make of whole reports is for the end-to-end tests.
 */
#include "cli/cli.h"
#include "reports/reports.h"
#include "state/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counts occurrences that do not overlap. `part` must not be empty, as the search would then stay
// at the same place for ever.
int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

/* The d of the chart path of class `series` in the figure of run `run`
   (from 1) of the first file; "" when it has none. */
std::string pathOf(const std::string &page, int run, const char *series)
{
    // The closing quote and the attribute after it make the match exact: without them run 1 would
    // also match run 10, and a link or title with a similar id could be taken for the figure.
    std::string id = "id=\"file-1-run-" + std::to_string(run) + "\" tabindex";
    size_t figure = page.find(id);
    size_t end = page.find("</figure>", figure);
    std::string prefix = std::string("class=\"s ") + series + "\" d=\"";
    size_t at = page.find(prefix, figure);
    // A path found beyond the end of the figure belongs to a later run, so this run has none. The
    // search itself does not stop at the figure's end.
    if (figure == std::string::npos || at == std::string::npos || at > end)
        return "";
    at += prefix.size();
    // The data runs up to the next quote, so the result is the bare path, such as "M1 100l3 300".
    return page.substr(at, page.find('"', at) - at);
}

RunFacts runNamed(const char *sheet, int verdict, double deltaT = 0.1)
{
    // Everything not set below is zero, so the run has no margin and no history until a test gives
    // it some.
    RunFacts run = {};
    strcpy(run.sheetName, sheet);
    snprintf(run.record.testName, FIELD_SIZE, "G.168(2007) %s", sheet);
    run.record.deltaT = deltaT;
    run.verdict = verdict;
    run.testIndex = 0;
    return run;
}

// `series` goes with `runs` by position, one for each run, or is left empty to stand for runs
// whose samples were not kept.
ImportFacts fileOf(const std::vector<RunFacts> &runs, const std::vector<RunSeries> &series)
{
    ImportFacts facts;
    facts.file = "suite.csv";
    facts.path = "/lab/suite.csv";
    facts.workbook = "/lab/suite.xlsx";
    facts.imported = 1;
    facts.runs = runs;
    facts.series = series;
    return facts;
}

TEST(HtmlText, EscapesMarkupAndWhatHtmlCannotHold)
{
    struct {
        // Bytes as they may come from an imported file: markup, control bytes, Latin-1 and UTF-8.
        // In some cases the literal is split so that a following letter is not read as part of a
        // hexadecimal escape.
        const char *given;
        // What stands in the page. A byte or character that HTML cannot hold becomes U+FFFD, the
        // bytes EF BF BD, instead of vanishing. The colon is escaped after http and file, which
        // lets the next test demand a page without any such address.
        const char *shown;
    } cases[] = {
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a & \"b\" 'c'", "a &amp; &quot;b&quot; &#39;c&#39;"},
        {"http://x file:/y", "http&#58;//x file&#58;/y"},
        {"tab\tline\nend\r", "tab\tline\nend\r"},
        {"\x01\x1b[31m\x7f", "\xEF\xBF\xBD\xEF\xBF\xBD[31m\xEF\xBF\xBD"},
        {"caf\xe9", "caf\xC3\xA9"},                                         /* Latin-1, as the workbook reads it */
        {"\xC2\x85 next line", "\xEF\xBF\xBD next line"},                   /* a C1 control in UTF-8 */
        {"\xEF\xB7\x90 nonchar", "\xEF\xBF\xBD nonchar"},                   /* U+FDD0 */
        {"\xE2\x80\x94 \xF0\x9F\x93\x88", "\xE2\x80\x94 \xF0\x9F\x93\x88"}, /* kept as they are */
        /* a bidirectional embedding or isolate left open is closed at the
           end; a closing mark with nothing of its kind open is left out */
        {"2Aa \xE2\x80\xAE"
         "x",
         "2Aa \xE2\x80\xAE"
         "x\xE2\x80\xAC"},
        {"\xE2\x81\xA7"
         "a\xE2\x80\xAB"
         "b",
         "\xE2\x81\xA7"
         "a\xE2\x80\xAB"
         "b\xE2\x80\xAC\xE2\x81\xA9"},
        {"\xE2\x81\xA6"
         "a\xE2\x80\xAB"
         "b\xE2\x81\xA9"
         "c",
         "\xE2\x81\xA6"
         "a\xE2\x80\xAB"
         "b\xE2\x81\xA9"
         "c"},
        {"a\xE2\x80\xAC\xE2\x81\xA9"
         "b\xE2\x80\xAE\xE2\x80\xAC",
         "ab\xE2\x80\xAE\xE2\x80\xAC"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlText(c.given), c.shown) << c.given;
}

TEST(HtmlReport, OneDocumentWithATableRowAndAChartPerRunInOrder)
{
    ImportFacts first =
        fileOf({runNamed("2Aa - first", VERDICT_FAIL), runNamed("3A - <b>second</b>", VERDICT_PASS),
                runNamed("9 - third", VERDICT_NO_LIMIT)},
               {});
    // Only the third run gets a reason, which must then show up in its row of the table.
    first.runs[2].lookup.outcome = NO_LIMIT_UNKNOWN_TEST;
    strcpy(first.runs[2].lookup.reason, "Test Spec name not found");
    // A file that failed has an error and no runs. It still gets a section and is counted in the
    // totals, but adds no row and no figure.
    ImportFacts failed;
    failed.file = "bad <1>.csv";
    failed.error = "ERROR! No applicable data found in file: bad <1>.csv";
    ReportContext heading;
    heading.program = "kovan-report";
    heading.version = "1.2.3";
    heading.hostname = "lab<pc>";
    heading.options = {{"applySpec", "true"}, {"html", "\"r.html\""}};
    std::string page = htmlReport(heading, {first, failed});

    // Searching backwards from position 0 can match only at the start, so the result is 0 if the
    // page begins with this text.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
    EXPECT_EQ(count(page, "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "), 1);
    // The 7 skips the quote and "nonce-", leaving the 32 hexadecimal digits that the style and the
    // script must repeat.
    size_t nonce = page.find("'nonce-") + 7;
    std::string value = page.substr(nonce, 32);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(count(page, "nonce=\"" + value + "\">"), 2); /* the style and the script, and only they */
    EXPECT_EQ(count(page, "<script"), 1);
    EXPECT_EQ(count(page, "http:") + count(page, "https:") + count(page, "file:"), 0);
    EXPECT_EQ(htmlReport(heading, {first}).find(value), std::string::npos) << "a nonce is never used twice";

    EXPECT_EQ(count(page, "<section class=\"file\""), 2);
    EXPECT_EQ(count(page, "<tr class="), 3);
    EXPECT_EQ(count(page, "<figure class=\"run"), 3);
    EXPECT_EQ(count(page, "<svg class=\"chart\""), 3);
    EXPECT_EQ(count(page, "<svg"), 3) << "an <svg> is a run's chart";
    size_t a = page.find("<figure class=\"run fail\" id=\"file-1-run-1\"");
    size_t b = page.find("<figure class=\"run pass\" id=\"file-1-run-2\"");
    size_t c = page.find("<figure class=\"run nolimit\" id=\"file-1-run-3\"");
    // A figure that is missing gives npos, the largest value. The comparisons catch that for the
    // first two, and the last condition for the third.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos);
    EXPECT_NE(page.find("3A - &lt;b&gt;second&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>second"), std::string::npos);
    EXPECT_NE(page.find("<td><bdi>Test Spec name not found</bdi></td>"), std::string::npos);
    EXPECT_NE(page.find("<h2 id=\"file-2-h\" tabindex=\"0\"><bdi>bad &lt;1&gt;.csv</bdi></h2>"),
              std::string::npos);
    EXPECT_NE(page.find("The import failed: <bdi>ERROR! No applicable data found in file&#58; bad &lt;1&gt;.csv"),
              std::string::npos);
    EXPECT_NE(page.find("<dd><bdi>lab&lt;pc&gt;</bdi></dd>"), std::string::npos);
    EXPECT_NE(page.find("<dt>html</dt><dd><bdi>&quot;r.html&quot;</bdi></dd>"), std::string::npos);
    EXPECT_NE(page.find("2 files: 1 imported, 1 failed; 3 runs: 1 PASS, 1 FAIL, 0 NoRq, 1 no limit"),
              std::string::npos);
    /* Runs without series still have their chart, with its axes. */
    EXPECT_EQ(count(page, ">no samples<"), 3);
    EXPECT_EQ(count(page, ">Time(sec)</text>"), 3);
}

TEST(HtmlReport, ChartPathsInSamplesAndHundredthsOfADecibel)
{
    const double inf = INFINITY;
    struct {
        // One value for each sample, in dB. The paths count samples from 1 and hundredths of a dB
        // downwards, so -1 at the first sample is "M1 100". In the first case "l3 300" covers
        // three equal steps to -4, "1 0" the level stretch, and "1-550" the rise from 400 to -150.
        std::vector<float> level, upper, lower;
        // May be empty, and then no FAIL is marked. Otherwise a sample with VERDICT_NORQ is left
        // out of the limit's line, so in the third case that line starts at sample 2.
        std::vector<unsigned char> verdicts;
        const char *levelPath, *limitPath, *lowerPath, *failPath;
        // May be shorter than the levels: two values under three samples give a path that ends at
        // the second.
        std::vector<float> baseline;
        const char *baselinePath;
    } cases[] = {
        /* A straight stretch is one step; y runs downwards. */
        {{-1, -2, -3, -4, -4, 1.5f}, {}, {}, {}, "M1 100l3 300 1 0 1-550", "", "", "", {}, ""},
        /* A sample no chart can show leaves a gap; a lone one is a dot. */
        {{-1, NAN, -3, (float)inf, -5, -5}, {}, {}, {}, "M1 100h0M3 300h0M5 500l1 0", "", "", "", {}, ""},
        /* No line where a sample has no requirement; a dot per FAIL. */
        {{-20, -30, -9, -8},
         {-10, -10, -10, -10},
         {},
         {VERDICT_NORQ, VERDICT_PASS, VERDICT_FAIL, VERDICT_FAIL},
         "M1 2000l1 1000 1-2100 1-100",
         "M2 1000l2 0",
         "",
         "M3 900h0m1-100h0",
         {},
         ""},
        /* A band: both edges, 0.01 dB apart. */
        {{-30.004f, -30.006f},
         {-28.01f, -28},
         {-32, -32},
         {VERDICT_PASS, VERDICT_PASS},
         "M1 3000l1 1",
         "M1 2801l1-1",
         "M1 3200l1 0",
         "",
         {},
         ""},
        /* A regression: its baseline's levels, as far as they reach. */
        {{-20, -21, -22},
         {-25, -25, -25},
         {},
         {VERDICT_FAIL, VERDICT_FAIL, VERDICT_FAIL},
         "M1 2000l2 200",
         "M1 2500l2 0",
         "",
         "M1 2000h0m1 100h0m1 100h0",
         {-30, -31},
         "M1 3000l1 100"},
    };
    int n = 0;
    for (const auto &c : cases) {
        RunSeries series = {c.level, c.upper, c.lower, c.verdicts, c.baseline};
        std::string page = htmlReport({}, {fileOf({runNamed("run", VERDICT_PASS)}, {series})});
        // In the band case each level is rounded by itself: -30.004 gives 3000 and -30.006 gives
        // 3001, hence the step of 1.
        EXPECT_EQ(pathOf(page, 1, "level"), c.levelPath) << n;
        EXPECT_EQ(pathOf(page, 1, "limit"), c.limitPath) << n;
        EXPECT_EQ(pathOf(page, 1, "lower"), c.lowerPath) << n;
        EXPECT_EQ(pathOf(page, 1, "fails"), c.failPath) << n;
        EXPECT_EQ(pathOf(page, 1, "baseline"), c.baselinePath) << n;
        // The count takes in the samples that leave a gap, so it matches the series and not the
        // points drawn.
        EXPECT_NE(page.find("data-n=\"" + std::to_string(c.level.size()) + "\""), std::string::npos) << n;
        n++;
    }
}

TEST(HtmlReport, TheChartsTextAlternativeIsItsVerdictAndWorstMargin)
{
    RunFacts run = runNamed("2Aa - x", VERDICT_FAIL, 0.01);
    // Without this flag the margin below would not count as known. The values have extra digits on
    // purpose: 1.904 must be shown as 1.90 and 0.4200001 as 0.42, both in the title and in the
    // table.
    run.hasMargin = 1;
    run.worstMargin = 1.904;
    run.worstMarginTime = 0.4200001;
    std::string page = htmlReport({}, {fileOf({run}, {RunSeries{{-1, -2}, {}, {}, {}, {}}})});
    EXPECT_NE(page.find("<title id=\"file-1-run-1-t\">2Aa - x: FAIL, worst margin 1.90 dB at 0.42 s</title>"),
              std::string::npos);
    EXPECT_NE(page.find("role=\"img\" aria-labelledby=\"file-1-run-1-t\""), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\" data-v=\"1.90\">1.90</td><td class=\"n\" data-v=\"0.42\">0.42</td>"),
              std::string::npos);
}

/* WCAG's relative luminance of 0xRRGGBB and the contrast of two. */
double luminance(unsigned rgb)
{
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; i++) {
        // Takes red, green and blue in turn by shifting 16, 8 and 0 bits, and scales each to
        // between 0 and 1.
        double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
        // Undoes the gamma of sRGB, which is linear near black and a power curve above. The
        // weights add up to 1, so white comes out as 1 and black as 0.
        sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double contrast(unsigned a, unsigned b)
{
    // The order of the two colours does not matter, as the lighter goes on top. The result runs
    // from 1 for equal colours to 21 for black on white: 1.05 / 0.05.
    double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(HtmlReport, VerdictColoursReadAndKeepApartInGreyscale)
{
    // 4.5 is the least contrast that WCAG's level AA asks for text of normal size.
    EXPECT_GE(contrast(HTML_FAIL_INK, HTML_FAIL_BACKGROUND), 4.5);
    EXPECT_GE(contrast(HTML_PASS_INK, HTML_PASS_BACKGROUND), 4.5);
    EXPECT_GE(contrast(HTML_FAIL_BACKGROUND, HTML_PAGE_BACKGROUND), 4.5); /* the chart's FAIL marks */
    EXPECT_GE(contrast(HTML_PASS_INK, HTML_PAGE_BACKGROUND), 4.5);
    /* In greyscale a FAIL is dark and a PASS light. */
    EXPECT_GE(contrast(HTML_FAIL_BACKGROUND, HTML_PASS_BACKGROUND), 4.5);
    // Even a report without files carries the style sheet. This ties the constants measured above
    // to the colours the page really uses.
    std::string page = htmlReport({}, {});
    char css[64];
    snprintf(css, sizeof css, ".verdict.fail{color:#%06x;background:#%06x}", HTML_FAIL_INK, HTML_FAIL_BACKGROUND);
    EXPECT_NE(page.find(css), std::string::npos);
}

TEST(RunSeriesTransport, RoundTripsAndRefusesWhatIsCutShort)
{
    // The three runs cover uneven lengths, with a baseline shorter than its levels, a run with
    // nothing at all, and a run with only some of its lists. The empty one in the middle shows
    // that its place is kept.
    std::vector<RunSeries> sent = {{{-1.5f, -2.25f}, {-10, -10}, {}, {VERDICT_PASS, VERDICT_FAIL}, {-4.5f}},
                                   {{}, {}, {}, {}, {}},
                                   {{-3}, {1}, {-3}, {VERDICT_NORQ}, {}}};
    std::string bytes = seriesBytes(sent);
    std::vector<RunSeries> got;
    ASSERT_EQ(readSeries(bytes, sent.size(), &got), 0);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++) {
        EXPECT_EQ(got[i].level, sent[i].level);
        EXPECT_EQ(got[i].upper, sent[i].upper);
        EXPECT_EQ(got[i].lower, sent[i].lower);
        EXPECT_EQ(got[i].verdicts, sent[i].verdicts);
        EXPECT_EQ(got[i].baseline, sent[i].baseline);
    }
    // Every shorter length must be refused, wherever the cut falls. It starts at 1 because no
    // bytes at all are valid and mean that no series were kept, as the last check shows.
    for (size_t cut = 1; cut < bytes.size(); cut++)
        EXPECT_EQ(readSeries(bytes.substr(0, cut), sent.size(), &got), -1) << cut;
    EXPECT_EQ(readSeries(bytes, sent.size() + 1, &got), -1) << "one run short";
    // One byte too many is refused as well: the data must end exactly with the last run.
    EXPECT_EQ(readSeries(bytes + "x", sent.size(), &got), -1);
    EXPECT_EQ(readSeries("", 5, &got), 0) << "no series kept";
    EXPECT_TRUE(got.empty());
}

} // namespace
