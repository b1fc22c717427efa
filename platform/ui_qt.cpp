/*
 * Windowed user interface over Qt 6 Widgets. A panel is the top widget of a
 * Qt Designer file loaded at run time with QUiLoader; its controls carry the
 * dynamic properties controlId and callback, the top widget panelId and, for
 * its close box, closeCallback. Buttons deliver the commit event when
 * clicked; a right-button press on a bound control delivers the right-click
 * event.
 */
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QUiLoader>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Keeps a table of loaded panels and routes what the user does on them to callbacks found by name.
// InitUserInterface has to succeed first, and RegisterCallbacks has to come before LoadPanel,
// which refuses a panel naming a callback the table lacks. LoadPanel wires each bound control,
// after which clicks, right-button presses and the close box reach the callbacks while
// RunUserInterface runs the event loop. The functions that read or change a control find it anew
// by panel handle and control id on each call, so no widget pointer leaves this code.
static const UiCallback *callbacks;
static std::vector<QWidget *> panels; /* handle h is panels[h - 1]; null once discarded */
// Null until InitUserInterface succeeds; RunUserInterface returns -1 while it is.
static QApplication *application;
static int applicationArgc;

// The table ends at an entry whose name is null; an unregistered table counts as empty. The first
// entry of that name wins.
static CtrlCallbackPtr findCallback(const QString &name)
{
    for (const UiCallback *c = callbacks; c && c->name; c++)
        if (name == QLatin1String(c->name))
            return c->function;
    return nullptr;
}

// Handles start at 1, so 0 is never a panel. A discarded panel gives null just as an out-of-range
// handle does, so callers need a single test.
static QWidget *panelOf(int panel)
{
    if (panel < 1 || panel > (int)panels.size())
        return nullptr;
    return panels[panel - 1];
}

static QWidget *controlOf(int panel, int control)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return nullptr;
    // The search covers all descendants, not the top widget itself. A widget without controlId
    // reads as 0, so the id of a real control must not be 0.
    for (QWidget *w : top->findChildren<QWidget *>())
        if (w->property("controlId").toInt() == control)
            return w;
    return nullptr;
}

// Works back from the widget to the handle the callback expects: the panel is the control's
// window, looked up in panels, or 0 if it is not there. The callback name is resolved at each
// delivery, so the table registered last is the one used.
static void deliver(QWidget *control, int event)
{
    CtrlCallbackPtr function = findCallback(control->property("callback").toString());
    QWidget *top = control->window();
    int panel = 0;
    for (size_t i = 0; i < panels.size(); i++)
        if (panels[i] == top)
            panel = (int)i + 1;
    if (function)
        function(panel, control->property("controlId").toInt(), event, nullptr, 0, 0);
}

/* Turns right-button presses on a control into the right-click event, and
   the panel's close box into its close callback's commit event. */
namespace {
// A child of the control it serves, so Qt deletes it with that control. It holds the control
// itself because the watched object may be a scroll area's viewport, which carries none of the
// dynamic properties.
class EventBridge : public QObject {
public:
    explicit EventBridge(QWidget *control) : QObject(control), control(control) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        (void)watched;
        // Returning true consumes the press, so the widget does not act on it as well.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
            deliver(control, EVENT_RIGHT_CLICK);
            return true;
        }
        // Without this a text box would open its own context menu on top of what the right-click
        // callback does.
        if (event->type() == QEvent::ContextMenu)
            return true;
        // Ignoring the event and consuming it keeps the window open; whether to close is left to
        // the callback. That callback gets 0 for both panel and control.
        if (event->type() == QEvent::Close && control->isWindow()) {
            event->ignore();
            CtrlCallbackPtr function = findCallback(control->property("closeCallback").toString());
            if (function)
                function(0, 0, EVENT_COMMIT, nullptr, 0, 0);
            return true;
        }
        return false;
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
    // Another platform plugin, such as offscreen, needs no display server and passes at once. Only
    // the prefix is compared, so wayland-egl still goes through the checks below.
    const char *platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0 && strncmp(platform, "wayland", 7) != 0)
        return 1;
    const char *wayland = getenv("WAYLAND_DISPLAY");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (wayland && *wayland && (!platform || strncmp(platform, "wayland", 7) == 0)) {
        // A relative name lies in the runtime directory: wayland-0 with /run/user/1000 gives
        // /run/user/1000/wayland-0. An absolute one is used as it is.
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
        // xcb_connect returns an object even when the connection failed, so the error has to be
        // asked for separately, and the object is released in both cases.
        void *connection = connect(nullptr, nullptr);
        ok = connection && hasError(connection) == 0;
        if (connection)
            disconnect(connection);
    }
    dlclose(xcb);
    return ok;
}

