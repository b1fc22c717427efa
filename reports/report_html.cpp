/*
 * The HTML report: one self-contained page of the imports' verdicts, for a
 * browser, a CI server's published files or a mail. Its heading, a section
 * per result file with a table of the runs, and a chart per run drawn as
 * inline SVG. Every text that comes from a result file or the user goes
 * through htmlText; the page's own texts are ours.
 *
 * Size and speed at a thousand runs: the charts' paths are written in the
 * data's own units, a sample per x unit and 0.01 dB per y unit, placed on
 * the plot by one transform per chart, as relative steps in whole numbers;
 * steps of the same size in a row (a flat or straight limit) are one step.
 * That keeps a 693-sample level to about 4 KB and lets the page's script
 * read each sample's values back from the paths to 0.01 dB, so the data is
 * in the page once. The charts lie below the tables and are laid out only
 * when scrolled to (content-visibility), so that the first screen shows at
 * once.
 *
 * Our own writer: the HTML libraries Debian packages parse and clean HTML
 * rather than write it, and what is needed here is escaping and a handful
 * of elements.
 */
#include "reports/reports.h"

#include "g168/g168.h"
#include "import/baseline.h"
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/process/process.h"
#include "reports/report_history.h"
#include "state/state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

#define NUMBER_SIZE 32
#define MOST_DRAWING_THREADS 8 /* threads that draw a file's charts at most */
#define RUNS_PER_THREAD 100    /* fewer runs a thread are not worth starting it */

/* The chart's frame in its own pixels (the viewBox); the plot inside it. */
#define CHART_WIDTH 720
#define CHART_HEIGHT 280
#define PLOT_LEFT 62
#define PLOT_TOP 12
#define PLOT_WIDTH 640
#define PLOT_HEIGHT 216
#define LEVEL_STEPS 100.0  /* y units per dB in a chart's paths: 0.01 dB */
#define LEVEL_BOUND 1.0e5  /* dB; a sample beyond is no level a chart can show, and is left out */
#define MOST_LEVEL_TICKS 6 /* labels on the level axis at most, about */

/*
 * Escaping.
 */

/* Whether HTML may hold code point c as text: not a control character
   other than tab, LF and CR, not a surrogate or a noncharacter. */
static int htmlMayHold(unsigned c)
{
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\r';
    if (c >= 0x7F && c <= 0x9F)
        return 0;
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return 0;
    return c <= 0x10FFFF;
}

/* What a bidirectional formatting character does: opens an embedding or
   override (U+202A, B, D, E) or an isolate (U+2066 to 8), or closes one
   (U+202C, U+2069); 0 for any other character. */
enum { BIDI_NONE, BIDI_EMBED, BIDI_ISOLATE, BIDI_CLOSE_EMBED, BIDI_CLOSE_ISOLATE };
static int bidiRole(uint32_t c)
{
    if (c == 0x202A || c == 0x202B || c == 0x202D || c == 0x202E)
        return BIDI_EMBED;
    if (c >= 0x2066 && c <= 0x2068)
        return BIDI_ISOLATE;
    if (c == 0x202C)
        return BIDI_CLOSE_EMBED;
    return c == 0x2069 ? BIDI_CLOSE_ISOLATE : BIDI_NONE;
}

std::string htmlText(const std::string &text)
{
    std::string utf8 = utf8Text(text), out;
    out.reserve(utf8.size());
    /* The embeddings and isolates the text has opened, innermost last: a
       closing mark with nothing of its kind open is left out, and what is
       still open at the end is closed there, so that no text reorders what
       follows it. */
    std::string open;
    for (size_t i = 0; i < utf8.size();) {
        size_t start = i;
        uint32_t c;
        int length = utf8Sequence(utf8.data() + i, utf8.size() - i, &c);
        if (length == 0) { /* utf8Text gives well-formed text; this is only a guard */
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        i += (size_t)length;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case ':': /* no text of a file reads as "http:" or "file:" to a tool that looks for addresses */
            out += "&#58;";
            break;
        default:
            if (!htmlMayHold(c)) {
                out += "\xEF\xBF\xBD"; /* U+FFFD */
                break;
            }
            int role = bidiRole(c);
            if (role == BIDI_CLOSE_EMBED && (open.empty() || open.back() != 'E'))
                break;
            if (role == BIDI_CLOSE_ISOLATE) {
                size_t isolate = open.rfind('I');
                if (isolate == std::string::npos)
                    break;
                open.resize(isolate); /* it closes the embeddings inside it too */
            }
            if (role == BIDI_CLOSE_EMBED)
                open.pop_back();
            if (role == BIDI_EMBED || role == BIDI_ISOLATE)
                open += role == BIDI_EMBED ? 'E' : 'I';
            out.append(utf8, start, i - start);
        }
    }
    for (size_t k = open.size(); k-- > 0;)
        out += open[k] == 'E' ? "\xE2\x80\xAC" : "\xE2\x81\xA9"; /* U+202C, U+2069 */
    return out;
}

/* A user's text as the content of an element: escaped by htmlText and
   isolated, so that a right-to-left text shows as a unit and cannot move
   the cells, badges and texts beside it. In an element that holds text
   only (a title) a text is htmlText's alone, whose marks are balanced. */
static std::string userHtml(const std::string &text)
{
    return "<bdi>" + htmlText(text) + "</bdi>";
}

/*
 * Numbers and times.
 */

/* A number in the fewest digits that read back as it, or with `digits`
   significant digits. */
static std::string number(double value, int digits = 0)
{
    char text[NUMBER_SIZE];
    std::to_chars_result r =
        digits > 0 ? std::to_chars(text, text + NUMBER_SIZE, value, std::chars_format::general, digits)
                   : std::to_chars(text, text + NUMBER_SIZE, value);
    return r.ec == std::errc() ? std::string(text, r.ptr) : "0";
}

/* A position on a chart, in its pixels, to a tenth: finer than any
   screen or printer shows it at the chart's size. */
static void appendPixels(std::string *out, double px)
{
    long long tenths = std::llround(px * 10);
    char text[NUMBER_SIZE];
    char *end = std::to_chars(text, text + NUMBER_SIZE, tenths / 10).ptr;
    if (tenths % 10 != 0) {
        *end++ = '.';
        *end++ = (char)('0' + std::llabs(tenths % 10));
    }
    if (tenths < 0 && tenths > -10)
        out->push_back('-');
    out->append(text, end);
}

/* A run's time (s) as the reports show it: to the decimals of its sample
   interval. */
static std::string runTime(const RunFacts &run, double seconds)
{
    return numberText(roundTime(seconds, run.record.deltaT), intervalDecimals(run.record.deltaT));
}

/* A colour as CSS has it, "#9b111e". */
static std::string cssColour(unsigned rgb)
{
    char text[8];
    snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFF);
    return text;
}

