/*
 * Writes a workbook of the model as an .xlsx file (ECMA-376
 * SpreadsheetML) into the descriptor the atomic save hands over: the
 * pipeline that renders the parts (xlsx_parts.h), compresses them and puts
 * them into the ZIP container (zip.h).
 *
 * Each sheet's parts (worksheet, its relationships, drawing and charts) are
 * rendered and compressed on their own, by as many worker threads as the
 * process has processors, while this thread writes the finished sheets in
 * sheet order; at most a few sheets per worker are in flight, so memory
 * stays near one copy of the model, and a sheet's cells are freed as soon
 * as its parts are written (and no later chart reads them). A worker that
 * runs out of memory hands its sheet back and stops: the save goes on with
 * the others, and this thread renders what none is left to take. What a
 * part holds depends on the model only, never on the threads: the file is
 * the same byte for byte whatever their number, and two saves of the same
 * model differ only in the creation time in docProps/core.xml.
 *
 * The attributes and defaults follow what libxlsxwriter, the writer this
 * one replaced, wrote, so that readers see the same workbook. What is new:
 * texts are shared strings, every chart series carries the cached values
 * of its range, and references name their sheet whatever it holds.
 */
#include "platform/files/error.h"
#include "platform/workbook/excel_model.h"
#include "platform/workbook/xlsx_parts.h"
#include "platform/workbook/zip.h"

#include "platform/deflate/deflate.h"
#include "platform/process/process.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace workbook_host;

#define DEFLATE_LEVEL DEFLATE_FASTEST           /* see the README's benchmark notes */
#define THREADS_VARIABLE "KOVAN_WRITER_THREADS" /* overrides the number of worker threads */
/* Sheets rendered ahead of the writing, per worker: each waits as its
   compressed parts, about 40 KB for a run sheet, so that a writing thread
   that is late to run (it is one thread more than there are processors)
   does not stop the workers. 8 against 2 gave 1.9x instead of 1.8x from
   two threads in the bench. */
#define SHEETS_IN_FLIGHT_PER_THREAD 8
/* A worker's stack. Rendering needs a few KB of it; the default of 8 MiB
   would take 512 MiB of address space for the 64 workers of a 64-core
   machine, and under an address-space limit leave nothing to render with. */
#define WORKER_STACK_BYTES (1 << 20)
#define SCRATCH_XML_BYTES (512 << 10) /* room for a sheet's part, see pack */
#define OUT_OF_MEMORY "out of memory"

static int fail(char *err, const char *text)
{
    return setError(err, "%s", text);
}

/* ----------------------------------------------------------------------
 * The plan
 * ---------------------------------------------------------------------- */

void workbook_host::planSheets(Plan *plan)
{
    const Workbook &book = *plan->book;
    size_t n = book.sheets.size();
    plan->drawing.assign(n, 0);
    plan->firstChart.assign(n, 0);
    plan->lastReader.resize(n);
    for (size_t i = 0; i < n; i++) {
        plan->sheets.push_back(&book.sheets[i]);
        plan->lastReader[i] = (int)i;
        if (book.sheets[i].id == book.activeSheet)
            plan->active = (int)i;
    }
    plan->parts = 8 + (book.texts.empty() ? 0 : 1); /* the workbook's own parts */
    int drawings = 0, charts = 0;
    for (size_t i = 0; i < n; i++) {
        plan->firstChart[i] = charts + 1;
        int configured = 0;
        for (const Chart &c : book.sheets[i].charts) {
            if (!c.configured)
                continue;
            configured++;
            int data = book.sheetIndex[c.dataSheet];
            plan->lastReader[data] = std::max(plan->lastReader[data], (int)i);
        }
        charts += configured;
        if (configured > 0)
            plan->drawing[i] = ++drawings;
        plan->parts += 1 + (configured > 0 ? 3 + configured : 0);
    }
}

Plan workbook_host::planWorkbook(const Workbook &book, const WriteOptions &options)
{
    Plan plan;
    plan.book = &book;
    plan.options = &options;
    planSheets(&plan);
    planStyles(&plan);
    return plan;
}

