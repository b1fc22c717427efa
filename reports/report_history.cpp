/*
 * The trend across builds in the HTML report (reports/report_history.h).
 * Everything is drawn into the page: the trend chart and a run's line of
 * margins as inline SVG, its strip of verdicts as lettered cells, so that
 * each reads without the script, in print and in greyscale: a verdict has
 * its letter as well as its colour, and a bar's parts differ in lightness
 * and pattern, each part named in its title and the counts in a table.
 */
#include "reports/report_history.h"

#include "g168/g168.h"
#include "import/history.h"
#include "reports/reports.h"
#include "state/state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

/* The trend chart's frame (its viewBox) and plot, in its pixels. */
#define TREND_LEFT 44
#define TREND_TOP 10
#define TREND_PLOT_HEIGHT 160
#define TREND_LABELS 100   /* below the plot at most: the builds' names, slanted */
#define TREND_STEP_MOST 44 /* a bar's room at most, and at least: */
#define TREND_STEP_LEAST 9
#define TREND_PLOT_WIDTH 880 /* what the bars share when there are many */
#define TREND_NAME_SHOWN 18  /* characters of a build's name under its bar; the title holds it whole */

/* A run's line of margins: a build's room, the height, and the margin
   (dB) either side of the limit that the line's scale always shows. */
#define SPARK_STEP 8
#define SPARK_HEIGHT 28
#define SPARK_PAD 3
#define SPARK_LEAST_DB 3.0

/* The verdicts as the bars stack them, from the bottom. */
static const int stackOrder[] = {VERDICT_PASS, VERDICT_FAIL, VERDICT_NORQ, VERDICT_NO_LIMIT};

static const char *verdictKey(int verdict)
{
    switch (verdict) {
    case VERDICT_PASS:
        return "pass";
    case VERDICT_FAIL:
        return "fail";
    case VERDICT_NORQ:
        return "norq";
    default:
        return "nolimit";
    }
}

/* A verdict's letter in a strip: P, F, N (NoRq), L (no limit). */
static const char *verdictLetter(int verdict)
{
    switch (verdict) {
    case VERDICT_PASS:
        return "P";
    case VERDICT_FAIL:
        return "F";
    case VERDICT_NORQ:
        return "N";
    default:
        return "L";
    }
}

/* A number of pixels to a tenth. */
static std::string px(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s == "-0" ? "0" : s;
}

/* The runs of every import by verdict: this build's bar. */
static std::vector<int> tonightVerdicts(const std::vector<ImportFacts> &imports)
{
    std::vector<int> counts(VERDICT_FAIL + 1, 0);
    for (const ImportFacts &facts : imports)
        for (const RunFacts &run : facts.runs)
            if (run.verdict >= 0 && run.verdict <= VERDICT_FAIL)
                counts[(size_t)run.verdict]++;
    return counts;
}

/* A build's name as shown under its bar: at most TREND_NAME_SHOWN
   characters (not bytes), then an ellipsis. */
static std::string shortName(const std::string &name)
{
    std::string out;
    int characters = 0;
    for (size_t i = 0; i < name.size(); i++) {
        if (((unsigned char)name[i] & 0xC0) != 0x80 && ++characters > TREND_NAME_SHOWN)
            return out + "\xE2\x80\xA6";
        out += name[i];
    }
    return out;
}

