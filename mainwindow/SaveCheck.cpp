/*
 * Turns a failed flush of the store into a message with the store's last error and a refusal to
 * close.
 */
#include "mainwindow/SaveCheck.h"

#include "store/Store.h"

#include <QMessageBox>

bool ensureSavedBeforeClose(Store& store, QWidget* parent)
{
    if (store.flushEdits()) {
        return true;
    }
    QMessageBox::critical(parent, QStringLiteral("保存失败"),
                          QStringLiteral("修改尚未保存。请检查磁盘空间和文件夹权限，保存成功后再关闭。\n")
                              + store.lastError());
    return false;
}