/* ----------------------------------------------------------------------
 * A sheet's parts, rendered and compressed
 * ---------------------------------------------------------------------- */

namespace {
/* What a worker hands to the writing thread for one sheet. */
struct SheetParts {
    std::vector<ZipPart> parts;
    std::string err; /* why it failed; a window of sheets waits, and most of it is text */
};

/* What a thread renders and compresses with, kept from sheet to sheet. */
struct Scratch {
    DeflateCompressor *compressor = nullptr;
    std::string xml;
    ZipBuffer packed;
    char err[ERROR_TEXT_SIZE] = "";
    ~Scratch() { deflateFree(compressor); }
};
} // namespace

/* Compresses what render appends to the scratch text as the part `name`.
   The text is given room for any part of a run's sheet at once: grown by
   doubling instead, each worker would leave the smaller texts it outgrew
   behind in its own arena (a chart that marks all of its 693 samples is
   some 310 KB). Room not written to takes no memory. */
template <typename Render>
static int pack(Scratch *scratch, const std::string &name, SheetParts *out, Render render)
{
    scratch->xml.clear();
    if (scratch->xml.capacity() < SCRATCH_XML_BYTES)
        scratch->xml.reserve(SCRATCH_XML_BYTES);
    render(scratch->xml);
    out->parts.emplace_back();
    if (zipPack(scratch->compressor, &scratch->packed, name, scratch->xml, &out->parts.back(), scratch->err) == 0)
        return 0;
    out->err = scratch->err;
    return -1;
}

/* Renders and compresses the parts of sheet n. Returns 0, or -1 with the
   reason in out->err ("out of memory" is the only one). */
static int renderSheet(const Plan &plan, size_t n, Scratch *scratch, SheetParts *out)
{
    try {
        std::string number = std::to_string(n + 1);
        if (pack(scratch, "xl/worksheets/sheet" + number + ".xml", out,
                 [&](std::string &x) { renderWorksheet(plan, n, x); }) < 0)
            return -1;
        if (!plan.drawing[n])
            return 0;
        std::string d = std::to_string(plan.drawing[n]);
        if (pack(scratch, "xl/worksheets/_rels/sheet" + number + ".xml.rels", out,
                 [&](std::string &x) { renderSheetRelationships(plan, n, x); }) < 0 ||
            pack(scratch, "xl/drawings/drawing" + d + ".xml", out,
                 [&](std::string &x) { renderDrawing(plan, n, x); }) < 0 ||
            pack(scratch, "xl/drawings/_rels/drawing" + d + ".xml.rels", out,
                 [&](std::string &x) { renderDrawingRelationships(plan, n, x); }) < 0)
            return -1;
        int chart = plan.firstChart[n];
        for (const Chart &c : plan.sheets[n]->charts)
            if (c.configured && pack(scratch, "xl/charts/chart" + std::to_string(chart++) + ".xml", out,
                                     [&](std::string &x) { renderChart(*plan.book, c, x); }) < 0)
                return -1;
        return 0;
    } catch (const std::bad_alloc &) {
        out->err = OUT_OF_MEMORY;
        return -1;
    }
}

/* ----------------------------------------------------------------------
 * The workers and the writing thread
 * ---------------------------------------------------------------------- */