std::string htmlTrendSection(const ReportContext &context, const std::vector<ImportFacts> &imports)
{
    if (!context.history || context.history->names.empty())
        return "";
    const std::vector<std::string> &names = context.history->names;
    size_t n = names.size();
    /* The earlier builds' counts (none for a build whose report held no
       runs), then this build's, from the imports. */
    std::vector<std::vector<int>> counts;
    for (size_t b = 0; b + 1 < n; b++)
        counts.push_back(b < context.history->verdicts.size() ? context.history->verdicts[b]
                                                              : std::vector<int>(VERDICT_FAIL + 1, 0));
    counts.push_back(tonightVerdicts(imports));
    int most = 1;
    for (const std::vector<int> &c : counts) {
        int total = 0;
        for (int v : c)
            total += v;
        most = std::max(most, total);
    }
    double step =
        std::clamp((double)TREND_PLOT_WIDTH / (double)n, (double)TREND_STEP_LEAST, (double)TREND_STEP_MOST);
    /* The slanted names take about 4.5 pixels of height a character. */
    size_t longest = 0;
    for (const std::string &name : names)
        longest = std::max(longest, std::min<size_t>(name.size(), TREND_NAME_SHOWN + 1));
    double labels = std::min<double>(TREND_LABELS, 18 + 4.5 * (double)longest);
    double width = TREND_LEFT + step * (double)n + 10, height = TREND_TOP + TREND_PLOT_HEIGHT + labels;
    double bar = step * 0.7, bottom = TREND_TOP + TREND_PLOT_HEIGHT;

    std::vector<RunFacts> runs;
    for (const ImportFacts &facts : imports)
        runs.insert(runs.end(), facts.runs.begin(), facts.runs.end());
    char totals[160];
    historyTotals(runs, (int)n, totals, (int)sizeof totals);
    int flaky = 0, since = 0;
    for (const RunFacts &run : runs) {
        flaky += run.history.flaky != 0;
        since += failingSinceEarlier(run.history);
    }

    std::string out = "<section class=\"trend\" id=\"trend\" aria-labelledby=\"trend-h\">\n<h2 id=\"trend-h\" "
                      "tabindex=\"0\">Trend over " +
                      std::to_string(n) + (n == 1 ? " build" : " builds") + "</h2>\n<p class=\"totals\">" +
                      totals + "</p>\n";
    out += "<div class=\"history-filters\" id=\"history-filters\" data-flaky=\"" + std::to_string(flaky) +
           "\" data-since=\"" + std::to_string(since) + "\"></div>\n";
    out += "<svg class=\"trend-chart\" width=\"" + px(width) + "\" height=\"" + px(height) + "\" viewBox=\"0 0 " +
           px(width) + " " + px(height) + "\" role=\"img\" aria-labelledby=\"trend-h\" data-builds=\"" +
           std::to_string(n) +
           "\"><defs><pattern id=\"trend-hatch\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><rect width=\"5\" height=\"5\" fill=\"#fff\"/><line x1=\"0\" y1=\"0\" "
           "x2=\"0\" y2=\"5\" stroke=\"#555\" stroke-width=\"2\"/></pattern></defs>";
    /* The count axis: 0, half and the most runs of a build. */
    for (int k = 0; k <= 2; k++) {
        int value = most * k / 2;
        double y = bottom - (double)value / most * TREND_PLOT_HEIGHT;
        out += "<line class=\"grid\" x1=\"" + px(TREND_LEFT) + "\" x2=\"" + px(width - 6) + "\" y1=\"" + px(y) +
               "\" y2=\"" + px(y) + "\"/><text class=\"axis\" x=\"" + px(TREND_LEFT - 6) + "\" y=\"" + px(y + 4) +
               "\" text-anchor=\"end\">" + std::to_string(value) + "</text>";
    }
    for (size_t b = 0; b < n; b++) {
        const std::string &name = names[b];
        double x = TREND_LEFT + step * (double)b + (step - bar) / 2;
        double y = bottom;
        std::string tip = htmlText(name) + (b + 1 == n ? " (this build)" : "") + ":";
        for (int verdict : stackOrder)
            tip +=
                std::string(" ") + std::to_string(counts[b][(size_t)verdict]) + " " + verdictName(verdict) + ",";
        tip.pop_back();
        out += std::string("<g class=\"bar") + (b + 1 == n ? " tonight" : "") + "\" data-build=\"" +
               htmlText(name) + "\"><title>" + tip + "</title>";
        for (int verdict : stackOrder) {
            int count = counts[b][(size_t)verdict];
            if (count <= 0)
                continue;
            double h = (double)count / most * TREND_PLOT_HEIGHT;
            y -= h;
            out += std::string("<rect class=\"t-") + verdictKey(verdict) + "\" x=\"" + px(x) + "\" y=\"" + px(y) +
                   "\" width=\"" + px(bar) + "\" height=\"" + px(h) + "\" data-count=\"" + std::to_string(count) +
                   "\"/>";
        }
        double lx = x + bar / 2, ly = bottom + 10;
        out += "<text class=\"name\" x=\"" + px(lx) + "\" y=\"" + px(ly) + "\" transform=\"rotate(-40 " + px(lx) +
               " " + px(ly) + ")\" text-anchor=\"end\">" + htmlText(shortName(name)) + "</text></g>";
    }
    out += "<line class=\"frame\" x1=\"" + px(TREND_LEFT) + "\" x2=\"" + px(width - 6) + "\" y1=\"" + px(bottom) +
           "\" y2=\"" + px(bottom) + "\"/></svg>\n<p class=\"legend trend-legend\">";
    for (int verdict : stackOrder)
        out += std::string("<span><span class=\"swatch t-") + verdictKey(verdict) + "\"></span>" +
               verdictName(verdict) + "</span>";
    out += "(this build last)</p>\n";
    /* The counts themselves, for a reader and a screen reader. */
    out += "<details class=\"trend-counts\"><summary>Runs per build</summary>\n<table class=\"trend-table\">"
           "<thead><tr><th scope=\"col\">Build</th><th scope=\"col\">PASS</th><th scope=\"col\">FAIL</th>"
           "<th scope=\"col\">NoRq</th><th scope=\"col\">no limit</th></tr></thead>\n<tbody>\n";
    for (size_t b = 0; b < n; b++) {
        out += "<tr><th scope=\"row\">" + htmlText(names[b]) + "</th>";
        for (int verdict : stackOrder)
            out += "<td class=\"n\">" + std::to_string(counts[b][(size_t)verdict]) + "</td>";
        out += "</tr>\n";
    }
    out += "</tbody></table></details>\n</section>\n";
    return out;
}

