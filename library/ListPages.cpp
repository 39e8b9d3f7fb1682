/*
 * Shared pieces for lists that show plain multi-line text: the list itself, the labelled clear
 * button of its search field, and the text of a row.
 */
#include "library/ListPages.h"

#include "chartview/BrowserRole.h"
#include "chartview/RecordBrowser.h"

#include <QLineEdit>
#include <QListWidgetItem>
#include <QStyledItemDelegate>
#include <QToolButton>

RecordBrowser* createPlainLibraryList(const QString& accessibleName, QWidget* parent)
{
    auto* list = new RecordBrowser(parent);
    list->setAccessibleName(accessibleName);
    // The stock delegate draws an item's own text, not the custom roles, hence plainRowText. It is
    // parented to the list because setItemDelegate takes no ownership.
    list->setItemDelegate(new QStyledItemDelegate(list));
    list->setProperty("plainLibraryRows", true);
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

void addClearSearchButton(QLineEdit* edit)
{
    edit->setClearButtonEnabled(true);
    // The button exists only once enabled above. Every tool button found is labelled, including
    // one added earlier for another action.
    const QList<QToolButton*> buttons = edit->findChildren<QToolButton*>();
    for (QToolButton* button : buttons) {
        button->setAccessibleName(QStringLiteral("清空搜索"));
        button->setToolTip(QStringLiteral("清空搜索"));
    }
}

QString plainRowText(const QListWidgetItem* row, const QString& firstLine)
{
    QStringList lines{firstLine};
    for (int role : {BrowserRole::SummaryRole, BrowserRole::PillarsRole, BrowserRole::DateRole}) {
        const QString text = row->data(role).toString();
        if (!text.isEmpty()) {
            lines << text;
        }
    }
    return lines.join(QLatin1Char('\n'));
}