namespace {
/* Where a sheet is between the workers and the writing thread. */
enum SheetState : char {
    SHEET_WAITING = 0,  /* not rendered yet */
    SHEET_READY = 1,    /* rendered: its parts are in done */
    SHEET_RETURNED = 2, /* its worker ran out of memory: the writing thread renders it */
};

/* The sheets between the workers and the writing thread. Workers take the
   next sheet while fewer than `window` sheets wait to be written; the
   writing thread takes them in sheet order. */
struct Pipeline {
    const Plan *plan;
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0;    /* the next sheet a worker takes */
    size_t written = 0; /* sheets the writing thread has taken */
    size_t window = 0;  /* SHEETS_IN_FLIGHT_PER_THREAD per running worker */
    int workers = 0;    /* workers running */
    bool stop = false;
    std::vector<SheetParts> done; /* per sheet, valid once ready */
    std::vector<char> state;      /* per sheet, a SheetState */
};

/* The workers of one save; stopped and joined however the save ends.
   POSIX threads rather than std::thread, for their stack size. */
struct Workers {
    Pipeline *pipeline;
    std::vector<pthread_t> threads;
    /* Stops the workers and waits for them: what they hold is given back,
       the sheets they rendered stay ready. */
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(pipeline->lock);
            pipeline->stop = true;
        }
        pipeline->changed.notify_all();
        for (pthread_t t : threads)
            pthread_join(t, nullptr);
        threads.clear();
    }
    ~Workers() { stop(); }
};
} // namespace

/* The number of worker threads: the options' when set, else
   KOVAN_WRITER_THREADS when set (the bench and the tests compare counts),
   else the system's default (defaultWriterThreads); never more than sheets. */
static int workerThreads(const WriteOptions &options, size_t sheets)
{
    int threads = options.threads;
    const char *forced = getenv(THREADS_VARIABLE);
    if (threads <= 0 && forced && *forced)
        threads = atoi(forced);
    if (threads <= 0)
        threads = defaultWriterThreads();
    return (int)std::min<size_t>(std::max(threads, 1), std::max<size_t>(sheets, 1));
}

/* Counts a worker in (change 1) or out (-1), the window with it. Called
   with the pipeline's lock held. */
static void countWorker(Pipeline *p, int change)
{
    p->workers += change;
    p->window = (size_t)p->workers * SHEETS_IN_FLIGHT_PER_THREAD;
}

/* A worker: renders the next sheet while the window has room. One that
   runs out of memory (its compressor, or a sheet) hands the sheet back and
   stops, giving its memory back, so that the others go on. */
static void work(Pipeline *p)
{
    Scratch scratch;
    scratch.compressor = deflateNew(DEFLATE_LEVEL);
    while (scratch.compressor) {
        size_t n;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->changed.wait(hold, [p] { return p->stop || p->next < p->written + p->window; });
            if (p->stop || p->next >= p->plan->sheets.size())
                break;
            n = p->next++;
        }
        SheetParts parts;
        int rc = renderSheet(*p->plan, n, &scratch, &parts);
        {
            std::lock_guard<std::mutex> hold(p->lock);
            if (rc == 0)
                p->done[n] = std::move(parts);
            p->state[n] = rc == 0 ? SHEET_READY : SHEET_RETURNED;
        }
        p->changed.notify_all();
        if (rc < 0)
            break;
    }
    {
        std::lock_guard<std::mutex> hold(p->lock);
        countWorker(p, -1);
    }
    p->changed.notify_all();
}

static void *runWorker(void *pipeline)
{
    work((Pipeline *)pipeline);
    return nullptr;
}

/* Starts up to `threads` workers; fewer, or none, when the system has no
   more to give: the save goes on with those it has. */
