/*
 * Windowed user interface over Qt 6 Widgets. A panel is the top widget of a
 * Qt Designer file loaded at run time with QUiLoader. Its controls carry the
 * dynamic properties controlId, callback and, for a keyboard shortcut beside
 * the mnemonic, shortcutKey; the top widget carries panelId, closeCallback
 * (its close box), dropCallback (files dropped on it) and fileTypesName (the
 * name of the file dialog's filter). Buttons deliver the commit event when
 * clicked; a right-button press on a bound control delivers the right-click
 * event. The state of every toggle is kept between sessions with QSettings,
 * under the object names of panel and toggle, unless the settings file is
 * something other than a file (a FIFO would hold the window at its start).
 *
 * Everything runs on the one thread. A long callback (an import) lets the
 * window repaint through ShowProgress, which processes every event but user
 * input; what arrives meanwhile and would start work (files, a close
 * request) waits until the outermost callback has returned.
 */
#include "platform/files/files.h"
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_qt_private.h"
#include "platform/ui/ui_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextBlock>
#include <QUiLoader>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#define PROGRESS_INTERVAL_MS 100   /* the progress line changes at most this often */
#define MIME_QUERY_TIMEOUT_MS 3000 /* xdg-mime answers in well under a second */
#define LAST_FOLDER_KEY "fileDialog/lastFolder"

namespace {
typedef struct PendingFile {
    QPointer<QWidget> panel; /* the panel it was dropped on */
    QByteArray path;
} PendingFile;
} // namespace

namespace {
/* The windowed run-time's one session, as long as the program. */
struct QtSession {
    const UiCallback *callbacks = nullptr;
    std::vector<QWidget *> panels; /* handle h is panels[h - 1]; null once discarded */
    QApplication *application = nullptr;
    int applicationArgc = 0;

    /* Work waiting for the event loop: files for drop callbacks, then
       scripted events. A callback can run the event loop itself
       (ShowProgress), so the depth counts the callbacks running; waiting
       work starts at depth 0 only. */
    int callbackDepth = 0;
    bool quitRequested = false;
    bool draining = false;
    bool drainPosted = false;
    std::deque<PendingFile> pendingFiles;
    QPointer<QWidget> closePending; /* close box pressed during a callback */

    /* The transient progress line: the last line of progressBox while shown. */
    QPointer<QPlainTextEdit> progressBox;
    QString progressText;
    QElapsedTimer progressShown;
    bool busyCursor = false;
    void (*repaintHook)(void) = nullptr;
    int settingsUsable = -1; /* settingsNamed's answer once found; -1 before */
};
} // namespace

static QtSession qt;

static CtrlCallbackPtr findCallback(const QString &name)
{
    for (const UiCallback *c = qt.callbacks; c && c->name; c++)
        if (name == QLatin1String(c->name))
            return c->function;
    return nullptr;
}

static QWidget *panelOf(int panel)
{
    if (panel < 1 || panel > (int)qt.panels.size())
        return nullptr;
    return qt.panels[panel - 1];
}

static int handleOf(QWidget *top)
{
    for (size_t i = 0; i < qt.panels.size(); i++)
        if (qt.panels[i] && qt.panels[i] == top)
            return (int)i + 1;
    return 0;
}

static QWidget *controlOf(int panel, int control)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return nullptr;
    for (QWidget *w : top->findChildren<QWidget *>())
        if (w->property("controlId").toInt() == control)
            return w;
    return nullptr;
}

/* Settings are kept only once the program has named itself, so that nothing
   lands under a made-up name, and only in a regular file (or where there is
   none yet): QSettings would wait on a FIFO and read a device. Which it is
   is decided once per session, at the first use; a session that skips the
   file neither reads nor writes it, and says nothing about it. */