/*
 * The page's style and script.
 */

/* The verdicts and changes the filters tell apart, as the classes of the
   rows and figures ("fail", "c-regression") and the filters' names. */
static const struct {
    const char *filter; /* the filter's class: "hide-" + it on the root hides them */
    const char *shown;  /* the class of what it hides */
    const char *name;
} filterKinds[] = {
    {"v-pass", "pass", "PASS"},
    {"v-fail", "fail", "FAIL"},
    {"v-norq", "norq", "NoRq"},
    {"v-nolimit", "nolimit", "no limit"},
    {"c-regression", "c-regression", "regression"},
    {"c-newfailure", "c-newfailure", "new failure"},
    {"c-missing", "c-missing", "missing"},
    {"c-worse", "c-worse", "worse"},
    {"c-fixed", "c-fixed", "fixed"},
    {"c-better", "c-better", "better"},
    {"c-same", "c-same", "same"},
    {"c-new", "c-new", "new"},
};
#define VERDICT_FILTERS 4 /* the first filterKinds are the verdicts' */

/* The rules by which an unticked filter hides its rows and figures. */
static std::string hiddenByFilters(void)
{
    std::string rules;
    for (const auto &kind : filterKinds)
        rules += std::string(rules.empty() ? "" : ",") + "html.hide-" + kind.filter + " tbody tr." + kind.shown +
                 ",html.hide-" + kind.filter + " figure.run." + kind.shown;
    return rules + "{display:none}\n";
}

static std::string pageStyle(void)
{
    std::string failInk = cssColour(HTML_FAIL_INK), failBackground = cssColour(HTML_FAIL_BACKGROUND);
    std::string passInk = cssColour(HTML_PASS_INK), passBackground = cssColour(HTML_PASS_BACKGROUND);
    return "body{font:14px/1.45 system-ui,sans-serif;color:#1a1a1a;background:" + cssColour(HTML_PAGE_BACKGROUND) +
           ";margin:0 auto;padding:0 1.5rem 2rem;max-width:80rem}\n"
           "h1{font-size:1.5rem;margin:1rem 0 .25rem}h2{font-size:1.2rem;margin:2rem 0 .5rem}"
           "h3{font-size:1rem;margin:1.5rem 0 .5rem}\n"
           ":focus-visible{outline:3px solid #1b3f8b;outline-offset:2px}\n"
           ".facts{margin:.25rem 0;color:#333}.facts dt{display:inline;font-weight:600}"
           ".facts dd{display:inline;margin:0 1rem 0 .25rem}\n"
           ".totals{font-weight:600}.error{color:" +
           failBackground +
           ";font-weight:600}\n"
           ".table-wrap{overflow-x:auto}table{border-collapse:collapse;margin:.5rem 0}"
           "caption{text-align:left;font-weight:600;padding:.25rem 0}\n"
           "th,td{padding:.2rem .5rem;border-bottom:1px solid #c8c8c8;text-align:left;vertical-align:top}"
           "thead th{background:#f1f1f1;vertical-align:bottom}td.n{text-align:right;"
           "font-variant-numeric:tabular-nums}\n"
           "th button{font:inherit;font-weight:600;border:0;background:none;padding:0;cursor:pointer;color:inherit}"
           "th[aria-sort=ascending] button::after{content:\" \\25B2\"}"
           "th[aria-sort=descending] button::after{content:\" \\25BC\"}\n"
           ".verdict{display:inline-block;padding:0 .4em;border-radius:3px;font-weight:700;"
           "border:1px solid transparent}\n"
           ".verdict.fail{color:" +
           failInk + ";background:" + failBackground + "}.verdict.pass{color:" + passInk +
           ";background:" + passBackground + ";border-color:" + passInk +
           "}\n"
           ".verdict.norq,.verdict.nolimit{color:#333;background:#fff;border-color:#767676}\n"
           ".change.regression,.change.missing,.change.newfailure{color:" +
           failBackground + ";font-weight:700}.change.worse{color:" + failBackground +
           "}.change.fixed{color:" + passInk +
           ";font-weight:700}\n"
           ".changes li{margin:.15rem 0}.changes h3{margin:1rem 0 .25rem}\n"
           ".filters label{margin-right:1rem;white-space:nowrap}.filters .group{font-weight:600;margin-right:.5rem}\n" +
           hiddenByFilters() +
           ".legend>span{margin-right:1.25rem;white-space:nowrap}.key{display:inline-block;width:24px;"
           "margin-right:.3rem;vertical-align:middle;border-top:2px solid}.key.level{border-color:#1b3f8b}"
           ".key.limit{border-top-style:dashed}.key.lower{border-top-style:dotted}.key.limit,.key.lower{"
           "border-color:" +
           failBackground + "}.key.fails{width:0;border:3px solid " + failBackground +
           ";border-radius:3px;margin:0 .6rem}\n"
           "figure.run{margin:1rem 0 2rem;content-visibility:auto;contain-intrinsic-size:auto 22rem}"
           "figcaption{font-weight:600}\n"
           "svg.chart{display:block;width:100%;max-width:720px;height:auto;background:#fff}\n"
           ".chart text{font-size:11px;fill:#333}.chart .title{font-size:12px}\n"
           ".chart .frame{fill:none;stroke:#767676}.chart .grid{fill:none;stroke:#e0e0e0}\n"
           ".chart path.s{fill:none;vector-effect:non-scaling-stroke;stroke-linejoin:round}\n"
           ".level{stroke:#1b3f8b;stroke-width:1.5}.baseline{stroke:#767676;stroke-width:1.5}.key.baseline{"
           "border-color:#767676}.limit{stroke:" +
           failBackground +
           ";stroke-width:1.5;stroke-dasharray:7 3}"
           ".lower{stroke:" +
           failBackground +
           ";stroke-width:1.5;stroke-dasharray:2 3}\n"
           ".fails{stroke:" +
           failBackground +
           ";stroke-width:6;stroke-linecap:round}\n"
           "#readout{position:fixed;z-index:1;background:#fff;border:1px solid #333;padding:.2rem .4rem;"
           "font-size:12px;pointer-events:none;white-space:nowrap}\n"
           ".controls label{font-weight:600}\n"
           "html.fail-only tbody tr:not(.fail),html.fail-only figure.run:not(.fail){display:none}\n"
           "@media print{body{max-width:none;padding:0}nav,.controls,#readout{display:none}"
           "figure.run{break-before:page;break-inside:avoid;content-visibility:visible}"
           "section.file+section.file,h3.charts{break-before:page}.legend+figure.run{break-before:avoid}"
           ".table-wrap{overflow:visible}thead{display:table-header-group}tr{break-inside:avoid}"
           /* Chromium repeats a heading row on every page but paints no
              button in the repeats: printed, a heading is its text. */
           "th button{display:contents}"
           ".verdict{-webkit-print-color-adjust:exact;print-color-adjust:exact}}\n";
}