static void startWorkers(Pipeline *p, Workers *workers, int threads)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    try {
        workers->threads.reserve((size_t)threads);
    } catch (const std::bad_alloc &) {
        threads = 0;
    }
    pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
    for (int t = 0; t < threads; t++) {
        std::lock_guard<std::mutex> hold(p->lock);
        pthread_t thread;
        countWorker(p, 1);
        if (pthread_create(&thread, &attributes, runWorker, p) != 0) {
            countWorker(p, -1);
            break;
        }
        workers->threads.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

/* Waits for sheet n: true with its parts in *parts when a worker rendered
   it; false when it is this thread's to render, as no worker is left to
   take it or the one that took it ran out of memory. */
static bool waitForSheet(Pipeline *p, size_t n, SheetParts *parts)
{
    bool ready;
    {
        std::unique_lock<std::mutex> hold(p->lock);
        p->changed.wait(hold,
                        [p, n] { return p->state[n] != SHEET_WAITING || (p->workers == 0 && p->next <= n); });
        p->written = n + 1;
        ready = p->state[n] == SHEET_READY;
        if (ready)
            *parts = std::move(p->done[n]);
        else
            p->next = std::max(p->next, n + 1); /* no worker takes it now */
    }
    p->changed.notify_all();
    return ready;
}

namespace {
/* The output file, and what this thread compresses its own parts with. */
struct Output {
    ZipFile zip;
    Scratch scratch;
    ErrorKind failure = ERROR_OTHER; /* the kind of the last failure of writeSheet */
};
} // namespace

/* Releases the cells of sheet n and of every sheet whose charts no later
   sheet reads, all written by now, when the workbook is being released. */
static void releaseWritten(const Plan &plan, size_t n)
{
    if (plan.releasing)
        for (size_t k = 0; k <= n; k++)
            if (plan.lastReader[k] == (int)n)
                releaseSheetCells(*plan.releasing, (int)k);
}

namespace {
/* How far the writing of one sheet has come; a step that failed for want
   of memory is taken again from there. */
struct SheetStep {
    SheetParts parts;
    bool claimed = false; /* this thread's to render */
    bool rendered = false;
    size_t written = 0; /* parts written */
};
} // namespace

/* Takes sheet n from the workers, or renders it here, and writes its parts.
   Returns 0, or -1 with the reason in err and its kind in out->failure. */
static int writeSheet(Pipeline *p, size_t n, Output *out, SheetStep *step, char *err)
{
    if (!step->rendered && !step->claimed) {
        step->rendered = waitForSheet(p, n, &step->parts);
        step->claimed = !step->rendered;
    }
    if (!step->rendered) {
        step->parts.parts.clear();
        if (renderSheet(*p->plan, n, &out->scratch, &step->parts) < 0) {
            out->failure = ERROR_OUT_OF_MEMORY; /* rendering fails for want of memory alone */
            return fail(err, step->parts.err.c_str());
        }
        step->rendered = true;
    }
    for (; step->written < step->parts.parts.size(); step->written++)
        if (zipWrite(&out->zip, step->parts.parts[step->written], err) < 0) {
            out->failure = out->zip.failure;
            return -1;
        }
    return 0;
}

/* Runs step, which reports the kind of its failure in out->failure;
   should it fail for want of memory while workers hold theirs, stops them
   and runs it once more, alone. A step takes up where it stopped. */
template <typename Step>
static int withFewerThreads(Workers *workers, const Output *out, Step step)
{
    if (step() == 0)
        return 0;
    if (workers->threads.empty() || out->failure != ERROR_OUT_OF_MEMORY)
        return -1;
    workers->stop();
    return step();
}

/* The sheets' parts in sheet order, rendered by the workers or, without
   any, here; each sheet released once written and no later chart reads
   it, when the workbook is being released. */
static int writeSheets(Pipeline *p, Workers *workers, Output *out, SaveProgressHook progress, char *err)
{
    const Plan &plan = *p->plan;
    size_t sheets = plan.sheets.size();
    for (size_t n = 0; n < sheets; n++) {
        SheetStep step;
        if (withFewerThreads(workers, out, [&] { return writeSheet(p, n, out, &step, err); }) < 0)
            return -1;
        releaseWritten(plan, n);
        if (progress && n + 1 < sheets)
            progress((int)n + 1, (int)sheets);
    }
    return 0;
}

namespace {
/* One of the workbook's own parts. */
struct BookPart {
    const char *name;
    void (*render)(const Plan &plan, std::string &x);
};
} // namespace

/* The workbook's own parts before the sheets', in the container's order. */
static const BookPart BOOK_PARTS[] = {
    {"[Content_Types].xml", renderContentTypes},
    {"_rels/.rels", [](const Plan &, std::string &x) { renderPackageRelationships(x); }},
    {"docProps/app.xml", renderAppProperties},
    {"docProps/core.xml", [](const Plan &plan, std::string &x) { renderCoreProperties(*plan.book, x); }},
    {"xl/workbook.xml", renderWorkbook},
    {"xl/_rels/workbook.xml.rels", renderWorkbookRelationships},
    {"xl/styles.xml", renderStyles},
    {"xl/theme/theme1.xml", [](const Plan &, std::string &x) { x += XLSX_THEME; }},
};
/* ... and the one after them. */
static const BookPart SHARED_STRINGS = {
    "xl/sharedStrings.xml", [](const Plan &plan, std::string &x) { renderSharedStrings(*plan.book, x); }};

/* Renders, compresses and writes one part of the workbook's own. The
   document properties, which hold the creation time, are stored as they
   are: their size is then the same in every save, and two saves of one
   model differ in the bytes of that time and its CRC alone. Returns 0, or
   -1 with the reason in err. */
static int writeBookPart(const Plan &plan, Output *out, const BookPart &book, char *err)
{
    try {
        std::string xml;
        book.render(plan, xml);
        ZipPart part;
        DeflateCompressor *compressor =
            strcmp(book.name, "docProps/core.xml") == 0 ? nullptr : out->scratch.compressor;
        if (zipPack(compressor, &out->scratch.packed, book.name, xml, &part, err) < 0)
            return -1;
        return zipWrite(&out->zip, part, err);
    } catch (const std::bad_alloc &) {
        return fail(err, OUT_OF_MEMORY);
    }
}

/* The parts before the sheets'. Returns 0, or -1 with the reason in err. */
static int writeBookParts(const Plan &plan, Output *out, char *err)
{
    for (const BookPart &part : BOOK_PARTS)
        if (writeBookPart(plan, out, part, err) < 0)
            return -1;
    return 0;
}

/* writeXlsx, releasing each sheet of releasing (the same workbook, or
   null) as soon as it is written. */
static int writeBook(const Workbook &book, Workbook *releasing, int fd, const WriteOptions &options,
                     SaveProgressHook progress, char *err)
{
    try {
        Plan plan = planWorkbook(book, options);
        plan.releasing = releasing;
        if (plan.parts > ZIP_MAX_ENTRIES)
            return fail(err, "the workbook has more parts than the .xlsx container holds (65,535)");
        Output out;
        out.zip.fd = fd;
        out.scratch.compressor = deflateNew(DEFLATE_LEVEL);
        if (!out.scratch.compressor)
            return fail(err, OUT_OF_MEMORY);
        if (writeBookParts(plan, &out, err) < 0)
            return -1;
        /* The workers start once the parts before the sheets are written:
           this thread could write them meanwhile (they take some 1 % of the
           time), but it would then have to hold its own memory against
           theirs at once. */
        Pipeline p;
        p.plan = &plan;
        p.done.resize(plan.sheets.size());
        p.state.assign(plan.sheets.size(), SHEET_WAITING);
        Workers workers{&p, {}};
        int threads = workerThreads(options, plan.sheets.size());
        if (threads > 1)
            startWorkers(&p, &workers, threads);
        if (writeSheets(&p, &workers, &out, progress, err) < 0)
            return -1;
        workers.stop(); /* what they hold goes back before the last part */
        if (!book.texts.empty() && writeBookPart(plan, &out, SHARED_STRINGS, err) < 0)
            return -1;
        if (zipFinish(&out.zip, err) < 0)
            return -1;
        if (progress)
            progress((int)plan.sheets.size(), (int)plan.sheets.size());
        return 0;
    } catch (const std::bad_alloc &) {
        return fail(err, OUT_OF_MEMORY);
    }
}

int workbook_host::writeXlsx(const Workbook &book, int fd, const WriteOptions &options, SaveProgressHook progress,
                             char *err)
{
    return writeBook(book, nullptr, fd, options, progress, err);
}

int workbook_host::writeXlsxReleasing(Workbook &book, int fd, const WriteOptions &options,
                                      SaveProgressHook progress, char *err)
{
    return writeBook(book, &book, fd, options, progress, err);
}
