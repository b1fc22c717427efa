/*
 * The windowed run-time's test seams (ui_testing.h): driving its panel as a
 * user would, reading it back, and watching it repaint and show itself
 * busy. Only tests link this object.
 */
#include "platform/files/texts.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_qt_private.h"
#include "platform/ui/ui_script.h"
#include "platform/ui/ui_testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

// Hands the event to the run-time's own dispatcher and returns its answer unchanged, without
// looking up a widget here.
int UiFireEvent(int panel, int control, int event)
{
    return fireControlEvent(panel, control, event);
}

// Any nonzero value checks the button. setChecked emits toggled but not clicked, and leaves a
// button that isn't checkable as it was, though the result is still 0.
int UiSetToggle(int panel, int control, int value)
{
    QAbstractButton *button = qobject_cast<QAbstractButton *>(controlWidget(panel, control));
    if (!button)
        return -1;
    button->setChecked(value != 0);
    return 0;
}

int UiReadTextBox(int panel, int control, char *text, int size)
{
    QPlainTextEdit *box = qobject_cast<QPlainTextEdit *>(controlWidget(panel, control));
    if (!box) {
        CopyText(text, size, "", -1);
        return -1;
    }
    CopyText(text, size, box->toPlainText().toLocal8Bit().constData(), -1);
    // Masking off alpha keeps the colour non-negative, so it can't be confused with -1: opaque red
    // 0xFFFF0000 comes back as 0xFF0000.
    return (int)(box->palette().color(QPalette::Text).rgb() & 0xFFFFFF);
}

int UiDropFiles(int panel, const char *const *paths, int count)
{
    QWidget *top = panelWidget(panel);
    if (!top)
        return -1;
    QList<QUrl> urls;
    for (int i = 0; i < count; i++)
        urls << localFileUrl(paths[i]);
    // Both events keep only a pointer to this data, so it must outlive the two sendEvent calls.
    QMimeData data;
    data.setUrls(urls);
    QPoint at(top->width() / 2, top->height() / 2);
    Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top, &enter);
    // sendEvent would deliver a drop regardless, so a refused enter has to stop here, as in a real
    // drag.
    if (!enter.isAccepted())
        return 0;
    QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(top, &drop);
    // A drop accepted as a move yields 0; only a copy counts.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction ? 1 : 0;
}

void UiSetRepaintHook(void (*hook)(void))
{
    setRepaintHook(hook);
}

int UiCursorIsBusy(void)
{
    // overrideCursor() is null when no override is set, so it is tested before its shape is read.
    return busyCursorShown() && QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}