/* The run's worst margin per build as a line over the limit at 0 (a
   dashed line), failing margins above it; a build without a margin breaks
   the line, and each build with one has its dot. */
static std::string marginLine(const RunHistory &h)
{
    double high = SPARK_LEAST_DB, low = -SPARK_LEAST_DB;
    for (int b = 0; b < h.builds; b++)
        if (h.verdicts[b] != HISTORY_ABSENT && h.hasMargin[b] && std::isfinite(h.worstMargin[b])) {
            high = std::max(high, (double)h.worstMargin[b]);
            low = std::min(low, (double)h.worstMargin[b]);
        }
    double width = SPARK_STEP * h.builds + 2 * SPARK_PAD, plot = SPARK_HEIGHT - 2 * SPARK_PAD;
    auto yOf = [&](double dB) { return SPARK_PAD + (high - dB) / (high - low) * plot; };
    std::string d, dots;
    int drawing = 0;
    for (int b = 0; b < h.builds; b++) {
        if (h.verdicts[b] == HISTORY_ABSENT || !h.hasMargin[b] || !std::isfinite(h.worstMargin[b])) {
            drawing = 0;
            continue;
        }
        double x = SPARK_PAD + SPARK_STEP * (b + 0.5), y = yOf(h.worstMargin[b]);
        d += (drawing ? "L" : "M") + px(x) + " " + px(y);
        dots += "<circle class=\"" + std::string(h.worstMargin[b] > 0 ? "over" : "under") + "\" cx=\"" + px(x) +
                "\" cy=\"" + px(y) + "\" r=\"1.8\"/>";
        drawing = 1;
    }
    double zero = yOf(0.0);
    return "<svg class=\"margins\" viewBox=\"0 0 " + px(width) + " " + std::to_string(SPARK_HEIGHT) +
           "\" width=\"" + px(width) + "\" height=\"" + std::to_string(SPARK_HEIGHT) +
           "\" role=\"img\" aria-label=\"worst margin per build, the limit at 0 dB\"><line class=\"zero\" x1=\"0\" "
           "x2=\"" +
           px(width) + "\" y1=\"" + px(zero) + "\" y2=\"" + px(zero) + "\"/>" +
           (d.empty() ? "" : "<path class=\"trace\" d=\"" + d + "\"/>") + dots + "</svg>";
}

std::string htmlHistoryCell(const RunFacts &run, const std::vector<std::string> &names)
{
    const RunHistory &h = run.history;
    if (h.builds < 1)
        return "<td></td>";
    /* Sorted by its text: FAIL since, flaky, PASS ... */
    std::string out = "<td class=\"history\"><span class=\"history-words\">" + htmlText(historyText(h, names)) +
                      "</span><br><span class=\"strip\">";
    for (int b = 0; b < h.builds; b++) {
        std::string name = (size_t)b < names.size() ? names[(size_t)b] : "";
        if (h.verdicts[b] == HISTORY_ABSENT) {
            out += "<span class=\"hv absent\" title=\"" + htmlText(name) + ": not run\">\xC2\xB7</span>";
            continue;
        }
        std::string title = name + ": " + verdictName(h.verdicts[b]);
        if (h.hasMargin[b])
            title += ", worst margin " + numberText(h.worstMargin[b], LEVEL_DECIMALS) + " dB";
        out += std::string("<span class=\"hv ") + verdictKey(h.verdicts[b]) + "\" title=\"" + htmlText(title) +
               "\">" + verdictLetter(h.verdicts[b]) + "</span>";
    }
    return out + "</span> " + marginLine(h) + "</td>";
}

