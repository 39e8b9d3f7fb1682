#include "casting/SaveCheck.h"

#include "casting/LineValues.h"
#include "platform/Announcement.h"
#include "store/Store.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

bool ensureSavedBeforeClose(Store& store, QWidget* parent)
{
    if (store.flushEdits()) {
        return true;
    }
    QMessageBox::critical(parent, QStringLiteral("保存失败"),
            QStringLiteral("修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n") + store.lastError(),
            QMessageBox::Ok);
    return false;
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