static bool settingsNamed(void)
{

    if (QCoreApplication::organizationName().isEmpty() || QCoreApplication::applicationName().isEmpty())
        return false;
    if (qt.settingsUsable < 0) {
        /* Where QSettings keeps the program's settings on this system. */
        QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" +
                       QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName() + ".conf";
        struct stat st;
        qt.settingsUsable =
            stat(QFile::encodeName(file).constData(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT;
    }
    return qt.settingsUsable == 1;
}

static void rememberFolderOf(const QString &file)
{
    if (settingsNamed())
        QSettings().setValue(LAST_FOLDER_KEY, QFileInfo(file).absolutePath());
}

/* File names are bytes, which need not be text in any encoding: a QString
   made of them loses those that are not, so a name is kept as its bytes,
   and a file URL carries them percent-encoded both ways. */
static QByteArray localFileBytes(const QUrl &url)
{
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

static QUrl fileUrl(const char *path)
{
    return QUrl::fromEncoded("file://" + QByteArray(path).toPercentEncoding("/"), QUrl::StrictMode);
}

/* A callback runs, or an import shows its progress: new work waits. */
static bool busy(void)
{
    return qt.callbackDepth > 0 || qt.progressBox;
}

static void endBusyCursor(void)
{
    if (qt.busyCursor)
        QApplication::restoreOverrideCursor();
    qt.busyCursor = false;
}

static void drain(void);

static void postDrain(void)
{
    if (qt.drainPosted || qt.draining || (qt.pendingFiles.empty() && !scriptedEventWaiting()))
        return;
    qt.drainPosted = true;
    QMetaObject::invokeMethod(qt.application, drain, Qt::QueuedConnection);
}

static void deliverClose(QWidget *top);

/* What waited for the outermost callback to end: the busy cursor goes, a
   close request is honoured, and waiting work is started. */
static void afterCallbacks(void)
{
    endBusyCursor();
    if (qt.closePending) {
        QWidget *top = qt.closePending;
        qt.closePending = nullptr;
        deliverClose(top);
        return;
    }
    postDrain();
}

static void runCallback(CtrlCallbackPtr function, int panel, int control, int event, void *data)
{
    qt.callbackDepth++;
    function(panel, control, event, data, 0, 0);
    if (--qt.callbackDepth == 0)
        afterCallbacks();
}

static void deliver(QWidget *control, int event)
{
    CtrlCallbackPtr function = findCallback(control->property("callback").toString());
    if (function)
        runCallback(function, handleOf(control->window()), control->property("controlId").toInt(), event, nullptr);
}

static void deliverClose(QWidget *top)
{
    CtrlCallbackPtr function = findCallback(top->property("closeCallback").toString());
    if (function)
        runCallback(function, handleOf(top), 0, EVENT_COMMIT, nullptr);
}

static void deliverFile(PendingFile &file)
{
    if (!file.panel)
        return;
    CtrlCallbackPtr function = findCallback(file.panel->property("dropCallback").toString());
    if (function)
        runCallback(function, handleOf(file.panel), 0, EVENT_FILE_DROPPED, file.path.data());
}

/* Runs the waiting work one piece after the other, files first. */
static void drain(void)
{
    qt.drainPosted = false;
    if (busy() || qt.draining)
        return;
    qt.draining = true;
    int control, event;
    while (!qt.quitRequested) {
        if (!qt.pendingFiles.empty()) {
            PendingFile file = qt.pendingFiles.front();
            qt.pendingFiles.pop_front();
            deliverFile(file);
        } else if (takeScriptedEvent(&control, &event)) {
            int last = (int)qt.panels.size();
            while (last > 0 && !qt.panels[last - 1])
                last--;
            fireControlEvent(last, control, event);
        } else {
            break;
        }
    }
    qt.draining = false;
}

static void queueFile(QWidget *top, const QByteArray &path)
{
    qt.pendingFiles.push_back({top, path});
    rememberFolderOf(QFile::decodeName(path));
    if (!busy())
        postDrain();
}

/* The local files among dropped data, which only a copy may take: a move
   would have the file manager delete what it dropped. */
static QList<QByteArray> droppedFiles(const QDropEvent *drop)
{
    QList<QByteArray> files;
    if (!(drop->possibleActions() & Qt::CopyAction) || !drop->mimeData()->hasUrls())
        return files;
    for (const QUrl &url : drop->mimeData()->urls())
        if (url.isLocalFile())
            files << localFileBytes(url);
    return files;
}

/* Turns right-button presses on a control into the right-click event, the
   panel's close box into its close callback's commit event, and files
   dropped on the panel into its drop callback's events. */
namespace {
class EventBridge : public QObject {
public:
    explicit EventBridge(QWidget *control) : QObject(control), control(control) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        (void)watched;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() != Qt::RightButton)
                return false;
            deliver(control, EVENT_RIGHT_CLICK);
            return true;
        case QEvent::ContextMenu:
            return true;
        case QEvent::Close:
            if (!control->isWindow())
                return false;
            event->ignore();
            if (busy())
                qt.closePending = control;
            else
                deliverClose(control);
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            if (!control->isWindow())
                return false;
            QDropEvent *drop = static_cast<QDropEvent *>(event);
            QList<QByteArray> files = droppedFiles(drop);
            if (busy() || files.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            if (event->type() == QEvent::Drop)
                for (const QByteArray &file : files)
                    queueFile(control, file);
            return true;
        }
        default:
            return false;
        }
    }

private:
    QWidget *control;
};
} // namespace

