/*
 * Benchmarks of the viewer's two heavy paths, printing figures only:
 *
 *   kovan-bench generate RECORDS LAYOUT OUT.csv
 *       writes a result file of RECORDS test runs (layout 1, 2 or 3), cycling
 *       through the 27 G.168 tests, 693 samples a run (751 for layout 1).
 *   kovan-bench save [SHEETS]
 *       saves a workbook of SHEETS sheets x 751 rows x 5 columns with a
 *       three-series chart each, through the workbook host and straight
 *       through libxlsxwriter (normal and constant_memory), and prints wall
 *       time and peak memory of each.
 *   kovan-bench import [RECORDS]
 *       generates a layout-2 file, imports it with the command line front end
 *       with --apply-spec, without and with --summary, and prints records/s,
 *       input MB/s and peak memory of both, the ratio of their times, and a
 *       straight libxlsxwriter write of the same workbook beside them.
 *   kovan-bench memory [RECORDS] [IMPORTS]
 *       generates a layout-2 file and imports it IMPORTS times in this one
 *       process, as a long windowed session does, with Apply on; prints the
 *       peak and the resident memory of each import and the ratio of the
 *       last peak to the first. Memory kept from one import to the next
 *       shows as a rising peak.
 *   kovan-bench writer [RECORDS]
 *       compares the shipped .xlsx writer with the reference writer (the
 *       libxlsxwriter export, linked in beside it) on the same input:
 *       a RECORDS-run import, Apply on, through kovan-report against
 *       kovan-report-reference (time ratio, peak memory, size, and the size
 *       of the same content, the shipped charts' cached values left out,
 *       since the reference writes none); then, on one
 *       model of RECORDS sheets built in this process, the writing step
 *       alone through each writer, with 1 and 2 threads
 *       (KOVAN_WRITER_THREADS), against a floor measured on the same bytes:
 *       std::to_chars of every number of the model plus libdeflate, on one
 *       thread, of every part of the written workbook (unpacked with
 *       minizip), at the level whose output matches the written parts.
 *   kovan-bench html [RECORDS]
 *       generates a layout-2 file and imports it with the command line front
 *       end, Apply on, without and with --html, taking turns; prints both
 *       times, their ratio (the target is at most 1.25), the peak memory and
 *       the report's size (the target is under 15 MB at 1000 records); then
 *       the rendering of the report alone, in this process, from the facts
 *       and series of the same import.
 *   kovan-bench baseline [RECORDS]
 *       generates a layout-2 file and imports it with --apply-spec, without
 *       a baseline, against itself as a result-file baseline and against its
 *       own JSON report, taking turns; prints each time and how much the
 *       baseline adds, as a share of the import's time (the target: at most
 *       0.3).
 *   kovan-bench history [RECORDS] [REPORTS]
 *       generates a layout-2 file, writes its JSON report and copies it
 *       REPORTS times (30 by default) into a folder, each with a time of
 *       its own, and imports the file with --apply-spec, without and with
 *       --history over that folder, every report read (--history-depth
 *       REPORTS; the newest is then also the baseline), taking turns; prints each time, what the history adds as
 *       a share of the import's time (the target: at most 0.5), and its peak
 *       memory over the import's against the size of the reports read (the
 *       target: at most twice).
 *   kovan-bench batch [FILES] [RECORDS]
 *       generates FILES layout-2 files of RECORDS records each (8 x 125 by
 *       default) in one folder and converts the folder with the command line
 *       front end, Apply on, once with --jobs 1 and once with --jobs 2;
 *       prints both wall times and their ratio (the target on two cores is
 *       at most 0.6).
 *   kovan-bench collect [FILES]
 *       makes a folder of FILES result files (20000 by default) and one of a
 *       quarter of them, and has the command line front end collect each
 *       and stop before any import; prints both times and their ratio,
 *       about 4 when collecting is linear in the files (16 when quadratic).
 *
 * Every other measured case runs in a child process of its own, so that its
 * peak resident memory is its own; the shipped writer's writing step alone
 * runs in this process (see timeHere). This file is the one place outside platform/
 * that calls libxlsxwriter: the straight writes are the ceiling the host is
 * measured against.
 */
#include "cli/cli.h"
#include "import/import.h"
#include "intake/intake.h"
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_testing.h"
#include "platform/workbook/excel.h"
#include "platform/workbook/excel_model.h"
#include "reports/reports.h"
#include "state/state.h"
#include "tests/reference/xlsx_reference.h"

#include <libdeflate.h>
#include <malloc.h>
#include <minizip/unzip.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/* clang-format off */
static const char *const testNames[27] = {
    "2Aa - Convergence w/NLP", "2Ab - Convergence w/o NLP", "2Ba - Convergence & Steady State w/NLP",
    "2Bb - Convergence & Steady State w/o NLP", "2Ca - Convergence w/NLP-Background Noise",
    "2Cb - Steady State w/o NLP-Background Noise", "2Cc - Convergence w/o NLP-Background Noise",
    "3A - Double Talk Low Level", "3Ba - Double Talk High Level", "3Bb - Double Talk High Level w/o NLP",
    "3C - Double Talk Simulated Conversation", "4  - Leak Rate", "5  - Infinite Return Loss Convergence",
    "6  - Non-divergence narrow-band signals", "7  - Stability", "8  - Non-divergence", "Noise-Pt. 1",
    "Noise-Pt. 2", "Noise-Pt. 3", "Fax: Caller Side w/NLP", "Fax: Caller Side w/o NLP",
    "Fax: Called Side w/NLP", "Fax: Called Side w/o NLP", "13A  - GSMFR", "13B  - GSMFR",
    "15A  - Tandem Echo Cancellers", "15B  - Tandem Echo Cancellers",
};
/* clang-format on */

static const char *const headers[4] = {
    "",
    "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec),Echo Level Data...",
    "Date,Time,Test Name,Span Name,Channel(s),Destination,delta T(sec), L Rin, L Sgen, Freq, Hybrid Model#, "
    "Hybrid Level, Hybrid Delay, Echo Level Data...",
    "Date,Time,Test Name,Span Name,Channel(s),Jitter Buffer (ms),Packet Size (ms), Destination, delta T(sec), "
    "L Rin, L Sgen, Freq, Hybrid Model#, Hybrid Level, Hybrid Delay, Echo Level Data...",
};