/* Sorting by a column, "FAIL only", a filter per verdict and per change
   (a check box each, with its count), and the values of the sample under the
   pointer (or, on a chart that has the focus, the arrow keys), read back from
   the chart's paths. The "js" class on the root says it ran through. */
static const char pageScript[] = R"JS((function () {
'use strict';
var root = document.documentElement;
var controls = document.getElementById('controls');
if (controls) {
  var label = document.createElement('label');
  var box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'fail-only';
  label.appendChild(box);
  label.appendChild(document.createTextNode(' FAIL only'));
  controls.appendChild(label);
  box.addEventListener('change', function () { root.classList.toggle('fail-only', box.checked); });
  Array.prototype.forEach.call(document.querySelectorAll('#filters .group'), function (group) {
    var line = document.createElement('div');
    line.className = 'filters';
    var name = document.createElement('span');
    name.className = 'group';
    name.textContent = group.getAttribute('data-name');
    line.appendChild(name);
    Array.prototype.forEach.call(group.querySelectorAll('[data-class]'), function (item) {
      var label = document.createElement('label');
      var check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = true;
      check.id = 'show-' + item.getAttribute('data-class');
      label.appendChild(check);
      label.appendChild(document.createTextNode(' ' + item.textContent));
      line.appendChild(label);
      check.addEventListener('change', function () {
        root.classList.toggle('hide-' + item.getAttribute('data-class'), !check.checked);
      });
    });
    controls.appendChild(line);
  });
}
function key(cell) {
  var v = cell.getAttribute('data-v');
  return v === null ? cell.textContent : v === '' ? NaN : parseFloat(v);
}
function compare(x, y) {
  if (typeof x === 'number') {
    if (isNaN(x)) return isNaN(y) ? 0 : 1;
    return isNaN(y) ? -1 : x - y;
  }
  return String(x).localeCompare(String(y));
}
function sortBy(table, th, column) {
  var up = th.getAttribute('aria-sort') !== 'ascending';
  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (h) { h.removeAttribute('aria-sort'); });
  th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  rows.sort(function (a, b) {
    var c = compare(key(a.cells[column]), key(b.cells[column]));
    return (up ? c : -c) || a.rowIndex - b.rowIndex;
  });
  rows.forEach(function (row) { body.appendChild(row); });
}
Array.prototype.forEach.call(document.querySelectorAll('table.runs'), function (table) {
  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, column) {
    var button = document.createElement('button');
    button.type = 'button';
    while (th.firstChild) button.appendChild(th.firstChild);
    th.appendChild(button);
    button.addEventListener('click', function () { sortBy(table, th, column); });
  });
});
function decode(path) {
  var values = {};
  if (!path) return values;
  var t = path.getAttribute('d').match(/[MmlhZ]|-?\d+/g) || [];
  var c = '', x = 0, y = 0;
  for (var i = 0; i < t.length;) {
    if (/[A-Za-z]/.test(t[i])) { c = t[i++]; continue; }
    var a = +t[i], b = +t[i + 1];
    if (c === 'h') { x += a; values[x] = y; i += 1; continue; }
    if (c === 'M') { x = a; y = b; values[x] = y; }
    else if (c === 'm') { x += a; y += b; values[x] = y; }
    else if (c === 'l') { for (var k = 1; k <= a; k++) values[x + k] = y + b * k / a; x += a; y += b; }
    i += 2;
  }
  return values;
}
var cache = new WeakMap();
function series(svg) {
  var s = cache.get(svg);
  if (!s) {
    s = {level: decode(svg.querySelector('.level')), limit: decode(svg.querySelector('.limit')),
         lower: decode(svg.querySelector('.lower')), fails: decode(svg.querySelector('.fails')),
         baseline: decode(svg.querySelector('.baseline'))};
    cache.set(svg, s);
  }
  return s;
}
function dB(q) { return (-q / 100).toFixed(2) + ' dB'; }
var tip = document.createElement('div');
tip.id = 'readout';
tip.setAttribute('role', 'status');
tip.hidden = true;
document.body.appendChild(tip);
function show(svg, x, left, top) {
  var s = series(svg), n = +svg.getAttribute('data-n');
  if (!(n > 0)) return;
  x = Math.min(n, Math.max(1, x));
  svg.setAttribute('data-x', x);
  var parts = ['t ' + (x * +svg.getAttribute('data-dt')).toFixed(+svg.getAttribute('data-decimals')) + ' s'];
  if (x in s.level) parts.push('level ' + dB(s.level[x]));
  if (x in s.lower && x in s.limit) parts.push('band ' + dB(s.lower[x]) + ' to ' + dB(s.limit[x]));
  else if (x in s.limit) parts.push('limit ' + dB(s.limit[x]));
  if (x in s.baseline) parts.push('baseline ' + dB(s.baseline[x]));
  if (x in s.fails) parts.push('FAIL');
  else if (x in s.limit) parts.push('PASS');
  else if (svg.getAttribute('data-limit') === '1') parts.push('NoRq');
  tip.textContent = parts.join(' \u00b7 ');
  tip.hidden = false;
  tip.style.left = Math.min(left + 14, window.innerWidth - tip.offsetWidth - 4) + 'px';
  tip.style.top = (top + 14) + 'px';
}
function pointed(svg, event) {
  var g = svg.querySelector('g.data'), m = g && g.getScreenCTM();
  if (!m) return;
  var p = new DOMPoint(event.clientX, event.clientY).matrixTransform(m.inverse());
  show(svg, Math.round(p.x), event.clientX, event.clientY);
}
document.addEventListener('mousemove', function (event) {
  var svg = event.target.closest && event.target.closest('svg.chart');
  if (svg) pointed(svg, event); else tip.hidden = true;
});
document.addEventListener('keydown', function (event) {
  var figure = document.activeElement;
  if (!figure || !figure.matches('figure.run') || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
  var svg = figure.querySelector('svg.chart'), box = svg.getBoundingClientRect();
  var x = +(svg.getAttribute('data-x') || 0) + (event.key === 'ArrowRight' ? 1 : -1);
  show(svg, x, box.left, box.top);
  event.preventDefault();
});
document.addEventListener('focusout', function () { tip.hidden = true; });
root.classList.add('js');
})();
)JS";

/*
 * The charts.
 */

namespace {
/* A chart's level axis: from `low` to `high` dB, labelled every `step`. */
typedef struct LevelAxis {
    double low, high, step;
} LevelAxis;
} // namespace

/* Whether a sample of a series is one a chart can draw. */
static int drawable(float value)
{
    return std::isfinite(value) && std::fabs(value) <= LEVEL_BOUND;
}