/* QApplication aborts the process when no display can be reached, so the
   display is checked first: a Wayland socket, or an X server that accepts a
   connection (libxcb is loaded only for that test). */
static int displayReachable(void)
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0 && strncmp(platform, "wayland", 7) != 0)
        return 1;
    const char *wayland = getenv("WAYLAND_DISPLAY");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (wayland && *wayland && (!platform || strncmp(platform, "wayland", 7) == 0)) {
        std::string socket = wayland[0] == '/' ? wayland : std::string(runtime ? runtime : "") + "/" + wayland;
        struct stat st;
        if (stat(socket.c_str(), &st) == 0)
            return 1;
    }
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        return 0;
    void *xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return 0;
    typedef void *(*ConnectFn)(const char *, int *);
    typedef int (*HasErrorFn)(void *);
    typedef void (*DisconnectFn)(void *);
    ConnectFn connect = (ConnectFn)dlsym(xcb, "xcb_connect");
    HasErrorFn hasError = (HasErrorFn)dlsym(xcb, "xcb_connection_has_error");
    DisconnectFn disconnect = (DisconnectFn)dlsym(xcb, "xcb_disconnect");
    int ok = 0;
    if (connect && hasError && disconnect) {
        void *connection = connect(nullptr, nullptr);
        ok = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    dlclose(xcb);
    return ok;
}

/* The program's icon: the installed SVG, found relative to the program as
   the panel is, or the copy built into it (a run from the build tree). An
   SVG needs Qt's SVG plugins; without them the icon stays empty. */
static QIcon programIcon(void)
{
    QString installed = QCoreApplication::applicationDirPath() + "/" KOVAN_ICON_FROM_BIN;
    return QIcon(QFileInfo::exists(installed) ? installed : QString(":/kovan-result-viewer.svg"));
}

/* Qt's own options, which QApplication takes out of argv: accepted here
   so that they are no unknown options, and left in argv for it. */
static const char *const qtValueOptions[] = {"platform",
                                             "platformpluginpath",
                                             "platformtheme",
                                             "plugin",
                                             "qwindowgeometry",
                                             "qwindowicon",
                                             "qwindowtitle",
                                             "display",
                                             "geometry",
                                             "title",
                                             "name",
                                             "style",
                                             "stylesheet",
                                             "session",
                                             "qmljsdebugger"};
static const char *const qtFlagOptions[] = {"reverse", "nograb", "dograb", "widgetcount", "sync"};

int ParseCommandLine(int argc, char **argv, const char *description, const char *version)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromUtf8(description));
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption versionOption = parser.addVersionOption();
    for (const char *name : qtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument("FILE", "Result files (*.csv, *.log) to import at start.", "[FILE...]");
    QStringList arguments;
    for (int i = 0; i < argc && argv[i]; i++)
        arguments << QString::fromLocal8Bit(argv[i]);
    /* Without an qt.application object the usage is printed here, as
       QCommandLineParser::showHelp would print it, named after the program. */
    QString program = arguments.isEmpty() ? QString("ExcelKovanReport") : QFileInfo(arguments.first()).fileName();
    bool parsed = parser.parse(arguments);
    if (parsed && (parser.isSet(help) || parser.isSet("help-all"))) {
        QString text = parser.helpText().replace("<executable_name>", program);
        fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parsed && parser.isSet(versionOption)) {
        fputs(version, stdout);
        return 0;
    }
    if (!parsed) {
        fprintf(stderr, "%s: %s\n", program.toLocal8Bit().constData(),
                parser.errorText().toLocal8Bit().constData());
        return 1;
    }
    return -1;
}

int InitUserInterface(int argc, char **argv)
{
    if (qt.application)
        return 1;
    if (!displayReachable()) {
        fprintf(stderr, "ExcelKovanReport: no display available; set DISPLAY or WAYLAND_DISPLAY.\n");
        return 0;
    }
    qt.applicationArgc = argc;
    qt.application = new QApplication(qt.applicationArgc, argv);
    QApplication::setWindowIcon(programIcon());
    return 1;
}

void SetApplicationNames(const char *organisation, const char *application)
{
    QCoreApplication::setOrganizationName(QString::fromUtf8(organisation));
    QCoreApplication::setApplicationName(QString::fromUtf8(application));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(application));
}