static int generate(int records, int layout, const char *path)
{
    FILE *out = fopen(path, "w");
    if (!out || layout < 1 || layout > 3)
        return 1;
    fprintf(out, "Kovan Echo Canceller Test Suite - ITU-T G.168(2007) results\nZelkor version 9.3.6.0\n\n%s\n",
            headers[layout]);
    int samples = layout == 1 ? 751 : 693;
    unsigned seed = 12345;
    for (int r = 0; r < records; r++) {
        fprintf(out, "03/15/2011,14:%02d:%02d,G.168(2007) %s,Span A,%d,", r / 60 % 60, r % 60, testNames[r % 27],
                1 + r % 24);
        if (layout == 3)
            fprintf(out, "60,20,");
        fprintf(out, "ECAN 1,0.1");
        if (layout >= 2)
            fprintf(out, ",-20,-40,1004,1,-6.9,5");
        double floor = -55.0 - (r % 16);
        for (int i = 0; i < samples; i++) {
            seed = seed * 1103515245u + 12345u;
            double noise = ((seed >> 16) % 200) / 100.0 - 1.0;
            double level = floor + (-6.0 - floor) * std::exp(-i / 4.0) + noise;
            fprintf(out, ",%.1f", level);
        }
        fputc('\n', out);
    }
    return fclose(out) == 0 ? 0 : 1;
}

/* The content of sheet s, row r (0-based data row), column c: times, levels,
   limit, lower edge as numbers, a verdict as text. */
static double cellNumber(int s, int r, int c)
{
    return c == 0 ? 0.1 * (r + 1) : c == 1 ? -6.0 - 0.05 * ((r + s) % 1000) : c == 2 ? -20.0 : -22.0;
}
static const char *cellVerdict(int s, int r)
{
    return (r + s) % 7 ? "PASS" : "FAIL";
}

/* Builds a workbook of sheets x rows through the host, as an import's
   sheets: four number columns, a verdict column in two colours, a
   three-series chart. Returns the workbook's handle. */
static int buildHostModel(int sheets, int rows)
{
    int app, book, sheet, chart;
    ExcelRpt_ApplicationNew(1, &app);
    ExcelRpt_WorkbookNew(app, &book);
    double column[752];
    char range[32], name[32];
    for (int s = 0; s < sheets; s++) {
        if (s < 3)
            ExcelRpt_GetWorksheetFromIndex(book, s + 1, &sheet);
        else
            ExcelRpt_WorksheetNew(book, -1, &sheet);
        snprintf(name, sizeof name, "Run %d", s + 1);
        ExcelRpt_SetWorksheetAttribute(sheet, ER_WS_ATTR_NAME, name);
        for (int c = 0; c < 4; c++) {
            for (int r = 0; r < rows; r++)
                column[r] = cellNumber(s, r, c);
            snprintf(range, sizeof range, "%c2:%c%d", 'A' + c, 'A' + c, rows + 1);
            ExcelRpt_WriteData(sheet, range, ExRConst_dataDouble, rows, 1, column);
        }
        for (int r = 0; r < rows; r++) {
            snprintf(range, sizeof range, "E%d", r + 2);
            ExcelRpt_SetCellValue(sheet, range, ExRConst_dataString, cellVerdict(s, r));
            ExcelRpt_SetCellRangeAttribute(sheet, range, ER_CR_ATTR_FONT_COLOR, (r + s) % 7 ? 0x00FF00 : 0xFF0000);
        }
        ExcelRpt_ChartAddtoWorksheet(sheet, 252, 144, 432, 288, &chart);
        snprintf(range, sizeof range, "A2:D%d", rows + 1);
        ExcelRpt_ChartWizard(chart, sheet, range, ExRConst_GalleryLine, 10, ExRConst_Columns, 1, 0, 0, name,
                             "Time(sec)", "Level(dB)", nullptr);
        ExcelRpt_SetChartAxisAttribute(chart, ER_CH_AXIS_CATEGORY, ER_CH_AXIS_PRIMARY, ER_CH_ATTR_MAJOR_TICK_MARK,
                                       ExRConst_TickMarkNone);
        CA_DiscardObjHandle(chart);
        CA_DiscardObjHandle(sheet);
    }
    return book;
}

static int hostSave(int sheets, int rows, const char *path)
{
    char message[500];
    int book = buildHostModel(sheets, rows);
    int rc = ExcelHost_SaveWorkbook(book, path, SAVE_REPLACE | SAVE_CLOSE, nullptr, message);
    if (rc < 0)
        fprintf(stderr, "%s\n", message);
    return rc < 0;
}

static int directSave(int sheets, int rows, const char *path, bool constant)
{
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    lxw_workbook_options options = {};
    options.constant_memory = constant;
    lxw_workbook *wb = workbook_new_opt(path, &options);
    lxw_format *pass = workbook_add_format(wb);
    format_set_font_color(pass, 0x00FF00);
    lxw_format *fail = workbook_add_format(wb);
    format_set_font_color(fail, 0xFF0000);
    char name[32];
    for (int s = 0; s < sheets; s++) {
        snprintf(name, sizeof name, "Run %d", s + 1);
        lxw_worksheet *ws = workbook_add_worksheet(wb, name);
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < 4; c++)
                worksheet_write_number(ws, r + 1, c, cellNumber(s, r, c), nullptr);
            worksheet_write_string(ws, r + 1, 4, cellVerdict(s, r), (r + s) % 7 ? pass : fail);
        }
        lxw_chart *chart = workbook_add_chart(wb, LXW_CHART_LINE);
        for (int c = 1; c < 4; c++) {
            lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_categories(series, name, 1, 0, rows, 0);
            chart_series_set_values(series, name, 1, c, rows, c);
        }
        chart_title_set_name(chart, name);
        chart_axis_set_name(chart->x_axis, "Time(sec)");
        chart_axis_set_name(chart->y_axis, "Level(dB)");
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        chart_axis_set_major_tick_mark(chart->x_axis, LXW_CHART_AXIS_TICK_MARK_NONE);
        lxw_chart_options place = {};
        place.x_offset = 336;
        place.y_offset = 192;
        place.x_scale = 1.2;
        place.y_scale = 384.0 / 288.0;
        worksheet_insert_chart_opt(ws, 0, 0, chart, &place);
    }
    return workbook_close(wb) != LXW_NO_ERROR;
}