/* The y of a level in a chart's paths: 0.01 dB units, downwards. */
static long long levelUnits(float dB)
{
    return std::llround(-(double)dB * LEVEL_STEPS);
}

/* Whether sample i of a limit line has a requirement: a limit is drawn
   only where the sample is judged against it. */
static int hasRequirement(const RunSeries &s, size_t i)
{
    return i < s.verdicts.size() && s.verdicts[i] != VERDICT_NORQ;
}

/* 1, 2 or 5 times a power of ten, the smallest at least `rough`. */
static double roundStep(double rough)
{
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough * (1 - 1e-9))
            return m * power;
    return 10 * power;
}

static LevelAxis levelAxis(const RunSeries &s)
{
    double low = INFINITY, high = -INFINITY;
    auto take = [&](float v) {
        if (drawable(v)) {
            low = std::fmin(low, v);
            high = std::fmax(high, v);
        }
    };
    for (float v : s.level)
        take(v);
    for (float v : s.baseline)
        take(v);
    for (size_t i = 0; i < s.upper.size(); i++)
        if (hasRequirement(s, i))
            take(s.upper[i]);
    for (size_t i = 0; i < s.lower.size(); i++)
        if (hasRequirement(s, i))
            take(s.lower[i]);
    if (low > high)
        low = -10, high = 0;
    if (high - low < 1.0)
        low -= 0.5, high += 0.5;
    double step = roundStep((high - low) / (MOST_LEVEL_TICKS - 1));
    /* A line on the lowest or highest level lies inside the frame, not on
       it: a little room beyond them before rounding to the steps. */
    double room = (high - low) / 50;
    return {std::floor((low - room) / step) * step, std::ceil((high + room) / step) * step, step};
}

/* Appends whole number v to a path. */
static void appendWhole(std::string *d, long long v)
{
    char text[NUMBER_SIZE];
    std::to_chars_result r = std::to_chars(text, text + NUMBER_SIZE, v);
    d->append(text, r.ptr);
}

/* Appends the pair "x y" to a path; a minus parts them without a blank. */
static void appendPair(std::string *d, long long x, long long y)
{
    appendWhole(d, x);
    if (y >= 0)
        *d += ' ';
    appendWhole(d, y);
}

/* The path of series `values` (x = sample + 1, y in 0.01 dB), drawing the
   samples `draw` accepts and leaving gaps at the others; steps of the same
   size in a row are one step. A lone sample is a dot. */
template <typename Draw>
static std::string seriesPath(const std::vector<float> &values, Draw draw)
{
    std::string d;
    d.reserve(values.size() * 5);
    long long lastY = 0, runLength = 0, runStep = 0;
    int inPath = 0, stepsInPath = 0;
    auto flush = [&]() {
        if (runLength == 0)
            return;
        d += stepsInPath++ == 0 ? 'l' : ' ';
        appendPair(&d, runLength, runLength * runStep);
        runLength = 0;
    };
    auto endPath = [&]() {
        flush();
        if (inPath && stepsInPath == 0)
            d += "h0";
        inPath = 0;
    };
    for (size_t i = 0; i < values.size(); i++) {
        if (!draw(i) || !drawable(values[i])) {
            endPath();
            continue;
        }
        long long y = levelUnits(values[i]);
        if (!inPath) {
            d += 'M';
            appendPair(&d, (long long)i + 1, y);
            inPath = 1;
            stepsInPath = 0;
        } else if (runLength > 0 && y - lastY == runStep) {
            runLength++;
        } else {
            flush();
            runLength = 1;
            runStep = y - lastY;
        }
        lastY = y;
    }
    endPath();
    return d;
}

/* The path of the failing samples: a dot on the level at each. */
static std::string failPath(const RunSeries &s)
{
    std::string d;
    long long lastX = 0, lastY = 0;
    for (size_t i = 0; i < s.verdicts.size() && i < s.level.size(); i++) {
        if (s.verdicts[i] != VERDICT_FAIL || !drawable(s.level[i]))
            continue;
        long long x = (long long)i + 1, y = levelUnits(s.level[i]);
        if (d.empty()) {
            d += 'M';
            appendPair(&d, x, y);
        } else {
            d += 'm';
            appendPair(&d, x - lastX, y - lastY);
        }
        d += "h0";
        lastX = x;
        lastY = y;
    }
    return d;
}

/* The run's text alternative, as HTML: its sheet, verdict and worst
   margin, and why it has no verdict. */
static std::string runSummary(const RunFacts &run)
{
    std::string html = htmlText(run.sheetName) + ": " + verdictName(run.verdict);
    if (run.hasMargin)
        html += ", worst margin " + numberText(roundLevel(run.worstMargin), LEVEL_DECIMALS) + " dB at " +
                runTime(run, run.worstMarginTime) + " s";
    std::string reason = runReason(run);
    if (!reason.empty())
        html += " (" + htmlText(reason) + ")";
    return html;
}

static void appendPath(std::string *out, const char *cls, const std::string &d)
{
    if (d.empty())
        return;
    *out += "<path class=\"s ";
    *out += cls;
    *out += "\" d=\"" + d + "\"/>";
}

namespace {
/* The frame, grid and labelled axes of the last chart drawn, which the
   next one takes as they are when its samples, interval and level axis are
   the same: in a file of many runs most are. */
typedef struct ChartAxes {
    size_t samples = (size_t)-1;
    double deltaT = 0.0;
    LevelAxis axis = {0, 0, 0};
    std::string text;
} ChartAxes;
} // namespace

/* The frame, the grid and the labelled axes of a chart of n samples at
   interval dt over the level axis `axis`, into axes->text. */
