/*
 * Builds the two modal announcement windows and acts on their buttons. The list dialog in openList
 * fetches the announcements anew for both refreshing and viewing, passes each good result to take,
 * and opens the chosen one through present with itself as the parent. present records an
 * announcement as read when its dialog is accepted; if its action button was used, it also closes
 * the list and schedules followDestination. The dialogOpen flag, which the unprompted presentation
 * also checks, keeps a second announcement from opening over the first.
 */
#include "accountview/Announcements.h"

#include "account/AccountService.h"
#include "account/AnnouncementFeed.h"
#include "accountview/AccountPanels.h"
#include "chartview/LateBox.h"
#include "chartview/ReadingLabel.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowHold.h"
#include "chartview/WindowSizing.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

// The steps below capture these locals by reference, so none of them may run after exec() has
// returned. The dialog is therefore the context object of each connection and of both requests.
void Announcements::openList(QWidget* owner)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("announcementList"));
    dialog.setWindowTitle(QStringLiteral("公告"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* status = new ReadingLabel(&dialog);
    status->setObjectName(QStringLiteral("announcementStatus"));
    status->setFocusPolicy(Qt::StrongFocus);
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);
    auto* list = new QListWidget(&dialog);
    list->setAccessibleName(QStringLiteral("公告"));
    list->setObjectName(QStringLiteral("announcementItems"));
    layout->addWidget(list, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* reload = box->addButton(QStringLiteral("刷新"), QDialogButtonBox::ActionRole);
    QPushButton* view = box->addButton(QStringLiteral("查看公告"), QDialogButtonBox::ActionRole);
    view->setEnabled(false);
    layout->addWidget(box);
    // Return on a row opens it; no button of the box answers it as well.
    for (QAbstractButton* button : box->buttons()) {
        static_cast<QPushButton*>(button)->setAutoDefault(false);
    }
    // Runs parallel to the list widget: widget row i shows rows.at(i). Both are cleared and filled
    // together, and openStep relies on the match to turn the current row into an id.
    QList<QJsonObject> rows;

    // Empties the list and disables the view button before the request goes out, so after a
    // failure nothing stale is left to open. Opening also stays disabled when the reply holds no
    // announcements.
    const auto reloadStep = [&] {
        reload->setEnabled(false);
        view->setEnabled(false);
        list->clear();
        rows.clear();
        status->setText(QStringLiteral("正在加载公告"));
        status->show();
        fetch(&dialog, [&](const AccountReply& reply, const QList<QJsonObject>& fetched) {
            reload->setEnabled(true);
            if (!reply.succeeded()) {
                status->setText(QStringLiteral("暂时无法获取公告，请重试"));
                // The list is empty now, so the focus goes to the message, which can take it
                // because of its StrongFocus policy.
                status->setFocus(Qt::OtherFocusReason);
                return;
            }
            rows = fetched;
            take(fetched);
            // Replaces the loading text in every case, but the label stays visible only when there
            // are no rows.
            status->setText(QStringLiteral("暂无公告"));
            status->setVisible(rows.isEmpty());
            for (const QJsonObject& item : std::as_const(rows)) {
                // An unread entry with title T and date D becomes "T，未读" on the first line and D
                // on the second; a read one shows plain T.
                const bool unread = !readIds.contains(item.value(QStringLiteral("id")).toString());
                list->addItem(item.value(QStringLiteral("title")).toString() + (unread ? QStringLiteral("，未读") : QString())
                              + QLatin1Char('\n') + item.value(QStringLiteral("displayDate")).toString());
            }
            if (!rows.isEmpty()) {
                list->setCurrentRow(0);
                list->setFocus(Qt::OtherFocusReason);
                view->setEnabled(true);
            } else {
                status->setFocus(Qt::OtherFocusReason);
            }
        });
    };
    // Fetches again before opening, so the text shown is the current one and an announcement
    // withdrawn since the list was loaded is reported as ended. With no current row (-1) nothing
    // happens.
    const auto openStep = [&] {
        const int row = list->currentRow();
        if (row < 0 || row >= rows.size()) {
            return;
        }
        // Taken as a copy, because a refresh can clear rows while the request is still running.
        const QString id = rows.at(row).value(QStringLiteral("id")).toString();
        view->setEnabled(false);
        fetch(&dialog, [&, id](const AccountReply& reply, const QList<QJsonObject>& fetched) {
            view->setEnabled(true);
            if (!reply.succeeded()) {
                status->setText(QStringLiteral("暂时无法获取公告，请重试"));
                status->show();
                return;
            }
            take(fetched);
            for (const QJsonObject& item : fetched) {
                if (item.value(QStringLiteral("id")).toString() == id) {
                    present(item, &dialog);
                    // present blocks until the announcement closes, and its action button may have
                    // closed this list too. Only a list that is still open is reloaded, which
                    // drops the unread mark of the entry just read.
                    if (dialog.isVisible()) {
                        reloadStep();
                    }
                    return;
                }
            }
            status->setText(QStringLiteral("公告已结束或已下架"));
            status->show();
        });
    };
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(reload, &QPushButton::clicked, &dialog, reloadStep);
    connect(view, &QPushButton::clicked, &dialog, openStep);
    connect(list, &QListWidget::itemActivated, &dialog, openStep);
    resizeWindowToScreen(&dialog, QSize(560, 460));
    reloadStep();
    dialog.exec();
}

void Announcements::present(const QJsonObject& announcement, QWidget* parent)
{
    if (dialogOpen) {
        return;
    }
    dialogOpen = true;
    // A shared_ptr built with a deleter calls it even for a null pointer, so the flag is reset on
    // every way out of this function.
    const std::shared_ptr<void> closing(nullptr, [this](void*) { dialogOpen = false; });
    // Lives outside the block because the dialog is destroyed at the block's end, before the read
    // state is written and the destination followed.
    QString destination;
    {
        QDialog dialog(lateBoxOwner(parent));
        dialog.setObjectName(QStringLiteral("announcementDialog"));
        dialog.setWindowTitle(QStringLiteral("公告"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* content = new ReadingText(&dialog);
        content->setObjectName(QStringLiteral("announcementContent"));
        content->setProperty("syqPlainReading", true);
        content->setProperty("syqSuppressReadingRole", true);
        content->setOpenLinks(false);
        content->setOpenExternalLinks(false);
        QFont font = content->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        content->setFont(font);
        // Must come before setHtml: a default style sheet applies only to HTML set after it.
        content->document()->setDefaultStyleSheet(QStringLiteral("p { line-height: 145%; }"));
        content->setTabChangesFocus(true);
        content->setHtml(announcementHtml(announcement));
        content->document()->setDocumentMargin(24);
        layout->addWidget(content, 1);
        auto* box = new QDialogButtonBox(&dialog);
        QPushButton* dismiss = box->addButton(QStringLiteral("我知道了"), QDialogButtonBox::RejectRole);
        dismiss->setObjectName(QStringLiteral("announcementDismiss"));
        // The reject role belongs to the button box only; a click accepts the dialog, and that is
        // what counts as having read it.
        connect(dismiss, &QPushButton::clicked, &dialog, &QDialog::accept);
        const QString target = announcement.value(QStringLiteral("destination")).toString();
        const QString label = announcement.value(QStringLiteral("buttonLabel")).toString();
        // The action button needs both a destination and a label; with either missing, only the
        // dismiss button appears.
        if (!target.isEmpty() && !label.isEmpty()) {
            QPushButton* action = box->addButton(label, QDialogButtonBox::ActionRole);
            action->setObjectName(QStringLiteral("announcementAction"));
            action->setProperty("primaryAction", true);
            action->setDefault(true);
            connect(action, &QPushButton::clicked, &dialog, [&dialog, &destination, target] {
                destination = target;
                dialog.accept();
            });
        }
        // Escape and the close button reject: the announcement stays unread.
        disconnect(box, &QDialogButtonBox::rejected, nullptr, nullptr);
        layout->addWidget(box);
        // A change of account closes the dialog as rejected, so the announcement remains unread.
        connect(accountService, &AccountService::changed, &dialog, &QDialog::reject);
        resizeWindowToScreen(&dialog, QSize(580, 520));
        content->setFocus(Qt::OtherFocusReason);
        // Queued rather than emitted here, so that listeners hear of it once the event loop runs
        // again. With the dialog as context, the timer dies with it.
        QTimer::singleShot(0, &dialog, [this] { emit shown(); });
        if (execLateBox(dialog) == QDialog::Accepted) {
            readIds.insert(announcement.value(QStringLiteral("id")).toString());
            updateUnreadTexts();
            emit unreadChanged(unreadCount());
        }
    }
    // A failed write is silent; the ids stay in memory for the next one.
    saveReadState(readStatePath, readIds);
    // Set only by the action button. When the parent is the announcement list, it is accepted
    // here, so openList finds it invisible and skips its reload; with the main window as parent
    // the cast gives null and nothing is closed.
    if (!destination.isEmpty() && !panels.isNull()) {
        auto* list = qobject_cast<QDialog*>(parent);
        if (list != nullptr && list->objectName() == QLatin1String("announcementList")) {
            list->accept();
        }
        // Where it leads (the sign-in, which may swap the workspace) waits for long work to end.
        QTimer::singleShot(0, this, [this, destination] {
            WindowHold::afterHold(this, [this, destination] { followDestination(destination); });
        });
    }
}

// Knows the single destination "data-sync"; any other value is ignored. It runs some time after
// the dialog closed, so panels is tested again and the sign-in state is read now: signed in asks
// for a sync, otherwise the login opens.
void Announcements::followDestination(const QString& destination)
{
    if (panels.isNull() || destination != QLatin1String("data-sync")) {
        return;
    }
    if (signedIn()) {
        emit panels->syncRequested();
    } else {
        panels->login();
    }
}