namespace {
typedef struct Measure {
    double seconds;    /* wall time */
    double peakMB;     /* peak resident memory of the child */
    int status;        /* its exit status, -1 when killed */
    double cpuSeconds; /* user and system time of the child and the children it waited for */
} Measure;
} // namespace

/* Runs argv as a child and measures its wall and processor time and its
   peak memory. */
static Measure measure(char *const argv[])
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return Measure{seconds, usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1, cpu};
}

static std::string self;

static Measure run(std::initializer_list<std::string> args)
{
    std::vector<std::string> owned(args);
    std::vector<char *> argv;
    argv.reserve(owned.size() + 1);
    for (std::string &a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return measure(argv.data());
}

static void report(const char *label, const Measure &m, const char *path)
{
    struct stat st;
    double mb = stat(path, &st) == 0 ? st.st_size / 1048576.0 : 0;
    printf("%-44s %8.2f s %9.1f MB peak %8.1f MB file%s\n", label, m.seconds, m.peakMB, mb,
           m.status ? "  (FAILED)" : "");
}

static int benchSave(int sheets, const std::string &dir)
{
    std::string n = std::to_string(sheets);
    printf("Saving %d sheets x 751 rows x 5 columns, one three-series chart each\n", sheets);
    Measure host = run({self, "host-save", n, "751", dir + "/host.xlsx"});
    report("workbook host (model + .xlsx)", host, (dir + "/host.xlsx").c_str());
    Measure normal = run({self, "direct-save", n, "751", dir + "/direct.xlsx", "normal"});
    report("libxlsxwriter straight, normal mode", normal, (dir + "/direct.xlsx").c_str());
    Measure constant = run({self, "direct-save", n, "751", dir + "/constant.xlsx", "constant"});
    report("libxlsxwriter straight, constant_memory", constant, (dir + "/constant.xlsx").c_str());
    printf("host / constant_memory ceiling: %.2fx time, %.2fx memory\n", host.seconds / constant.seconds,
           host.peakMB / constant.peakMB);
    return host.status || normal.status || constant.status;
}

/* The two imports of the import benchmark take turns, IMPORT_ROUNDS times,
   and each keeps its fastest run: whatever else the machine does then weighs
   on both alike, and a difference of a few per cent stays visible. */
#define IMPORT_ROUNDS 3
#define WRITER_ROUNDS 7 /* the writing step alone takes well under a second */

/* The faster of a and b, in wall and in processor time apiece; a failure
   of either is kept. */
static Measure fastest(const Measure &a, const Measure &b)
{
    Measure best = b.seconds < a.seconds ? b : a;
    best.cpuSeconds = b.cpuSeconds < a.cpuSeconds ? b.cpuSeconds : a.cpuSeconds;
    best.status = a.status ? a.status : b.status;
    return best;
}

static int benchImport(int records, const std::string &dir)
{
    std::string csv = dir + "/results.csv";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    struct stat st;
    stat(csv.c_str(), &st);
    double inputMB = st.st_size / 1048576.0;
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    printf("Importing %d layout-2 records (%.1f MB), Apply on\n", records, inputMB);
    Measure import{}, summary{};
    for (int k = 0; k < IMPORT_ROUNDS; k++) {
        Measure plain = run({cli, "--apply-spec", "--quiet", "--output", dir + "/import.xlsx", csv});
        Measure withSummary =
            run({cli, "--apply-spec", "--summary", "--quiet", "--output", dir + "/summary.xlsx", csv});
        import = k == 0 ? plain : fastest(import, plain);
        summary = k == 0 ? withSummary : fastest(summary, withSummary);
    }
    printf("(the fastest of %d runs each, taking turns)\n", IMPORT_ROUNDS);
    report("kovan-report --apply-spec", import, (dir + "/import.xlsx").c_str());
    printf("  %.0f records/s, %.1f input MB/s\n", records / import.seconds, inputMB / import.seconds);
    report("kovan-report --apply-spec --summary", summary, (dir + "/summary.xlsx").c_str());
    printf("  %.0f records/s, %.1f input MB/s\n", records / summary.seconds, inputMB / summary.seconds);
    printf("with / without the Summary sheet: %.3fx time (%.2f s / %.2f s), %.3fx processor time (%.2f s / "
           "%.2f s)\n",
           summary.seconds / import.seconds, summary.seconds, import.seconds,
           summary.cpuSeconds / import.cpuSeconds, summary.cpuSeconds, import.cpuSeconds);
    Measure ceiling =
        run({self, "direct-save", std::to_string(records), "693", dir + "/ceiling.xlsx", "constant"});
    report("libxlsxwriter straight, same shape", ceiling, (dir + "/ceiling.xlsx").c_str());
    printf("import / straight write: %.2fx time\n", import.seconds / ceiling.seconds);
    return import.status || summary.status || ceiling.status;
}

/* The Windows build's kovan-report.exe under Wine beside this build's
   kovan-report, on the same generated file, taking turns as the import
   benchmark does. Wine runs in a prefix of its own, made first and warmed
   by one import, so that neither its set-up nor wineserver's start is
   counted. The Windows build is the folder winBuild (build-win beside this
   build unless named); Wine sees the Linux folders under drive Z:. */
#define WINE64 "/usr/lib/wine/wine64"
#define WINESERVER "/usr/lib/wine/wineserver"

static int benchWineImport(int records, const std::string &dir, std::string winBuild)
{
    std::string root = self.substr(0, self.rfind('/')) + "/..";
    if (winBuild.empty())
        winBuild = root + "/../build-win";
    std::string exe = winBuild + "/kovan-report.exe", cli = root + "/kovan-report";
    if (access(exe.c_str(), R_OK) != 0 || access(WINE64, X_OK) != 0) {
        fprintf(stderr, "kovan-bench: wine-import needs %s and %s\n", exe.c_str(), WINE64);
        return 1;
    }
    std::string csv = dir + "/results.csv";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    std::string prefix = dir + "/wineprefix";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    printf("Importing %d layout-2 records, Apply on: kovan-report and kovan-report.exe under Wine\n", records);
    Measure boot = run({WINE64, "wineboot", "-i"});
    Measure warm =
        run({WINE64, exe, "--apply-spec", "--quiet", "--output", "Z:" + dir + "/warm.xlsx", "Z:" + csv});
    if (boot.status || warm.status) {
        fprintf(stderr, "kovan-bench: Wine could not run %s\n", exe.c_str());
        return 1;
    }
    Measure linux{}, wine{};
    for (int k = 0; k < IMPORT_ROUNDS; k++) {
        Measure l = run({cli, "--apply-spec", "--quiet", "--output", dir + "/linux.xlsx", csv});
        Measure w =
            run({WINE64, exe, "--apply-spec", "--quiet", "--output", "Z:" + dir + "/wine.xlsx", "Z:" + csv});
        linux = k == 0 ? l : fastest(linux, l);
        wine = k == 0 ? w : fastest(wine, w);
    }
    printf("(the fastest of %d runs each, taking turns; Wine's prefix made in %.1f s)\n", IMPORT_ROUNDS,
           boot.seconds);
    report("kovan-report --apply-spec (Linux)", linux, (dir + "/linux.xlsx").c_str());
    report("kovan-report.exe --apply-spec (Wine)", wine, (dir + "/wine.xlsx").c_str());
    printf("Wine / Linux: %.2fx time (%.2f s / %.2f s)\n", wine.seconds / linux.seconds, wine.seconds,
           linux.seconds);
    /* The prefix goes once its server has ended: it writes the registry back as it goes. */
    run({WINESERVER, "-k"});
    run({WINESERVER, "-w"});
    std::string files[] = {"linux.xlsx", "wine.xlsx", "warm.xlsx"};
    for (const std::string &f : files)
        unlink((dir + '/').append(f).c_str());
    Measure removed = run({"/bin/rm", "-rf", prefix});
    return linux.status || wine.status || removed.status;
}

static int benchHtml(int records, const std::string &dir)
{
    std::string csv = dir + "/results.csv";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    std::string html = dir + "/report.html";
    printf("Importing %d layout-2 records, Apply on, without and with --html\n", records);
    Measure plain{}, withHtml{};
    for (int k = 0; k < IMPORT_ROUNDS; k++) {
        Measure a = run({cli, "--apply-spec", "--quiet", "--output", dir + "/import.xlsx", csv});
        Measure b = run({cli, "--apply-spec", "--quiet", "--output", dir + "/summary.xlsx", "--html", html, csv});
        plain = k == 0 ? a : fastest(plain, a);
        withHtml = k == 0 ? b : fastest(withHtml, b);
    }
    printf("(the fastest of %d runs each, taking turns)\n", IMPORT_ROUNDS);
    report("kovan-report --apply-spec", plain, (dir + "/import.xlsx").c_str());
    report("kovan-report --apply-spec --html", withHtml, (dir + "/summary.xlsx").c_str());
    struct stat st;
    double mb = stat(html.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
    printf("the HTML report: %.2f MB (%.1f KB a run)\n", mb, records > 0 ? mb * 1024 / records : 0.0);
    printf("with / without the HTML report: %.3fx time (%.2f s / %.2f s), %.3fx processor time (%.2f s / "
           "%.2f s), %.2fx peak memory\n",
           withHtml.seconds / plain.seconds, withHtml.seconds, plain.seconds,
           withHtml.cpuSeconds / plain.cpuSeconds, withHtml.cpuSeconds, plain.cpuSeconds,
           withHtml.peakMB / plain.peakMB);
    /* The rendering alone, from the same import's facts. */
    InitUserInterface(0, nullptr);
    consoleSetup(1, "", nullptr);
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    ImportSettings settings;
    settings.outputPath = dir + "/import.xlsx";
    settings.apply = 1;
    settings.keepSeries = 1;
    ImportFacts facts;
    ProgramState instance;
    if (importResultFile(instance, csv.c_str(), settings, &facts) != 0)
        return 1;
    ReportContext heading;
    heading.program = "kovan-bench";
    double best = 1e9;
    size_t size = 0;
    for (int k = 0; k < WRITER_ROUNDS; k++) {
        auto start = std::chrono::steady_clock::now();
        size = htmlReport(heading, {facts}).size();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    printf("rendering the report alone: %.3f s (%.1f MB/s), the fastest of %d\n", best, size / 1048576.0 / best,
           WRITER_ROUNDS);
    unlink(html.c_str());
    return plain.status || withHtml.status;
}

/* A figure of /proc/self/status in MB, e.g. "VmHWM:" (peak resident) or
   "VmRSS:" (resident now); -1 when it cannot be read. */
/* The difference measured is a small part of an import: more turns. */
#define BASELINE_ROUNDS 5

static int benchBaseline(int records, const std::string &dir)
{
    std::string csv = dir + "/results.csv", json = dir + "/baseline.json";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    Measure report = run({cli, "--apply-spec", "--quiet", "--json", json, "--output", dir + "/import.xlsx", csv});
    if (report.status)
        return 1;
    printf("Importing %d layout-2 records, Apply on, without and with a %d-run baseline\n", records, records);
    Measure plain{}, againstFile{}, againstReport{};
    for (int k = 0; k < BASELINE_ROUNDS; k++) {
        Measure p = run({cli, "--apply-spec", "--quiet", "--output", dir + "/import.xlsx", csv});
        Measure f =
            run({cli, "--apply-spec", "--quiet", "--baseline", csv, "--output", dir + "/import.xlsx", csv});
        Measure r =
            run({cli, "--apply-spec", "--quiet", "--baseline", json, "--output", dir + "/import.xlsx", csv});
        plain = k == 0 ? p : fastest(plain, p);
        againstFile = k == 0 ? f : fastest(againstFile, f);
        againstReport = k == 0 ? r : fastest(againstReport, r);
    }
    printf("(the fastest of %d runs each, taking turns)\n", BASELINE_ROUNDS);
    printf("%-44s %8.2f s %9.1f MB peak\n", "kovan-report --apply-spec", plain.seconds, plain.peakMB);
    printf("%-44s %8.2f s %9.1f MB peak\n", "  --baseline RESULT FILE", againstFile.seconds, againstFile.peakMB);
    printf("%-44s %8.2f s %9.1f MB peak\n", "  --baseline JSON REPORT", againstReport.seconds,
           againstReport.peakMB);
    printf("added by a result-file baseline: %.3f of the import's time (target: at most 0.3)\n",
           (againstFile.seconds - plain.seconds) / plain.seconds);
    printf("added by a JSON-report baseline: %.3f of the import's time (target: at most 0.3)\n",
           (againstReport.seconds - plain.seconds) / plain.seconds);
    /* What reading the report takes, beside a one-run import that needs
       little of its own: the peak it adds against the report's size. That
       import keeps the other runs of the report as missing, which the
       figure includes. */
    std::string one = dir + "/one.csv";
    if (generate(1, 2, one.c_str()) != 0)
        return 1;
    Measure alone{}, reading{};
    for (int k = 0; k < BASELINE_ROUNDS; k++) {
        Measure a = run({cli, "--apply-spec", "--quiet", "--output", dir + "/one.xlsx", one});
        Measure r = run({cli, "--apply-spec", "--quiet", "--baseline", json, "--output", dir + "/one.xlsx", one});
        alone = k == 0 ? a : fastest(alone, a);
        reading = k == 0 ? r : fastest(reading, r);
    }
    struct stat st;
    double reportMB = stat(json.c_str(), &st) == 0 ? (double)st.st_size / (1024.0 * 1024.0) : 0.0;
    printf("%-44s %8.2f s %9.1f MB peak\n", "a one-run import", alone.seconds, alone.peakMB);
    printf("%-44s %8.2f s %9.1f MB peak\n", "  --baseline JSON REPORT", reading.seconds, reading.peakMB);
    printf("the JSON report: %.1f MB; reading it, its runs then missing, adds %.1f MB, %.1f times its size\n",
           reportMB, reading.peakMB - alone.peakMB,
           reportMB > 0 ? (reading.peakMB - alone.peakMB) / reportMB : 0.0);
    unlink(json.c_str());
    return plain.status || againstFile.status || againstReport.status || alone.status || reading.status;
}

static double procStatusMB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return atof(line.c_str() + strlen(field)) / 1024.0;
    return -1;
}

/* Starts a new peak: the kernel resets VmHWM to the resident size when "5"
   is written to clear_refs. Returns false where it cannot, and the peak is
   then the process's own since it started. */
static bool resetPeak(void)
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

static int benchMemory(int records, int imports, const std::string &dir)
{
    std::string csv = dir + "/results.csv";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    std::string workbook = dir + "/memory.xlsx";
    InitUserInterface(0, nullptr);
    consoleSetup(1, "", nullptr);
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    ImportSettings settings;
    settings.outputPath = workbook;
    settings.apply = 1;
    printf("Importing %d layout-2 records %d times in one process, Apply on\n", records, imports);
    double first = 0, peak = 0;
    bool perImport = true;
    for (int k = 1; k <= imports; k++) {
        perImport = resetPeak() && perImport;
        ProgramState instance;
        if (importResultFile(instance, csv.c_str(), settings, nullptr) != 0) {
            fprintf(stderr, "import %d failed (the console has said why)\n", k);
            return 1;
        }
        peak = procStatusMB("VmHWM:");
        if (k == 1)
            first = peak;
        struct mallinfo2 heap = mallinfo2();
        printf("import %2d: %8.1f MB peak %8.1f MB resident after %8.1f MB heap in use\n", k, peak,
               procStatusMB("VmRSS:"), (heap.uordblks + heap.hblkhd) / 1048576.0);
    }
    if (!perImport)
        printf("(the peak could not be reset: each figure is the peak since the start)\n");
    printf("last / first peak: %.2fx\n", first > 0 ? peak / first : 0.0);
    unlink(workbook.c_str());
    return 0;
}

/* ----------------------------------------------------------------------
 * The writer against the reference writer
 * ---------------------------------------------------------------------- */

/* Runs write() in this process with KOVAN_WRITER_THREADS=threads (unset
   for 0) and returns the wall seconds it took, or -1 when it failed. The
   shipped writer is timed here rather than in a forked child: a child's
   first writes into the heap it shares with the model copy those pages,
   which slowed one thread by up to a third, depending on where the heap's
   free chunks happened to lie. */
template <typename Write>
static double timeHere(int threads, Write write)
{
    if (threads > 0)
        setenv("KOVAN_WRITER_THREADS", std::to_string(threads).c_str(), 1);
    else
        unsetenv("KOVAN_WRITER_THREADS");
    auto start = std::chrono::steady_clock::now();
    int rc = write();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("KOVAN_WRITER_THREADS");
    return rc == 0 ? seconds : -1;
}

/* Runs write() in a forked child, which shares the model built so far, and
   returns the wall seconds it took, or -1 when it failed. The child's
   environment gets KOVAN_WRITER_THREADS=threads (unset for 0), the shipped
   writer's thread count. */
template <typename Write>
static double timeInChild(int threads, Write write)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double seconds = timeHere(threads, write);
        ssize_t written = ::write(fds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

/* The fastest of IMPORT_ROUNDS runs of write(), -1 when one failed. */
template <typename Write>
static double fastestInChild(int threads, Write write)
{
    double best = -1;
    for (int k = 0; k < IMPORT_ROUNDS; k++) {
        double t = timeInChild(threads, write);
        if (t < 0)
            return -1;
        best = best < 0 || t < best ? t : best;
    }
    return best;
}

namespace {
struct Part {
    std::string name, data;   /* uncompressed bytes */
    unsigned long compressed; /* size in the written file */
    int method;               /* 8 deflate, 0 stored */
};
} // namespace

/* Every part of the .xlsx at path, unpacked with minizip; empty on failure. */
static std::vector<Part> unpack(const char *path)
{
    std::vector<Part> parts;
    unzFile zip = unzOpen(path);
    if (!zip)
        return parts;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info info;
        char name[512];
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        Part part{name, std::string(info.uncompressed_size, '\0'), info.compressed_size,
                  (int)info.compression_method};
        int got = unzReadCurrentFile(zip, part.data.data(), (unsigned)part.data.size());
        unzCloseCurrentFile(zip);
        if (got != (int)part.data.size())
            break;
        parts.push_back(std::move(part));
    }
    unzClose(zip);
    return parts;
}

/* Compresses every part with libdeflate at level on this one thread;
   returns the seconds and the total compressed bytes in *bytes. */
static double deflateParts(const std::vector<Part> &parts, int level, size_t *bytes)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::vector<char> out;
    *bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (const Part &p : parts) {
        out.resize(libdeflate_deflate_compress_bound(c, p.data.size()));
        *bytes += libdeflate_deflate_compress(c, p.data.data(), p.data.size(), out.data(), out.size());
        libdeflate_crc32(0, p.data.data(), p.data.size());
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    libdeflate_free_compressor(c);
    return seconds;
}

/* The libdeflate level whose output matches the compressed sizes of the
   written parts (tried on the first few), or 0 when none does: the written
   file then came from another compressor. */
static int writtenLevel(const std::vector<Part> &parts)
{
    std::vector<Part> sample;
    unsigned long written = 0;
    for (const Part &p : parts)
        if (p.method == 8 && sample.size() < 12) {
            sample.push_back(p);
            written += p.compressed;
        }
    for (int level = 1; level <= 12 && !sample.empty(); level++) {
        size_t bytes;
        deflateParts(sample, level, &bytes);
        if (bytes == written)
            return level;
    }
    return 0;
}

/* std::to_chars of every number cell of book, the
   shortest form that reads back as the same double. Returns the seconds;
   *count and *bytes get the numbers and their characters. */
static double formatNumbers(const workbook_host::Workbook &book, size_t *count, size_t *bytes)
{
    using namespace workbook_host;
    char text[32];
    *count = *bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (const Sheet &sheet : book.sheets)
        for (const Column &c : sheet.columns)
            for (size_t r = 0; r < c.kind.size(); r++)
                if (c.kind[r] == CELL_NUMBER) {
                    *bytes += std::to_chars(text, text + sizeof text, c.value[r]).ptr - text;
                    ++*count;
                }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* The compressed bytes of parts, each chart's cached values (numCache,
   strCache) taken out and the chart compressed again at level: what the
   same content as a workbook without chart caches takes. */
static size_t bytesWithoutChartCaches(const std::vector<Part> &parts, int level)
{
    size_t total = 0;
    for (const Part &p : parts) {
        if (p.name.rfind("xl/charts/", 0) != 0) {
            total += p.compressed;
            continue;
        }
        Part stripped{p.name, "", 0, p.method};
        size_t at = 0;
        while (at < p.data.size()) {
            size_t open = std::min(p.data.find("<c:numCache>", at), p.data.find("<c:strCache>", at));
            if (open == std::string::npos) {
                stripped.data.append(p.data, at, std::string::npos);
                break;
            }
            stripped.data.append(p.data, at, open - at);
            size_t close = p.data.find(
                p.data.compare(open, 12, "<c:numCache>") == 0 ? "</c:numCache>" : "</c:strCache>", open);
            at = close == std::string::npos ? p.data.size() : close + 13;
        }
        size_t bytes;
        deflateParts({stripped}, level, &bytes);
        total += bytes;
    }
    return total;
}

/* The compressed bytes of all parts. */
static size_t compressedBytes(const std::vector<Part> &parts)
{
    size_t total = 0;
    for (const Part &p : parts)
        total += p.compressed;
    return total;
}

static double fileMB(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
}

static int benchWriter(int records, const std::string &dir)
{
    /* An import through each writer, taking turns. */
    std::string csv = dir + "/results.csv";
    if (generate(records, 2, csv.c_str()) != 0)
        return 1;
    std::string build = self.substr(0, self.rfind('/')) + "/..";
    Measure shipped{}, reference{};
    for (int k = 0; k < IMPORT_ROUNDS; k++) {
        Measure a = run({build + "/kovan-report", "-a", "-q", "-o", dir + "/import.xlsx", csv});
        Measure b = run({build + "/kovan-report-reference", "-a", "-q", "-o", dir + "/reference.xlsx", csv});
        shipped = k == 0 ? a : fastest(shipped, a);
        reference = k == 0 ? b : fastest(reference, b);
    }
    printf("Importing %d layout-2 records, Apply on (the fastest of %d runs each, taking turns)\n", records,
           IMPORT_ROUNDS);
    report("kovan-report (shipped writer)", shipped, (dir + "/import.xlsx").c_str());
    report("kovan-report-reference (libxlsxwriter)", reference, (dir + "/reference.xlsx").c_str());
    printf("import, shipped / reference writer: %.3fx time (target: at most 0.25x), %.2fx size with the "
           "chart caches\n",
           shipped.seconds / reference.seconds, fileMB(dir + "/import.xlsx") / fileMB(dir + "/reference.xlsx"));
    printf("import peak memory through the shipped writer: %.1f MB (target: at most 56 MB)\n", shipped.peakMB);
    {
        /* The shipped charts carry their cached values, which the reference's
           lack: the same content is compared without them. */
        std::vector<Part> ours = unpack((dir + "/import.xlsx").c_str());
        std::vector<Part> theirs = unpack((dir + "/reference.xlsx").c_str());
        int level = writtenLevel(ours);
        size_t without = bytesWithoutChartCaches(ours, level ? level : 1);
        printf("compressed parts: %.1f MB shipped, of which %.1f MB chart caches; %.1f MB reference\n",
               compressedBytes(ours) / 1048576.0, (compressedBytes(ours) - without) / 1048576.0,
               compressedBytes(theirs) / 1048576.0);
        printf("size of the same content, shipped / reference (the chart caches left out): %.2fx "
               "(target: at most 1.25x)\n",
               (double)without / (double)compressedBytes(theirs));
    }

    /* The writing step alone, on one model built here and shared with the
       children that write it. */
    CA_InitActiveXThreadStyleForCurrentThread(nullptr, COINIT_APARTMENTTHREADED);
    workbook_host::Workbook *built = nullptr;
    char builtError[ERROR_TEXT_SIZE];
    if (workbook_host::workbookOfHandle(buildHostModel(records, 693), &built, builtError) < 0) {
        fprintf(stderr, "%s\n", builtError);
        return 1;
    }
    const workbook_host::Workbook &book = *built;
    std::string one = dir + "/one.xlsx", two = dir + "/two.xlsx", any = dir + "/any.xlsx", old = dir + "/old.xlsx";
    auto writeTo = [&book](const std::string &path) {
        return [path, &book]() {
            char err[ERROR_TEXT_SIZE] = "";
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            int rc = fd < 0 ? setError(err, "%s", strerror(errno))
                            : workbook_host::writeXlsx(book, fd, workbook_host::WriteOptions(), nullptr, err);
            if (fd >= 0)
                close(fd);
            if (rc != 0)
                fprintf(stderr, "%s: %s\n", path.c_str(), err);
            return rc;
        };
    };
    /* The shipped writer's three cases take turns, so that a machine whose
       speed drifts (other work, a virtual machine's neighbours) slows them
       alike; their ratios are the figures that matter. */
    double t1 = -1, t2 = -1, tAny = -1;
    for (int k = 0; k < WRITER_ROUNDS; k++) {
        double a = timeHere(1, writeTo(one)), b = timeHere(2, writeTo(two)), c = timeHere(0, writeTo(any));
        if (a < 0 || b < 0 || c < 0) {
            t1 = t2 = tAny = -1;
            break;
        }
        t1 = k == 0 || a < t1 ? a : t1;
        t2 = k == 0 || b < t2 ? b : t2;
        tAny = k == 0 || c < tAny ? c : tAny;
    }
    double tOld = fastestInChild(0, [old, &book]() {
        char err[ERROR_TEXT_SIZE];
        return workbook_host::writeXlsxReference(book, old.c_str(), workbook_host::WriteOptions(), nullptr, err);
    });
    printf("Writing a model of %d sheets x 693 rows x 5 columns, one chart each (the fastest of %d taking "
           "turns, %d for the reference)\n",
           records, WRITER_ROUNDS, IMPORT_ROUNDS);
    printf("%-44s %8.3f s %8.1f MB file\n", "shipped writer, 1 thread", t1, fileMB(one));
    printf("%-44s %8.3f s %8.1f MB file\n", "shipped writer, 2 threads", t2, fileMB(two));
    printf("%-44s %8.3f s %8.1f MB file\n", "shipped writer, its own thread count", tAny, fileMB(any));
    printf("%-44s %8.3f s %8.1f MB file\n", "reference writer (libxlsxwriter)", tOld, fileMB(old));
    printf("speed-up of 2 threads over 1: %.2fx (target: at least 1.6x)\n", t1 / t2);
    printf("shipped / reference writing step: %.3fx time\n", tAny / tOld);

    std::vector<Part> parts = unpack(one.c_str());
    if (parts.empty()) {
        fprintf(stderr, "cannot unpack %s\n", one.c_str());
        return 1;
    }
    size_t numbers, characters, xml = 0, deflated;
    for (const Part &p : parts)
        xml += p.data.size();
    int level = writtenLevel(parts);
    double tNumbers = formatNumbers(book, &numbers, &characters);
    double tDeflate = deflateParts(parts, level ? level : 1, &deflated);
    double floor = tNumbers + tDeflate;
    printf("floor on one thread: to_chars of %zu numbers (%.1f MB) %.3f s + libdeflate level %d%s of %zu parts "
           "(%.1f MB XML -> %.1f MB) %.3f s = %.3f s\n",
           numbers, characters / 1048576.0, tNumbers, level ? level : 1,
           level ? "" : " (the written parts match no libdeflate level)", parts.size(), xml / 1048576.0,
           deflated / 1048576.0, tDeflate, floor);
    printf("writing step / floor: %.2fx with 1 thread, %.2fx with its own thread count (target: at most 2x)\n",
           t1 / floor, tAny / floor);
    for (const std::string &f : {one, two, any, old})
        unlink(f.c_str());
    unlink((dir + "/reference.xlsx").c_str());
    return shipped.status || reference.status || t1 < 0 || t2 < 0 || tAny < 0 || tOld < 0;
}

/* Removes the files directly in dir, then dir itself. */
static void removeFolder(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *entry = readdir(d))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlink((dir + "/" + entry->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}

/* The number of .xlsx files directly in dir. */
static int countWorkbooks(const std::string &dir)
{
    int count = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *entry = readdir(d)) {
            size_t length = strlen(entry->d_name);
            count += length > 5 && strcmp(entry->d_name + length - 5, ".xlsx") == 0;
        }
        closedir(d);
    }
    return count;
}

static int benchBatch(int files, int records, const std::string &dir)
{
    std::string in = dir + "/batch";
    mkdir(in.c_str(), 0777);
    for (int f = 1; f <= files; f++)
        if (generate(records, 2, (in + "/suite-" + std::to_string(f) + ".csv").c_str()) != 0)
            return 1;
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    printf("Converting a folder of %d layout-2 files x %d records, Apply on, %ld processors online\n", files,
           records, sysconf(_SC_NPROCESSORS_ONLN));
    Measure times[2];
    int failed = 0;
    for (int jobs = 1; jobs <= 2; jobs++) {
        std::string out = dir + "/jobs" + std::to_string(jobs);
        mkdir(out.c_str(), 0777);
        Measure &m = times[jobs - 1];
        m = run({cli, "--apply-spec", "--quiet", "--jobs", std::to_string(jobs), "--output-dir", out, in});
        int made = countWorkbooks(out);
        std::string label = "kovan-report --jobs " + std::to_string(jobs);
        printf("%-44s %8.2f s %8.2f s CPU %5d workbooks%s\n", label.c_str(), m.seconds, m.cpuSeconds, made,
               m.status || made != files ? "  (FAILED)" : "");
        failed |= m.status || made != files;
        removeFolder(out);
    }
    printf("--jobs 2 / --jobs 1: %.2fx time (target: at most 0.60x on two cores)\n",
           times[1].seconds / times[0].seconds);
    removeFolder(in);
    return failed;
}

/* The history's share is measured against a whole import: as many turns
   as the baseline's. */
static int benchHistory(int records, int reports, const std::string &dir)
{
    std::string csv = dir + "/results.csv", json = dir + "/report.json", folder = dir + "/history";
    if (generate(records, 2, csv.c_str()) != 0 || mkdir(folder.c_str(), 0700) != 0)
        return 1;
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    if (run({cli, "--apply-spec", "--quiet", "--json", json, "--output", dir + "/import.xlsx", csv}).status)
        return 1;
    std::string text;
    {
        FILE *f = fopen(json.c_str(), "rb");
        if (!f)
            return 1;
        char buffer[1 << 16];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    size_t created = text.find("\"created\": \"");
    if (created == std::string::npos)
        return 1;
    created += strlen("\"created\": \"");
    double bytes = 0;
    for (int k = 0; k < reports; k++) {
        /* A night apart: 2026-10-01T02:00:00Z and on. */
        time_t when = 1790820000 + (time_t)k * 86400;
        struct tm utc;
        char stamp[32];
        gmtime_r(&when, &utc);
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::string night = text;
        night.replace(created, 20, stamp);
        std::string path = folder + "/night" + std::to_string(k) + ".json";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(night.data(), 1, night.size(), f) != night.size() || fclose(f) != 0)
            return 1;
        bytes += (double)night.size();
    }
    printf("Importing %d layout-2 records, Apply on, without and with --history of %d reports of %d runs "
           "(%.1f MB)\n",
           records, reports, records, bytes / 1048576.0);
    Measure plain{}, withReport{}, withHistory{};
    for (int k = 0; k < BASELINE_ROUNDS; k++) {
        Measure p = run({cli, "--apply-spec", "--quiet", "--output", dir + "/import.xlsx", csv});
        Measure b =
            run({cli, "--apply-spec", "--quiet", "--baseline", json, "--output", dir + "/import.xlsx", csv});
        Measure h = run({cli, "--apply-spec", "--quiet", "--history", folder, "--history-depth",
                         std::to_string(reports), "--output", dir + "/import.xlsx", csv});
        plain = k == 0 ? p : fastest(plain, p);
        withReport = k == 0 ? b : fastest(withReport, b);
        withHistory = k == 0 ? h : fastest(withHistory, h);
    }
    printf("(the fastest of %d runs each, taking turns)\n", BASELINE_ROUNDS);
    printf("%-44s %8.2f s %9.1f MB peak\n", "kovan-report --apply-spec", plain.seconds, plain.peakMB);
    printf("%-44s %8.2f s %9.1f MB peak\n", "  --baseline JSON REPORT (one of them)", withReport.seconds,
           withReport.peakMB);
    printf("%-44s %8.2f s %9.1f MB peak\n", "  --history FOLDER --history-depth REPORTS", withHistory.seconds,
           withHistory.peakMB);
    printf("added by the history: %.3f of the import's time (target: at most 0.5)\n",
           (withHistory.seconds - plain.seconds) / plain.seconds);
    printf("peak memory added by the history: %.2f times the reports' %.1f MB (target: at most 2)\n",
           (withHistory.peakMB - plain.peakMB) * 1048576.0 / bytes, bytes / 1048576.0);
    for (int k = 0; k < reports; k++)
        unlink((folder + "/night" + std::to_string(k) + ".json").c_str());
    rmdir(folder.c_str());
    unlink(json.c_str());
    return plain.status || withReport.status || withHistory.status;
}

/* Collects a folder of `files` result files with the command line front
   end and stops right after: a --junit FILE that is one of the folder's
   files is refused once every file is collected and none imported. */
static Measure collectFolder(const std::string &cli, const std::string &folder, int files)
{
    std::string last = folder + "/run-" + std::to_string(files) + ".csv";
    return run({cli, "--quiet", "--junit", last, folder});
}

static int benchCollect(int files, const std::string &dir)
{
    std::string cli = self.substr(0, self.rfind('/')) + "/../kovan-report";
    printf("Collecting a folder of result files, none imported\n");
    Measure times[2];
    int counts[2] = {files / 4, files}, failed = 0;
    for (int k = 0; k < 2; k++) {
        std::string folder = dir + "/collect" + std::to_string(k);
        mkdir(folder.c_str(), 0777);
        for (int f = 1; f <= counts[k]; f++) {
            std::ofstream out(folder + "/run-" + std::to_string(f) + ".csv");
            out << "Date,Time,Test Name,Span Name,Channel(s),delta T(sec),Echo Level Data...\n";
        }
        times[k] = collectFolder(cli, folder, counts[k]);
        /* The refusal of --junit is the usage error, 2. */
        failed |= times[k].status != 2;
        printf("%6d files %8.3f s %8.3f s CPU%s\n", counts[k], times[k].seconds, times[k].cpuSeconds,
               times[k].status != 2 ? "  (FAILED)" : "");
        removeFolder(folder);
    }
    printf("%d files / %d files: %.2fx time (linear: about 4x; the target: %d files well under a second)\n",
           counts[1], counts[0], times[1].seconds / times[0].seconds, counts[1]);
    return failed;
}

int main(int argc, char **argv)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = '\0';
    self = exe;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5)
        return generate(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (mode == "host-save" && argc == 5)
        return hostSave(atoi(argv[2]), atoi(argv[3]), argv[4]);
    if (mode == "direct-save" && argc == 6)
        return directSave(atoi(argv[2]), atoi(argv[3]), argv[4], strcmp(argv[5], "constant") == 0);
    if (mode == "save" || mode == "import" || mode == "memory" || mode == "batch" || mode == "writer" ||
        mode == "baseline" || mode == "html" || mode == "collect" || mode == "history" || mode == "wine-import") {
        char pattern[] = "/tmp/kovan-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        std::string dir = pattern;
        int count = argc > 2 ? atoi(argv[2]) : mode == "batch" ? 8 : mode == "collect" ? 20000 : 1000;
        int imports = argc > 3 ? atoi(argv[3]) : mode == "batch" ? 125 : mode == "history" ? 30 : 10;
        int rc = mode == "save"          ? benchSave(count, dir)
                 : mode == "import"      ? benchImport(count, dir)
                 : mode == "memory"      ? benchMemory(count, imports, dir)
                 : mode == "writer"      ? benchWriter(count, dir)
                 : mode == "baseline"    ? benchBaseline(count, dir)
                 : mode == "html"        ? benchHtml(count, dir)
                 : mode == "collect"     ? benchCollect(count, dir)
                 : mode == "history"     ? benchHistory(count, imports, dir)
                 : mode == "wine-import" ? benchWineImport(count, dir, argc > 3 ? argv[3] : "")
                                         : benchBatch(count, imports, dir);
        std::string cleanup[] = {"host.xlsx",   "direct.xlsx",  "constant.xlsx", "results.csv",
                                 "import.xlsx", "summary.xlsx", "ceiling.xlsx"};
        for (const std::string &f : cleanup)
            unlink((dir + '/').append(f).c_str());
        rmdir(dir.c_str());
        return rc;
    }
    fprintf(stderr,
            "usage: kovan-bench generate RECORDS LAYOUT OUT.csv | save [SHEETS] | import [RECORDS] |\n"
            "                   memory [RECORDS] [IMPORTS] | batch [FILES] [RECORDS] | writer [RECORDS] |\n"
            "                   baseline [RECORDS] | html [RECORDS] | collect [FILES] |\n"
            "                   history [RECORDS] [REPORTS] | wine-import [RECORDS] [WINDOWS-BUILD]\n");
    return 2;
}