void RegisterCallbacks(const UiCallback *table)
{
    qt.callbacks = table;
}

/* A resource named without a directory: beside the program, or where it is
   installed, relative to the program so that a moved installation works. */
static QString resourcePath(const char *fileName)
{
    QString name = QString::fromLocal8Bit(fileName);
    if (name.contains('/'))
        return name;
    QString beside = QCoreApplication::applicationDirPath() + "/" + name;
    QString installed = QCoreApplication::applicationDirPath() + "/" KOVAN_DATA_FROM_BIN "/" + name;
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}

/* Gives every named toggle of the panel the state it had when last changed,
   and keeps each change. */
static void rememberToggles(QWidget *top)
{
    if (!settingsNamed())
        return;
    QSettings settings;
    for (QAbstractButton *button : top->findChildren<QAbstractButton *>()) {
        if (!button->isCheckable() || button->objectName().isEmpty())
            continue;
        QString key = top->objectName() + "/" + button->objectName();
        if (settings.contains(key))
            button->setChecked(settings.value(key).toBool());
        QObject::connect(button, &QAbstractButton::toggled, button,
                         [key](bool on) { QSettings().setValue(key, on); });
    }
}

static void bindShortcut(QWidget *top, QWidget *control)
{
    QString keys = control->property("shortcutKey").toString();
    if (keys.isEmpty())
        return;
    QShortcut *shortcut = new QShortcut(QKeySequence(keys), top);
    QObject::connect(shortcut, &QShortcut::activated, control, [control]() {
        if (QAbstractButton *button = qobject_cast<QAbstractButton *>(control))
            button->click();
        else
            deliver(control, EVENT_COMMIT);
    });
}

int LoadPanel(int parentPanel, const char *fileName, int panelId)
{
    (void)parentPanel;
    QFile file(resourcePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QUiLoader loader;
    QWidget *top = loader.load(&file);
    if (!top)
        return -2;
    if (top->property("panelId").toInt() != panelId) {
        delete top;
        return -2;
    }
    QList<QWidget *> bound;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        QString name = w->property("callback").toString();
        if (name.isEmpty())
            continue;
        if (!findCallback(name)) {
            delete top;
            return -3;
        }
        bound.append(w);
    }
    for (const char *property : {"closeCallback", "dropCallback"}) {
        QString name = top->property(property).toString();
        if (!name.isEmpty() && !findCallback(name)) {
            delete top;
            return -3;
        }
    }
    for (QWidget *w : bound) {
        EventBridge *bridge = new EventBridge(w);
        w->installEventFilter(bridge);
        if (QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(w))
            area->viewport()->installEventFilter(bridge);
        if (QAbstractButton *button = qobject_cast<QAbstractButton *>(w))
            QObject::connect(button, &QAbstractButton::clicked, [w]() { deliver(w, EVENT_COMMIT); });
        bindShortcut(top, w);
    }
    top->installEventFilter(new EventBridge(top));
    top->setAcceptDrops(!top->property("dropCallback").toString().isEmpty());
    rememberToggles(top);
    qt.panels.push_back(top);
    return (int)qt.panels.size();
}

int DisplayPanel(int panel)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return -1;
    top->show();
    return 0;
}

int RunUserInterface(void)
{
    if (!qt.application)
        return -1;
    qt.quitRequested = false;
    postDrain();
    return qt.application->exec();
}

int QuitUserInterface(int value)
{
    qt.quitRequested = true;
    QCoreApplication::exit(value);
    return 0;
}

int DiscardPanel(int panel)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return -1;
    qt.panels[panel - 1] = nullptr;
    delete top;
    return 0;
}

int GetCtrlVal(int panel, int control, int *value)
{
    QAbstractButton *button = qobject_cast<QAbstractButton *>(controlOf(panel, control));
    if (!button)
        return -1;
    *value = button->isChecked() ? 1 : 0;
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value)
{
    QWidget *w = controlOf(panel, control);
    if (!w || attribute != ATTR_TEXT_COLOR)
        return -1;
    QPalette palette = w->palette();
    palette.setColor(QPalette::Text, QColor::fromRgb((QRgb)value));
    w->setPalette(palette);
    return 0;
}

/* Takes the progress line out of its box, so that the box's own lines can
   be changed beneath it; returns the box it was in, or null. */
static QPlainTextEdit *takeProgressLine(void)
{
    QPlainTextEdit *box = qt.progressBox;
    if (!box)
        return nullptr;
    QTextDocument *document = box->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    if (document->blockCount() > 1)
        cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    qt.progressBox = nullptr;
    return box;
}