static void drawAxes(ChartAxes *axes, size_t n, double dt, const LevelAxis &axis)
{
    if (axes->samples == n && axes->axis.low == axis.low && axes->axis.high == axis.high &&
        axes->axis.step == axis.step && (axes->deltaT == dt || (std::isnan(dt) && std::isnan(axes->deltaT))))
        return;
    axes->samples = n;
    axes->deltaT = dt;
    axes->axis = axis;
    /* The level axis: grid lines and labels at its steps, in whole
       decibels unless a step is finer. */
    double pxPerDb = PLOT_HEIGHT / (axis.high - axis.low);
    int levelDecimals = axis.step >= 1.0 ? 0 : (int)std::ceil(-std::log10(axis.step) - 1e-9);
    std::string grid, labels;
    int ticks = (int)std::lround((axis.high - axis.low) / axis.step);
    for (int k = 0; k <= ticks; k++) {
        double dB = axis.high - k * axis.step;
        double y = PLOT_TOP + k * axis.step * pxPerDb;
        grid += "M" + std::to_string(PLOT_LEFT) + " ";
        appendPixels(&grid, y);
        grid += "h" + std::to_string(PLOT_WIDTH);
        labels += "<text x=\"" + std::to_string(PLOT_LEFT - 6) + "\" y=\"";
        appendPixels(&labels, y + 4);
        labels +=
            "\" text-anchor=\"end\">" + numberText(std::fabs(dB) < 1e-9 ? 0.0 : dB, levelDecimals) + "</text>";
    }
    /* The time axis: a label every timeLabelSpacing samples, as the
       workbook's chart has them, at 0 s and then at whole steps. */
    if (n > 0) {
        double pxPerSample = (double)PLOT_WIDTH / n;
        int decimals = intervalDecimals(dt);
        int spacing = timeLabelSpacing((int)n);
        for (size_t k = 0; k <= n; k += spacing) {
            double x = PLOT_LEFT + k * pxPerSample;
            grid += "M";
            appendPixels(&grid, x);
            grid += " " + std::to_string(PLOT_TOP) + "v" + std::to_string(PLOT_HEIGHT);
            labels += "<text x=\"";
            appendPixels(&labels, x);
            labels += "\" y=\"" + std::to_string(PLOT_TOP + PLOT_HEIGHT + 16) + "\" text-anchor=\"middle\">" +
                      numberText(roundTime(k * (std::isfinite(dt) ? dt : 0.0), dt), decimals) + "</text>";
        }
    }
    axes->text =
        "<path class=\"grid\" d=\"" + grid + "\"/><rect class=\"frame\" x=\"" + std::to_string(PLOT_LEFT) +
        "\" y=\"" + std::to_string(PLOT_TOP) + "\" width=\"" + std::to_string(PLOT_WIDTH) + "\" height=\"" +
        std::to_string(PLOT_HEIGHT) + "\"/>" + labels + "<text class=\"title\" x=\"" +
        std::to_string(PLOT_LEFT + PLOT_WIDTH / 2) + "\" y=\"" + std::to_string(CHART_HEIGHT - 8) +
        "\" text-anchor=\"middle\">Time(sec)</text>" + "<text class=\"title\" transform=\"rotate(-90)\" x=\"" +
        std::to_string(-(PLOT_TOP + PLOT_HEIGHT / 2)) + "\" y=\"16\" text-anchor=\"middle\">Level(dB)</text>";
}

/* The chart of a run as an inline SVG: the plot's frame and grid, the
   labelled axes (through axes, the last chart's), and in one transformed
   group the level, the limit or band edges and the failing samples. */
static void appendChart(std::string *out, const RunFacts &run, const RunSeries *s, const std::string &id,
                        ChartAxes *axes)
{
    const RunSeries none; /* a run without series: axes only */
    if (!s)
        s = &none;
    size_t n = s->level.size();
    double dt = run.record.deltaT;
    *out += "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(CHART_WIDTH) + " " +
            std::to_string(CHART_HEIGHT) + "\" role=\"img\" aria-labelledby=\"" + id + "-t\" data-n=\"" +
            std::to_string(n) + "\" data-dt=\"" + number(std::isfinite(dt) ? dt : 0.0) + "\" data-decimals=\"" +
            std::to_string(intervalDecimals(dt)) + "\" data-limit=\"" + (s->upper.empty() ? "0" : "1") +
            "\"><title id=\"" + id + "-t\">" + runSummary(run) + "</title>";
    LevelAxis axis = levelAxis(*s);
    drawAxes(axes, n, dt, axis);
    *out += axes->text;
    if (n == 0) {
        *out += "<text x=\"" + std::to_string(PLOT_LEFT + PLOT_WIDTH / 2) + "\" y=\"" +
                std::to_string(PLOT_TOP + PLOT_HEIGHT / 2) + "\" text-anchor=\"middle\">" +
                (run.samples == 0 ? "no samples" : "no samples kept") + "</text></svg>";
        return;
    }
    /* Data units to the plot: x samples, y 0.01 dB downwards, the top of
       the plot at axis.high. */
    double pxPerDb = PLOT_HEIGHT / (axis.high - axis.low);
    *out += "<g class=\"data\" transform=\"matrix(" + number((double)PLOT_WIDTH / n, 7) + " 0 0 " +
            number(pxPerDb / LEVEL_STEPS, 7) + " " + std::to_string(PLOT_LEFT) + " " +
            number(PLOT_TOP + axis.high * pxPerDb, 7) + ")\">";
    const RunSeries &series = *s;
    appendPath(out, "baseline", seriesPath(series.baseline, [](size_t) { return 1; }));
    appendPath(out, "level", seriesPath(series.level, [](size_t) { return 1; }));
    appendPath(out, "limit", seriesPath(series.upper, [&](size_t i) { return hasRequirement(series, i); }));
    appendPath(out, "lower", seriesPath(series.lower, [&](size_t i) { return hasRequirement(series, i); }));
    appendPath(out, "fails", failPath(series));
    *out += "</g></svg>";
}

/*
 * The document.
 */

/* The class of a run's change on its row and figure, by which the
   filters hide it: "c-regression", "c-newfailure", "c-missing" ...; ""
   without a baseline. */
static std::string changeClass(const RunFacts &run)
{
    if (run.baseline.change == CHANGE_NONE)
        return "";
    std::string label = changeLabel(run);
    label.erase(std::remove(label.begin(), label.end(), ' '), label.end());
    return " c-" + label;
}

static const char *verdictClass(int verdict)
{
    switch (verdict) {
    case VERDICT_FAIL:
        return "fail";
    case VERDICT_PASS:
        return "pass";
    case VERDICT_NORQ:
        return "norq";
    default:
        return "nolimit";
    }
}

static std::string verdictBadge(int verdict)
{
    return std::string("<span class=\"verdict ") + verdictClass(verdict) + "\">" + verdictName(verdict) +
           "</span>";
}

/* The run's test conditions, as the record holds them: "L Rin -20, L Sgen
   -40, ..."; empty for a file without them. */
static std::string conditionsText(const ResultRecord &r)
{
    const struct {
        const char *name;
        const char *value;
    } fields[] = {{"L Rin", r.lRin},
                  {"L Sgen", r.lSgen},
                  {"Freq", r.freq},
                  {"Hybrid Model#", r.hybridModel},
                  {"Hybrid Level", r.hybridLevel},
                  {"Hybrid Delay", r.hybridDelay},
                  {"Jitter Buffer (ms)", r.jitterBuffer},
                  {"Packet Size (ms)", r.packetSize}};
    std::string text;
    for (const auto &field : fields)
        if (field.value[0] != '\0')
            text += (text.empty() ? "" : ", ") + std::string(field.name) + " " + field.value;
    return text;
}

/* A table cell; numeric cells carry their value for sorting. */
static void appendCell(std::string *out, const std::string &html, const char *sortValue = nullptr)
{
    if (sortValue)
        *out += std::string("<td class=\"n\" data-v=\"") + sortValue + "\">" + html + "</td>";
    else
        *out += "<td>" + html + "</td>";
}

