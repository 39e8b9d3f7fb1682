/*
 * Shows the modal about dialog and supplies the service addresses and version label it uses. Its
 * links are flat push buttons that open a page in the browser. An accessibility factory, installed
 * before the first link is created, makes screen readers meet those buttons as links.
 */
#include "mainwindow/AboutDialog.h"

#include "shell/AppIdentity.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowSizing.h"

#include <QDate>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QVBoxLayout>

#include <mutex>

QUrl serviceWebPage()
{
    return QUrl(QStringLiteral("https://shiyuan.example/"));
}

QUrl serviceTermsPage()
{
    return QUrl(QStringLiteral("https://shiyuan.example/terms"));
}

QUrl servicePrivacyPage()
{
    return QUrl(QStringLiteral("https://shiyuan.example/privacy"));
}

QString versionLabel()
{
    return QStringLiteral("%1-%2").arg(QLatin1String(shell::applicationVersion)).arg(shell::runningBuild);
}

AboutLink::AboutLink(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    // An auto-default button in a dialog can become the one Return presses; links react only when
    // they have focus themselves, through keyPressEvent.
    setAutoDefault(false);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Keeps the button no wider than its text, so the empty space beside it is not clickable.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    // The transparent border reserves the pixel that the dotted focus border uses, so the text
    // does not shift when focus arrives.
    setStyleSheet(QStringLiteral("QPushButton { color: palette(link); background: transparent; border: 1px solid "
                                 "transparent; padding: 2px; }QPushButton:focus { border: 1px dotted palette(link); }"));
}

void AboutLink::keyPressEvent(QKeyEvent* event)
{
    // With auto-default off, QPushButton would pass these keys on to the dialog. Key_Enter is the
    // keypad's key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

AccessibleAboutLink::AccessibleAboutLink(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Link)
{
}

QString AccessibleAboutLink::text(QAccessible::Text type) const
{
    if (type == QAccessible::Name) {
        // The cast relies on the factory, which creates this interface only for an AboutLink.
        return static_cast<QPushButton*>(widget())->text();
    }
    return QAccessibleWidget::text(type);
}

QStringList AccessibleAboutLink::actionNames() const
{
    return {pressAction(), setFocusAction()};
}

void AccessibleAboutLink::doAction(const QString& actionName)
{
    if (actionName == pressAction()) {
        // Goes through click(), so an assistive tool triggers the same clicked handler as the
        // mouse.
        static_cast<QPushButton*>(widget())->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleAboutLink::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction()) {
        // Enter is handled by AboutLink::keyPressEvent, Space by QPushButton itself.
        return {QStringLiteral("Enter"), QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

namespace {

// Qt offers objects of other classes here too; returning null leaves them to the remaining
// factories.
QAccessibleInterface* aboutLinkFactory(const QString&, QObject* object)
{
    if (auto* link = qobject_cast<AboutLink*>(object)) {
        return new AccessibleAboutLink(link);
    }
    return nullptr;
}

AboutLink* addLink(QDialog* dialog, const QString& text, const QUrl& address)
{
    auto* link = new AboutLink(text, dialog);
    // The address is captured by value because clicks come after this function has returned. The
    // dialog as context ends the connection with it.
    QObject::connect(link, &QPushButton::clicked, dialog, [dialog, address] {
        if (!QDesktopServices::openUrl(address)) {
            QMessageBox::warning(dialog, QStringLiteral("无法打开页面"), QStringLiteral("请检查默认浏览器后重试。"));
        }
    });
    return link;
}

QString aboutHtml()
{
    return QStringLiteral("<div align=\"center\"><h2>蓍苑</h2><p>专注排盘，用心记录</p><p>版本 %1</p></div>"
                          "<p align=\"center\" style=\"margin-top:64px\">蓍苑是一款六爻排盘与卦例记录软件，"
                          "卦例只保存在本机，登录后可在设备间同步。</p>"
                          "<p align=\"center\" style=\"margin-top:24px\">© 2024–%2 vemu 保留所有权利。</p>")
        .arg(versionLabel())
        .arg(QDate::currentDate().year());
}

} // namespace

void showAboutDialog(QWidget* parent)
{
    // installFactory adds to a list, so opening the dialog repeatedly must not register the
    // function again.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(aboutLinkFactory); });

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(QStringLiteral("关于"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);

    auto* icon = new QLabel(&dialog);
    icon->setPixmap(QPixmap(QStringLiteral(":/share/app_icon.png"))
                        .scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* information = new ReadingText(&dialog);
    information->setObjectName(QStringLiteral("aboutInformation"));
    information->setProperty("syqPlainReading", true);
    information->setProperty("syqSuppressReadingRole", true);
    information->setFrameShape(QFrame::NoFrame);
    information->setHtml(aboutHtml());
    information->moveCursor(QTextCursor::Start);
    layout->addWidget(information, 3);

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    AboutLink* terms = addLink(&dialog, QStringLiteral("用户协议"), serviceTermsPage());
    AboutLink* privacy = addLink(&dialog, QStringLiteral("隐私政策"), servicePrivacyPage());
    row->addWidget(terms);
    row->addWidget(privacy);
    row->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    // As with the links, focus must not turn this button into the dialog's default.
    close->setAutoDefault(false);
    row->addWidget(buttons);
    layout->addLayout(row);
    // Close has the reject role, so the button box reports it as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    // Each call continues from the previous call's second widget, giving the chain text, terms,
    // privacy, Close.
    QWidget::setTabOrder(information, terms);
    QWidget::setTabOrder(terms, privacy);
    QWidget::setTabOrder(privacy, close);
    resizeWindowToScreen(&dialog, QSize(560, 650));
    // Starting in the text lets keyboard and screen reader users read it before reaching the
    // links.
    information->setFocus(Qt::OtherFocusReason);
    dialog.exec();
}