static void putProgressLine(QPlainTextEdit *box)
{
    if (!box)
        return;
    box->appendPlainText(qt.progressText);
    qt.progressBox = box;
}

int ResetTextBox(int panel, int control, const char *text)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box)
        return -1;
    QPlainTextEdit *progress = takeProgressLine();
    box->setPlainText(QString::fromLocal8Bit(text));
    putProgressLine(progress);
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box)
        return -1;
    QPlainTextEdit *progress = takeProgressLine();
    QTextDocument *document = box->document();
    if (index < 0 || index >= document->blockCount()) {
        box->appendPlainText(QString::fromLocal8Bit(text));
    } else {
        QTextCursor cursor(document->findBlockByNumber(index));
        cursor.insertText(QString::fromLocal8Bit(text) + "\n");
    }
    putProgressLine(progress);
    return 0;
}

/* The dialogs' parent: the active panel, else the first one shown. */
static QWidget *dialogParent(void)
{
    QWidget *active = QApplication::activeWindow();
    if (active && handleOf(active) > 0)
        return active;
    for (QWidget *top : qt.panels)
        if (top && top->isVisible())
            return top;
    return nullptr;
}

/* "Result files (*.csv *.log)" from the type list "*.csv;*.log", named by
   the parent panel, with the default pattern first when the list lacks it,
   and every file last. */
static QStringList nameFilters(QWidget *parent, const char *defaultFileSpec, const char *fileTypeList)
{
    QString name = parent ? parent->property("fileTypesName").toString() : QString();
    QStringList patterns = QString::fromLocal8Bit(fileTypeList).split(';', Qt::SkipEmptyParts);
    QString spec = QString::fromLocal8Bit(defaultFileSpec);
    QStringList filters;
    if (!spec.isEmpty() && !patterns.contains(spec))
        filters << spec;
    if (!patterns.isEmpty())
        filters << (name.isEmpty() ? QString("Files") : name) + " (" + patterns.join(' ') + ")";
    filters << "All files (*)";
    return filters;
}

/* Where the dialog opens: the directory asked for; when none is, the
   folder a file was last taken from (in this or an earlier session), else
   the working directory. */
static QString dialogStart(const char *defaultDirectory)
{
    QString asked = QString::fromLocal8Bit(defaultDirectory);
    if (!asked.isEmpty())
        return asked;
    QString last = settingsNamed() ? QSettings().value(LAST_FOLDER_KEY).toString() : QString();
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::currentPath();
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *path)
{
    (void)buttonLabel, (void)restrictDirectory, (void)restrictExtension, (void)allowCancel;
    QString start = dialogStart(defaultDirectory);
    QWidget *parent = dialogParent();
    QFileDialog dialog(parent, QString::fromLocal8Bit(title), start);
    dialog.setNameFilters(nameFilters(parent, defaultFileSpec, fileTypeList));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!allowMakeDirectory)
        dialog.setOption(QFileDialog::ReadOnly, true);
    int result;
    QString chosen;
    std::string scripted;
    if (takeScriptedFileAnswer(start.toLocal8Bit().constData(), &result, &scripted)) {
        chosen = QString::fromLocal8Bit(scripted.c_str());
    } else {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return VAL_NO_FILE_SELECTED;
        chosen = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
        result = QFileInfo(chosen).isFile() ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
    }
    CopyText(path, PATH_MAX, chosen.toLocal8Bit().constData(), -1);
    if (result == VAL_EXISTING_FILE_SELECTED)
        rememberFolderOf(chosen);
    return result;
}

int ConfirmPopup(const char *title, const char *message)
{
    int scripted;
    if (takeScriptedConfirmAnswer(&scripted))
        return scripted;
    QMessageBox::StandardButton answer =
        QMessageBox::question(dialogParent(), QString::fromLocal8Bit(title), QString::fromLocal8Bit(message),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes ? 1 : 0;
}

/* Cancel is the box's escape button: Escape and the close box give it. */
int yesNoCancelPopup(const char *title, const char *message, int defaultAnswer)
{
    int scripted;
    if (takeScriptedConfirmAnswer(&scripted))
        return scripted;
    QMessageBox::StandardButton byDefault = defaultAnswer == ANSWER_YES  ? QMessageBox::Yes
                                            : defaultAnswer == ANSWER_NO ? QMessageBox::No
                                                                         : QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, QString::fromLocal8Bit(title), QString::fromLocal8Bit(message),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, dialogParent());
    box.setDefaultButton(byDefault);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == box.button(QMessageBox::Yes))
        return ANSWER_YES;
    if (clicked == box.button(QMessageBox::No))
        return ANSWER_NO;
    return ANSWER_CANCEL;
}

