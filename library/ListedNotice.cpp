/*
 * Builds and shows a message that names a few items and counts the rest; with 8 items it names 5
 * and reports 3 others.
 */
#include "library/ListedNotice.h"

namespace library {

QString listedNoticeText(const QString& lead, const QStringList& items)
{
    QStringList lines{lead};
    lines += items.mid(0, listedNoticeItems);
    if (items.size() > listedNoticeItems)
        lines.append(QStringLiteral("另有%1条未在此列出，点“显示详情”可查看全部。").arg(items.size() - listedNoticeItems));
    return lines.join(u'\n');
}

void showListedNotice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& lead,
                      const QStringList& items)
{
    QMessageBox box(icon, title, listedNoticeText(lead, items), QMessageBox::Ok, parent);
    // Same condition as the counting line, whose text points to the details button this call
    // creates.
    if (items.size() > listedNoticeItems)
        box.setDetailedText(items.join(u'\n'));
    box.exec();
}

} // namespace library