// Returns 1 when the interface is ready, also on a repeated call, and 0 when there is no display.
int InitUserInterface(int argc, char **argv)
{
    if (application)
        return 1;
    if (!displayReachable()) {
        fprintf(stderr, "ExcelKovanReport: no display available; set DISPLAY or WAYLAND_DISPLAY.\n");
        return 0;
    }
    // QApplication keeps a reference to the argument count, so it needs a variable that outlives
    // this call; argv must stay valid as long too.
    applicationArgc = argc;
    application = new QApplication(applicationArgc, argv);
    return 1;
}

// Only the pointer is kept, so the table must outlive every panel that uses it.
void RegisterCallbacks(const UiCallback *table)
{
    callbacks = table;
}

// Returns the new handle, -1 when the file cannot be opened, -2 when it does not load or has
// another panelId, and -3 when a control names an unknown callback. A failed load deletes the
// widgets and takes no handle.
int LoadPanel(int parentPanel, const char *fileName, int panelId)
{
    (void)parentPanel;
    QString path = QString::fromLocal8Bit(fileName);
    // A bare file name is looked for beside the executable; a name with a slash is used as given.
    if (!path.contains('/'))
        path = QCoreApplication::applicationDirPath() + "/" + path;
    QFile file(path);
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
    // Controls are collected first and wired only once every callback name has been resolved.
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
    for (QWidget *w : bound) {
        EventBridge *bridge = new EventBridge(w);
        w->installEventFilter(bridge);
        // Mouse presses on a scroll area, such as a text box, arrive at its viewport, so the
        // bridge must watch that too.
        if (QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(w))
            area->viewport()->installEventFilter(bridge);
        if (QAbstractButton *button = qobject_cast<QAbstractButton *>(w))
            QObject::connect(button, &QAbstractButton::clicked, [w]() { deliver(w, EVENT_COMMIT); });
    }
    // The top widget needs its own bridge for the close box, since findChildren does not return
    // it.
    top->installEventFilter(new EventBridge(top));
    // The size after the append is the handle: the first panel gets 1, stored at index 0.
    panels.push_back(top);
    return (int)panels.size();
}

int DisplayPanel(int panel)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return -1;
    top->show();
    return 0;
}

// Blocks until QuitUserInterface is called, then returns the value given there.
int RunUserInterface(void)
{
    return application ? application->exec() : -1;
}

// Only asks the event loop to end; a callback that calls this still runs to its end first.
int QuitUserInterface(int value)
{
    QCoreApplication::exit(value);
    return 0;
}

int DiscardPanel(int panel)
{
    QWidget *top = panelOf(panel);
    if (!top)
        return -1;
    // The slot is emptied, not erased, so other handles keep their meaning and this one is not
    // reused. Emptying it before the delete means no lookup can find a half-destroyed panel.
    panels[panel - 1] = nullptr;
    delete top;
    return 0;
}

int GetCtrlVal(int panel, int control, int *value)
{
    // The cast gives null for a missing panel, a missing control and a control that is not a
    // button alike; *value is then left untouched.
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
    // UiReadTextBox reads the colour back from this same palette role. The value is 0xRRGGBB.
    palette.setColor(QPalette::Text, QColor::fromRgb((QRgb)value));
    w->setPalette(palette);
    return 0;
}