/* The progress line is part of the box while it shows, so that it scrolls
   and reads like the other lines, and is taken out when the import ends.
   The event loop runs at each change, but without user input: the window
   repaints (the closed file dialog no longer covers it) while the panel
   stays as unresponsive as the import requires. */
int ShowProgress(int panel, int control, int what, int done, int total)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box)
        return -1;
    if (done <= 0) {
        takeProgressLine();
        if (qt.callbackDepth == 0) {
            endBusyCursor();
            postDrain();
        }
        return 0;
    }
    /* The last item is always shown: what follows it (the save, or the
       packing of the saved sheets) can take a while, and the line should not
       look stuck. */
    if (qt.progressBox == box && done < total && qt.progressShown.isValid() &&
        qt.progressShown.elapsed() < PROGRESS_INTERVAL_MS)
        return 0;
    if (!qt.busyCursor)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    qt.busyCursor = true;
    takeProgressLine();
    const char *form = what == PROGRESS_SHEETS ? "Saving sheet %1 of %2" : "Importing run %1 of %2";
    qt.progressText = QString(form).arg(done).arg(total);
    putProgressLine(box);
    qt.progressShown.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (qt.repaintHook)
        qt.repaintHook();
    return 0;
}

int PendingDroppedFiles(void)
{
    return (int)qt.pendingFiles.size();
}

int QueueDroppedFile(int panel, const char *path)
{
    QWidget *top = panelOf(panel);
    if (!top || top->property("dropCallback").toString().isEmpty())
        return -1;
    queueFile(top, QByteArray(path));
    return 0;
}

/* Whether the desktop has no program set up for the file's type, as
   xdg-mime tells it. openUrl only reports whether xdg-open could be started;
   without a program for the type it then fails where nobody sees it. When
   xdg-mime is missing, fails or hangs, nothing is known and the answer is
   no. */
static bool noProgramFor(const QString &file)
{
    QString xdgMime = QStandardPaths::findExecutable("xdg-mime");
    QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (xdgMime.isEmpty() || !type.isValid() || type.isDefault())
        return false;
    QProcess query;
    query.setStandardErrorFile(QProcess::nullDevice());
    query.start(xdgMime, {"query", "default", type.name()});
    if (!query.waitForFinished(MIME_QUERY_TIMEOUT_MS)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           query.readAllStandardOutput().trimmed().isEmpty();
}

int OpenDocument(const char *path, char *message, int size)
{
    QString file = QString::fromLocal8Bit(path);
    char shown[PATH_MAX];
    ShownName(path, shown, PATH_MAX);
    if (noProgramFor(file)) {
        QString suffix = QFileInfo(file).suffix();
        snprintf(message, size, "Cannot open %s: no program to open %s files is set up.", shown,
                 suffix.isEmpty() ? "such" : ("." + suffix).toLocal8Bit().constData());
        return -1;
    }
    if (!QDesktopServices::openUrl(fileUrl(path))) {
        snprintf(message, size, "Cannot open %s: the desktop could not start a program for it.", shown);
        return -1;
    }
    return 0;
}

int UiHasDisplay(void)
{
    return 1;
}

/* ----------------------------------------------------------------------
 * What the test seams reach (ui_qt_private.h, ui_script.h)
 * ---------------------------------------------------------------------- */

int fireControlEvent(int panel, int control, int event)
{
    QWidget *w = controlOf(panel, control);
    if (!w)
        return -1;
    if (event == EVENT_RIGHT_CLICK) {
        QWidget *target = w;
        if (QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(w))
            target = area->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        return 0;
    }
    QAbstractButton *button = qobject_cast<QAbstractButton *>(w);
    if (button && !button->isCheckable())
        button->click();
    else
        deliver(w, event);
    return 0;
}

void forgetQueuedFiles(void)
{
    qt.pendingFiles.clear();
}

QWidget *panelWidget(int panel)
{
    return panelOf(panel);
}

QWidget *controlWidget(int panel, int control)
{
    return controlOf(panel, control);
}

QUrl localFileUrl(const char *path)
{
    return fileUrl(path);
}

void setRepaintHook(void (*hook)(void))
{
    qt.repaintHook = hook;
}

bool busyCursorShown(void)
{
    return qt.busyCursor;
}