std::string htmlHistoryClasses(const RunFacts &run)
{
    return std::string(run.history.flaky ? " flaky" : "") + (failingSinceEarlier(run.history) ? " since" : "");
}

std::string htmlHistoryStyle(void)
{
    char fail[8], failInk[8], pass[8], passInk[8];
    snprintf(fail, sizeof fail, "#%06x", HTML_FAIL_BACKGROUND);
    snprintf(failInk, sizeof failInk, "#%06x", HTML_FAIL_INK);
    snprintf(pass, sizeof pass, "#%06x", HTML_PASS_BACKGROUND);
    snprintf(passInk, sizeof passInk, "#%06x", HTML_PASS_INK);
    std::string f = fail, fi = failInk, p = pass, pi = passInk;
    return "svg.trend-chart{display:block;max-width:100%;height:auto;background:#fff}\n"
           ".trend-chart text{font-size:11px;fill:#333}.trend-chart .grid{stroke:#e0e0e0}"
           ".trend-chart .frame{stroke:#767676}\n"
           ".t-pass{fill:" +
           p + ";stroke:" + pi + "}.t-fail{fill:" + f + ";stroke:" + f +
           "}.t-norq{fill:url(#trend-hatch);stroke:#555}.t-nolimit{fill:#8c8c8c;stroke:#555}\n"
           ".trend-chart .tonight .name{font-weight:700}\n"
           ".swatch{display:inline-block;width:14px;height:12px;margin-right:.3rem;vertical-align:middle;"
           "border:1px solid #555}.swatch.t-pass{background:" +
           p + ";border-color:" + pi + "}.swatch.t-fail{background:" + f +
           "}.swatch.t-norq{background:repeating-linear-gradient(45deg,#fff 0 2px,#555 2px 4px)}"
           ".swatch.t-nolimit{background:#8c8c8c}\n"
           ".strip{white-space:nowrap}.hv{display:inline-block;width:1.1em;text-align:center;font-size:11px;"
           "font-weight:700;line-height:1.4;border:1px solid #767676;margin-right:1px}\n"
           ".hv.pass{color:" +
           pi + ";background:" + p + ";border-color:" + pi + "}.hv.fail{color:" + fi + ";background:" + f +
           ";border-color:" + f +
           "}.hv.norq,.hv.nolimit{color:#333;background:#fff}.hv.absent{color:#767676;border-style:dotted}\n"
           "svg.margins{vertical-align:middle}.margins .zero{stroke:" +
           f +
           ";stroke-width:1;stroke-dasharray:3 2}.margins .trace{fill:none;stroke:#1b3f8b;stroke-width:1.2}"
           ".margins .over{fill:" +
           f +
           "}.margins .under{fill:#1b3f8b}\n"
           ".history-filters label{font-weight:600;margin-right:1.25rem}\n"
           "html.flaky-only table.runs tbody tr:not(.flaky),html.flaky-only figure.run:not(.flaky),"
           "html.since-only table.runs tbody tr:not(.since),html.since-only figure.run:not(.since){display:none}\n"
           "html.fail-only .trend-table tbody tr{display:table-row}\n"
           "@media print{.history-filters{display:none}.hv,.trend-chart,.swatch{-webkit-print-color-adjust:exact;"
           "print-color-adjust:exact}}\n";
}

/* The filters: a check box for the flaky runs and one for those failing
   since an earlier build, each with its count, in the trend section. */
const char htmlHistoryScript[] = R"JS((function () {
'use strict';
var place = document.getElementById('history-filters');
if (!place) return;
var root = document.documentElement;
[['flaky-only', 'flaky only', 'data-flaky'], ['since-only', 'failing since an earlier build', 'data-since']]
  .forEach(function (f) {
    var label = document.createElement('label');
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.id = f[0];
    label.appendChild(box);
    label.appendChild(document.createTextNode(' ' + f[1] + ' (' + place.getAttribute(f[2]) + ')'));
    place.appendChild(label);
    box.addEventListener('change', function () { root.classList.toggle(f[0], box.checked); });
  });
})();
)JS";
