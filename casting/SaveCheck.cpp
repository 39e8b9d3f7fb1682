#include "casting/SaveCheck.h"

#include "casting/LineValues.h"
#include "platform/Announcement.h"
#include "store/Store.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Why the store's edits are still unwritten: the disk advice only where the
// database refused, otherwise the rule or the case that stopped them.
QString unsavedEditsText(const Store& store)
{
    if (store.lastErrorFromStorage()) {
        return QStringLiteral("修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n") + store.lastError();
    }
    return QStringLiteral("修改尚未保存：") + store.lastError();
}

} // namespace

bool ensureSavedBeforeClose(Store& store, QWidget* parent)
{
    if (store.flushEdits()) {
        return true;
    }
    QMessageBox::critical(parent, QStringLiteral("保存失败"), unsavedEditsText(store), QMessageBox::Ok);
    return false;
}

bool ensureSavedOrDiscarded(Store& store, QWidget* parent, const QString& recordId)
{
    if (store.flushEdits()) {
        return true;
    }
    if (!recordId.isEmpty() && !store.hasPendingEdits(recordId)) {
        return true;
    }
    const auto answer = QMessageBox::warning(parent, QStringLiteral("保存失败"),
            unsavedEditsText(store) + QStringLiteral("\n\n放弃这些修改并关闭？"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return false;
    }
    store.discardEdits(recordId);
    // Edits of other cases go on waiting for their own windows.
    store.flushEdits();
    return true;
}

void announceCastLine(QWidget* widget, const QJsonArray& lines, bool silent)
{
    const QString text = lastLineText(lines);
    if (silent || text.isEmpty() || !widget) {
        return;
    }
    QTimer::singleShot(0, widget, [widget, text] {
        if (widget->isVisible()) {
            platform::announce(widget->window(), text, true);
        }
    });
}