/* The text of a link to the run at index (from 0) of its file, its row or
   its chart: its sheet's name, or, for a name of blanks only (a test name
   of blanks after its prefix), words that say so, since a link needs a
   text to be found and read out by. */
static std::string sheetLinkText(const RunFacts &run, int index)
{
    if (strspn(run.sheetName, " \t") < strlen(run.sheetName))
        return userHtml(run.sheetName);
    return "run " + std::to_string(index + 1) + ", a sheet name of blanks";
}

/* A run's baseline cells, for a file compared with a baseline: the
   baseline run's verdict and worst margin (empty for a new run), and the
   change. */
static void appendBaselineCells(std::string *out, const RunFacts &run)
{
    const RunBaseline &b = run.baseline;
    int known = b.change != CHANGE_NEW && b.change != CHANGE_NONE;
    *out += "<td data-v=\"" + (known ? std::to_string(b.verdict) : std::string()) + "\">" +
            (known ? verdictBadge(b.verdict) : std::string()) + "</td>";
    std::string margin = known && b.hasMargin ? numberText(roundLevel(b.worstMargin), LEVEL_DECIMALS) : "";
    appendCell(out, margin, margin.c_str());
    /* Sorted by severity, the most severe first. */
    std::string label = changeLabel(run);
    *out += "<td class=\"change" + changeClass(run).replace(0, 3, " ") + "\" data-v=\"" +
            std::to_string(changeRank(run)) + "\">" + label + "</td>";
}

static void appendRunRow(std::string *out, const RunFacts &run, int index, const std::string &id, int compared,
                         const std::vector<std::string> *history)
{
    *out += std::string("<tr class=\"") + verdictClass(run.verdict) + changeClass(run) + htmlHistoryClasses(run) +
            "\" id=\"" + id + "-row\">";
    std::string position = std::to_string(index + 1);
    appendCell(out, position, position.c_str());
    appendCell(out, "<a href=\"#" + id + "\">" + sheetLinkText(run, index) + "</a>");
    appendCell(out, userHtml(run.record.testName));
    appendCell(out, userHtml(conditionsText(run.record)));
    *out += "<td data-v=\"" + std::to_string(run.verdict) + "\">" + verdictBadge(run.verdict) + "</td>";
    std::string fails = std::to_string(run.failCount);
    appendCell(out, fails, fails.c_str());
    std::string margin = run.hasMargin ? numberText(roundLevel(run.worstMargin), LEVEL_DECIMALS) : "";
    appendCell(out, margin, margin.c_str());
    std::string at = run.hasMargin ? runTime(run, run.worstMarginTime) : "";
    appendCell(out, at, at.c_str());
    appendCell(out, userHtml(runReason(run)));
    if (compared)
        appendBaselineCells(out, run);
    if (history)
        *out += htmlHistoryCell(run, *history);
    *out += "</tr>\n";
}

/* The runs of the baseline that no run of the file matched: their
   identity, test, and verdict and worst margin in the baseline. */
static void appendMissingRuns(std::string *out, const ImportFacts &facts, const std::string &fid)
{
    if (facts.missing.empty())
        return;
    *out += "<div class=\"table-wrap\" role=\"region\" tabindex=\"0\" aria-labelledby=\"" + fid +
            "-m\">\n<table class=\"missing\"><caption id=\"" + fid + "-m\">Missing now: runs of the baseline " +
            userHtml(facts.baseline) +
            " that no run matched</caption>\n<thead><tr><th scope=\"col\">Run</th><th scope=\"col\">Test</th>"
            "<th scope=\"col\">Baseline verdict</th><th scope=\"col\">Baseline worst margin (dB)</th>"
            "<th scope=\"col\">Change</th></tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < facts.missing.size(); i++) {
        const RunFacts &run = facts.missing[i];
        *out += "<tr class=\"" + changeClass(run).substr(1) + "\" id=\"" + fid + "-missing-" +
                std::to_string(i + 1) + "\"><td>" + userHtml(identityName(run)) + "</td><td>" +
                userHtml(run.record.testName) + "</td>";
        appendBaselineCells(out, run);
        *out += "</tr>\n";
    }
    *out += "</tbody></table>\n</div>\n";
}

/* A name and its value in a list of facts; the line may break after it. */
static void appendFact(std::string *out, const char *name, const std::string &html)
{
    *out += std::string("<dt>") + name + "</dt><dd>" + html + "</dd>\n";
}

/* The figure of run i of facts, its chart drawn on the axes of the one
   before when they are the same. */
static void appendFigure(std::string *out, const ImportFacts &facts, size_t i, const std::string &fid,
                         ChartAxes *axes)
{
    const RunFacts &run = facts.runs[i];
    std::string id = fid + "-run-" + std::to_string(i + 1);
    /* A changed run shows where it came from: "PASS → FAIL". */
    std::string badges = verdictBadge(run.verdict);
    int change = run.baseline.change;
    if (change != CHANGE_NONE && change != CHANGE_NEW && change != CHANGE_SAME)
        badges = verdictBadge(run.baseline.verdict) + " \u2192 " + badges + " <span class=\"change" +
                 changeClass(run).replace(0, 3, " ") + "\">" + changeLabel(run) + "</span>";
    else if (isNewFailure(run))
        badges += " <span class=\"change newfailure\">new failure</span>";
    *out += std::string("<figure class=\"run ") + verdictClass(run.verdict) + changeClass(run) +
            htmlHistoryClasses(run) + "\" id=\"" + id + "\" tabindex=\"0\" aria-labelledby=\"" + id +
            "-f\"><figcaption id=\"" + id + "-f\"><a href=\"#" + id + "-row\">" + sheetLinkText(run, (int)i) +
            "</a> " + badges + " " + userHtml(run.record.testName) + "</figcaption>";
    appendChart(out, run, i < facts.series.size() ? &facts.series[i] : nullptr, id, axes);
    *out += "</figure>\n";
}