int ResetTextBox(int panel, int control, const char *text)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box)
        return -1;
    box->setPlainText(QString::fromLocal8Bit(text));
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box)
        return -1;
    QTextDocument *document = box->document();
    // With three lines, index 0 to 2 inserts before that line, while -1 or 3 appends.
    if (index < 0 || index >= document->blockCount()) {
        box->appendPlainText(QString::fromLocal8Bit(text));
        return 0;
    }
    // The cursor stands at the start of the block, so the added line break pushes the old line
    // down.
    QTextCursor cursor(document->findBlockByNumber(index));
    cursor.insertText(QString::fromLocal8Bit(text) + "\n");
    return 0;
}

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char *path)
{
    (void)buttonLabel, (void)restrictDirectory, (void)restrictExtension, (void)allowCancel;
    // The default pattern comes first, and repeats are dropped: "*.txt" with "*.txt;*.dat" gives
    // "*.txt", "*.dat" and "*".
    QStringList filters;
    filters << QString::fromLocal8Bit(defaultFileSpec);
    for (const QString &pattern : QString::fromLocal8Bit(fileTypeList).split(';', Qt::SkipEmptyParts))
        if (!filters.contains(pattern))
            filters << pattern;
    filters << "*";
    QFileDialog dialog(nullptr, QString::fromLocal8Bit(title), QString::fromLocal8Bit(defaultDirectory));
    dialog.setNameFilters(filters);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!allowMakeDirectory)
        dialog.setOption(QFileDialog::ReadOnly, true);
    // On cancel, path keeps what it held.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return VAL_NO_FILE_SELECTED;
    QString chosen = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    // The caller's buffer must hold PATH_MAX bytes.
    CopyText(path, PATH_MAX, chosen.toLocal8Bit().constData(), -1);
    return QFileInfo(chosen).isFile() ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

int ConfirmPopup(const char *title, const char *message)
{
    // No is the default button, so pressing Enter without choosing does not confirm.
    QMessageBox::StandardButton answer =
        QMessageBox::question(nullptr, QString::fromLocal8Bit(title), QString::fromLocal8Bit(message),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes ? 1 : 0;
}

// Shows nothing in this run-time and reports success.
int ShowProgress(int panel, int control, int run, int total)
{
    (void)panel, (void)control, (void)run, (void)total;
    return 0;
}

int UiHasDisplay(void)
{
    return 1;
}

/* The seams of ui_testing.h that a windowed run-time can honour: driving and
   reading the panel. The dialog script has no meaning where a person answers. */

int UiFireEvent(int panel, int control, int event)
{
    QWidget *w = controlOf(panel, control);
    if (!w)
        return -1;
    // The press is sent through Qt so that it passes the EventBridge as a real one would.
    // sendEvent is synchronous: the callback has run by the time this returns.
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
    // A plain button is clicked, so its callback gets the commit event whatever event was passed.
    // A checkable one is delivered to directly, because a click would flip its value.
    if (button && !button->isCheckable())
        button->click();
    else
        deliver(w, event);
    return 0;
}

int UiSetToggle(int panel, int control, int value)
{
    QAbstractButton *button = qobject_cast<QAbstractButton *>(controlOf(panel, control));
    if (!button)
        return -1;
    // setChecked does not emit clicked, the signal LoadPanel connects, so no callback runs.
    button->setChecked(value != 0);
    return 0;
}

int UiReadTextBox(int panel, int control, char *text, int size)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlOf(panel, control));
    if (!box) {
        // The caller gets an empty text on failure, not stale contents.
        CopyText(text, size, "", -1);
        return -1;
    }
    CopyText(text, size, box->toPlainText().toLocal8Bit().constData(), -1);
    // The mask drops the alpha byte: 0xFFFF0000 becomes 0xFF0000. A colour is therefore never
    // negative and cannot be mistaken for the -1 above.
    return (int)(box->palette().color(QPalette::Text).rgb() & 0xFFFFFF);
}