static void appendFile(std::string *out, const ImportFacts &facts, int fileIndex,
                       const std::vector<std::string> *history)
{
    std::string fid = "file-" + std::to_string(fileIndex + 1);
    std::string name = userHtml(facts.file.empty() ? facts.path : facts.file);
    *out += "<section class=\"file\" id=\"" + fid + "\" aria-labelledby=\"" + fid + "-h\">\n<h2 id=\"" + fid +
            "-h\" tabindex=\"0\">" + name + "</h2>\n<dl class=\"facts\">";
    if (facts.unpaired) {
        appendFact(out, "Baseline file", "no result file of this run pairs with it: every run of it is missing");
        *out += "</dl>\n";
        appendMissingRuns(out, facts, fid);
        *out += "</section>\n";
        return;
    }
    appendFact(out, "File", userHtml(facts.path));
    appendFact(out, "Workbook", facts.workbook.empty() ? "none saved" : userHtml(facts.workbook));
    appendFact(out, "Imported", isoUtcTime(facts.started) + ", " + numberText(facts.seconds, 3) + " s");
    if (facts.compared)
        appendFact(out, "Baseline",
                   facts.baseline.empty() ? "no file of this name: every run is new" : userHtml(facts.baseline));
    *out += "</dl>\n";
    if (!facts.imported)
        *out += "<p class=\"error\">The import failed: " +
                userHtml(facts.error.empty() ? "the import failed" : facts.error) + "</p>\n";
    char totals[128];
    runTotals(facts.runs, totals, (int)sizeof totals);
    *out += std::string("<p class=\"totals\">") + totals + "</p>\n";
    if (facts.compared) {
        baselineTotals(facts.runs, (int)facts.missing.size(), totals, (int)sizeof totals);
        *out += std::string("<p class=\"totals\">") + totals + "</p>\n";
    }
    if (facts.runs.empty()) {
        appendMissingRuns(out, facts, fid);
        *out += "</section>\n";
        return;
    }
    *out += "<div class=\"table-wrap\" role=\"region\" tabindex=\"0\" aria-labelledby=\"" + fid +
            "-c\">\n<table class=\"runs\"><caption id=\"" + fid + "-c\">Runs of " + name +
            ", in workbook order</caption>\n<thead><tr><th scope=\"col\">#</th><th scope=\"col\">Sheet</th>"
            "<th scope=\"col\">Test</th><th scope=\"col\">Conditions</th><th scope=\"col\">Verdict</th>"
            "<th scope=\"col\">FAIL count</th><th scope=\"col\">Worst margin (dB)</th>"
            "<th scope=\"col\">at (s)</th><th scope=\"col\">Reason</th>" +
            (facts.compared
                 ? "<th scope=\"col\">Baseline verdict</th><th scope=\"col\">Baseline worst margin (dB)</th>"
                   "<th scope=\"col\">Change</th>"
                 : "") +
            (history ? "<th scope=\"col\">History</th>" : "") + "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < facts.runs.size(); i++)
        appendRunRow(out, facts.runs[i], (int)i, fid + "-run-" + std::to_string(i + 1), facts.compared, history);
    *out += "</tbody></table>\n</div>\n";
    appendMissingRuns(out, facts, fid);
    *out +=
        "<h3 class=\"charts\" id=\"" + fid + "-charts\" tabindex=\"0\">Charts of " + name +
        "</h3>\n<p class=\"legend\">"
        "<span><span class=\"key level\"></span>level</span>"
        "<span><span class=\"key limit\"></span>limit, or the band's upper edge</span>"
        "<span><span class=\"key lower\"></span>the band's lower edge</span>"
        "<span><span class=\"key fails\"></span>a failing sample</span> "
        "(no line where a sample has no requirement)" +
        std::string(facts.compared ? "<span><span class=\"key baseline\"></span>the baseline level of a run that "
                                     "regressed or got worse</span>"
                                   : "") +
        "</p>\n";
    /* The figures take nearly all of the time: a thousand runs are drawn
       on several threads, each a range of them into a text of its own. */
    size_t runs = facts.runs.size();
    size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), MOST_DRAWING_THREADS,
                                       (runs + RUNS_PER_THREAD - 1) / RUNS_PER_THREAD});
    std::vector<std::string> parts(threads);
    /* Memory running out in any thread, this one too, is noted and thrown
       here once every thread has been joined: a bad_alloc that left a
       thread's function, or passed a thread not joined, would abort. */
    std::atomic<int> outOfMemory{0};
    auto draw = [&](size_t part) {
        try {
            ChartAxes axes;
            for (size_t i = runs * part / threads; i < runs * (part + 1) / threads && !outOfMemory; i++)
                appendFigure(&parts[part], facts, i, fid, &axes);
        } catch (const std::bad_alloc &) {
            outOfMemory = 1;
        }
    };
    /* A thread that cannot be started (processes or memory short) leaves
       its part to this one. */
    std::vector<std::thread> helpers;
    std::vector<size_t> left;
    helpers.reserve(threads); /* before any thread starts: no growth after */
    left.reserve(threads);
    left.push_back(0);
    for (size_t part = 1; part < threads; part++) {
        try {
            helpers.emplace_back(draw, part);
        } catch (const std::system_error &) {
            left.push_back(part);
        } catch (const std::bad_alloc &) {
            left.push_back(part);
        }
    }
    for (size_t part : left)
        draw(part);
    for (std::thread &helper : helpers)
        helper.join();
    if (outOfMemory)
        throw std::bad_alloc();
    for (const std::string &part : parts)
        *out += part;
    *out += "</section>\n";
}

/* A nonce for the page's own style and script, fresh for every report, so
   that nothing else on the page can run. */
static std::string pageNonce(void)
{
    unsigned char bytes[16];
    if (randomBytes(bytes, sizeof bytes) != 0) {
        /* No entropy: time and process make it. */
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long seed = (unsigned long long)now.tv_nsec ^ ((unsigned long long)now.tv_sec << 20) ^
                                  (unsigned long long)processId() << 40;
        for (unsigned char &b : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            b = (unsigned char)(seed >> 56);
        }
    }
    static const char hex[] = "0123456789abcdef";
    std::string nonce;
    for (unsigned char b : bytes) {
        nonce += hex[b >> 4];
        nonce += hex[b & 0xF];
    }
    return nonce;
}

/* The filters' items, which the script makes check boxes of: per verdict
   and, against a baseline, per change, each with its count. Hidden: with
   scripts off they do nothing. */
static std::string filterItems(const std::vector<ImportFacts> &imports, int compared)
{
    int counts[sizeof filterKinds / sizeof filterKinds[0]] = {};
    auto count = [&](const std::string &classes) {
        for (size_t k = 0; k < sizeof filterKinds / sizeof filterKinds[0]; k++)
            counts[k] +=
                (" " + classes + " ").find(std::string(" ") + filterKinds[k].shown + " ") != std::string::npos;
    };
    for (const ImportFacts &facts : imports) {
        for (const RunFacts &run : facts.runs)
            count(verdictClass(run.verdict) + changeClass(run));
        for (const RunFacts &run : facts.missing)
            count(changeClass(run));
    }
    std::string out = "<div id=\"filters\" hidden>";
    for (int group = 0; group < (compared ? 2 : 1); group++) {
        out += std::string("<div class=\"group\" data-name=\"") + (group == 0 ? "Verdict:" : "Change:") + "\">";
        size_t first = group == 0 ? 0 : VERDICT_FILTERS;
        size_t end = group == 0 ? VERDICT_FILTERS : sizeof filterKinds / sizeof filterKinds[0];
        for (size_t k = first; k < end; k++)
            out += std::string("<span data-class=\"") + filterKinds[k].filter + "\">" + filterKinds[k].name +
                   " (" + std::to_string(counts[k]) + ")</span>";
        out += "</div>";
    }
    return out + "</div>\n";
}

/* "PASS at -5.00 dB" of a verdict and a worst margin. */
static std::string outcomeHtml(int verdict, int hasMargin, double worstMargin)
{
    return verdictBadge(verdict) +
           (hasMargin ? " at " + numberText(roundLevel(worstMargin), LEVEL_DECIMALS) + " dB" : std::string());
}

/* The "Changes" section at the top, against a baseline: the regressions,
   new failures, missing, worse and fixed runs, most severe first, each
   linked to its row and its chart (a missing run to its row of the
   missing runs). */
static std::string changesSection(const std::vector<ImportFacts> &imports)
{
    static const char *const headings[] = {"Regressions", "New failures", "Missing", "Worse", "Fixed"};
    std::string lists[5];
    int counts[5] = {};
    for (size_t f = 0; f < imports.size(); f++) {
        const ImportFacts &facts = imports[f];
        std::string fid = "file-" + std::to_string(f + 1);
        std::string file = userHtml(facts.file.empty() ? facts.path : facts.file);
        for (size_t i = 0; i < facts.runs.size(); i++) {
            const RunFacts &run = facts.runs[i];
            int rank = changeRank(run);
            if (rank > 4)
                continue;
            std::string id = fid + "-run-" + std::to_string(i + 1);
            std::string now = outcomeHtml(run.verdict, run.hasMargin, run.worstMargin);
            std::string was = isNewFailure(run) ? std::string("not in the baseline")
                                                : outcomeHtml(run.baseline.verdict, run.baseline.hasMargin,
                                                              run.baseline.worstMargin) +
                                                      " \u2192 ";
            lists[rank] += "<li><a href=\"#" + id + "-row\">" + userHtml(identityName(run)) + "</a> in " + file +
                           ": " + (isNewFailure(run) ? now + ", " + was : was + now) + " (<a href=\"#" + id +
                           "\">chart</a>)</li>\n";
            counts[rank]++;
        }
        for (size_t i = 0; i < facts.missing.size(); i++) {
            const RunFacts &run = facts.missing[i];
            lists[2] += "<li><a href=\"#" + fid + "-missing-" + std::to_string(i + 1) + "\">" +
                        userHtml(identityName(run)) + "</a> of " + userHtml(facts.baseline) + ": " +
                        outcomeHtml(run.baseline.verdict, run.baseline.hasMargin, run.baseline.worstMargin) +
                        " in the baseline, not in this run</li>\n";
            counts[2]++;
        }
    }
    std::string out = "<section class=\"changes\" id=\"changes\" aria-labelledby=\"changes-h\">\n"
                      "<h2 id=\"changes-h\" tabindex=\"0\">Changes against the baseline</h2>\n";
    int any = 0;
    for (int k = 0; k < 5; k++) {
        if (counts[k] == 0)
            continue;
        any = 1;
        out += std::string("<h3>") + headings[k] + " (" + std::to_string(counts[k]) + ")</h3>\n<ul>\n" + lists[k] +
               "</ul>\n";
    }
    if (!any)
        out += "<p>No regression, new failure, missing, worse or fixed run.</p>\n";
    return out + "</section>\n";
}

std::string htmlReport(const ReportContext &context, const std::vector<ImportFacts> &imports)
{
    std::string nonce = pageNonce();
    std::vector<RunFacts> all;
    int imported = 0, compared = 0, missing = 0, files = 0;
    for (const ImportFacts &facts : imports) {
        all.insert(all.end(), facts.runs.begin(), facts.runs.end());
        compared |= facts.compared;
        missing += (int)facts.missing.size();
        /* A baseline file that no result file pairs with is none of this
           run's files. */
        if (facts.unpaired)
            continue;
        files++;
        imported += facts.imported != 0;
    }
    std::string title = "G.168 results", heading1 = title;
    if (imports.size() == 1) {
        const std::string &file = imports[0].file.empty() ? imports[0].path : imports[0].file;
        title += ": " + htmlText(file);
        heading1 += ": " + userHtml(file);
    }
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'nonce-" +
                      nonce + "'; script-src 'nonce-" + nonce +
                      "'; base-uri 'none'; form-action 'none'\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                      title + "</title>\n<style nonce=\"" + nonce + "\">\n" + pageStyle() + htmlHistoryStyle() +
                      "</style>\n</head>\n<body>\n<header>\n<h1 id=\"top\" tabindex=\"0\">" + heading1 +
                      "</h1>\n<dl class=\"facts\">";
    if (!context.build.empty())
        appendFact(&out, "Build", userHtml(context.build));
    appendFact(&out, "Made by", htmlText(context.program + " " + context.version));
    appendFact(&out, "at", isoUtcTime(context.created));
    appendFact(&out, "on", userHtml(context.hostname));
    out += "</dl>\n<dl class=\"facts options\">";
    for (const auto &option : context.options)
        appendFact(&out, htmlText(option.first).c_str(), userHtml(option.second));
    char totals[128];
    runTotals(all, totals, (int)sizeof totals);
    out += "</dl>\n<p class=\"totals\">" + std::to_string(files) + (files == 1 ? " file: " : " files: ") +
           std::to_string(imported) + " imported, " + std::to_string(files - imported) + " failed; " + totals +
           "</p>\n";
    if (compared) {
        baselineTotals(all, missing, totals, (int)sizeof totals);
        out += std::string("<p class=\"totals\">") + totals + "</p>\n";
    }
    if (imports.size() > 1) {
        out += "<nav aria-label=\"Result files\"><ul>";
        for (size_t i = 0; i < imports.size(); i++)
            out += "<li><a href=\"#file-" + std::to_string(i + 1) + "\">" +
                   userHtml(imports[i].file.empty() ? imports[i].path : imports[i].file) + "</a></li>";
        out += "</ul></nav>\n";
    }
    out += "<div class=\"controls\" id=\"controls\"></div>\n" + filterItems(imports, compared) +
           "</header>\n<main>\n";
    if (compared)
        out += changesSection(imports);
    out += htmlTrendSection(context, imports);
    const std::vector<std::string> *names =
        context.history && !context.history->names.empty() ? &context.history->names : nullptr;
    for (size_t i = 0; i < imports.size(); i++)
        appendFile(&out, imports[i], (int)i, names);
    out += "</main>\n<script nonce=\"" + nonce + "\">\n" + pageScript + htmlHistoryScript +
           "</script>\n</body>\n</html>\n";
    return out;
}
