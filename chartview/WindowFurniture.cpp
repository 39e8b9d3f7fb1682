/*
 * Supplies small parts of the main window: a menu bar with an unread badge, a folder-name dialog,
 * a button, a splitter and a font warm-up. The menu bar paints itself completely and reads the
 * count from a dynamic property of each visible action. The folder dialog writes to the store from
 * within its accept step, so a successful result means that the folder already exists. The button
 * and splitter are created without a parent, so the caller has to place or own them.
 */
#include "chartview/WindowFurniture.h"

#include "chartview/ActionGuard.h"
#include "chartview/FocusEntryReport.h"
#include "chartview/PlateScale.h"
#include "chartview/ThemePalettes.h"
#include "chartview/WindowSizing.h"
#include "store/Store.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const QString helpTitle = QStringLiteral("帮助(&H)");

QColor badgeColour(const QPalette& palette)
{
    if (isPaperPalette(palette)) {
        return QColor(0xa8, 0x39, 0x31);
    }
    return palette.color(QPalette::Window).lightness() > 127 ? QColor(0xb4, 0x47, 0x40) : QColor(0xc8, 0x5c, 0x56);
}

void drawBadge(QPainter& painter, const QStyleOptionMenuItem& option, int count, int titleWidth, const QColor& fill)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QFont font = option.font;
    font.setWeight(QFont::Bold);
    const int fontHeight = QFontMetrics(option.font).height();
    // The digits are about two thirds of the menu font's height but at least 12 pixels: a height
    // of 20 gives 13, a height of 16 gives 12 instead of 10.
    font.setPixelSize(std::max(12, static_cast<int>(std::lround(0.65 * fontHeight))));
    const QFontMetrics metrics(font);
    const QString text = unreadBadgeText(count);
    const int h = std::max(18, metrics.height() + 2);
    // The width is never below the height, so a single digit sits in a circle and longer text in a
    // pill.
    const int w = std::max(h, metrics.horizontalAdvance(text) + 8);
    // The title is taken to be centred in the item, so half its width from the centre is its right
    // end. A title 60 wide puts the badge 36 to the right of the centre.
    const int left = option.rect.center().x() + titleWidth / 2 + 6;
    const QRectF badge(left, option.rect.center().y() - h / 2.0 + 0.5, w, h);
    painter.setBrush(fill);
    painter.drawRoundedRect(badge, h / 2.0, h / 2.0);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    painter.restore();
}

// The folder-name dialog: OK creates the folder and closes only when the
// store accepts the name.
class FolderDialog : public QInputDialog {
public:
    FolderDialog(Store& store, QWidget* parent)
        : QInputDialog(parent)
        , store(store)
    {
    }

    QString createdId() const { return folderId; }

    void accept() override
    {
        // The exception is handled here because it must not travel through Qt's event delivery. On
        // failure the base accept is skipped, so the dialog stays open with the rejected name
        // selected for retyping.
        try {
            folderId = store.addFolder(textValue());
        } catch (const std::exception& error) {
            QMessageBox::warning(this, QStringLiteral("无法新建分类"), userMessageOf(error, QStringLiteral("无法新建分类")));
            if (auto* field = findChild<QLineEdit*>()) {
                field->setFocus();
                field->selectAll();
            }
            return;
        }
        QInputDialog::accept();
    }

private:
    QString folderId;
    Store& store;
};

} // namespace

QString unreadBadgeText(int count)
{
    // 99 is shown as it is and 100 becomes "99+". Zero and negative counts are not filtered here;
    // paintEvent draws a badge only above zero.
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

bool AnnouncementMenuBar::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Shortcut && type != QEvent::KeyPress && type != QEvent::MouseButtonPress) {
        return QMenuBar::event(event);
    }
    bool handled = false;
    // The lambda refers to the local result and to the event, so reportMenuTitleAfter has to run
    // it before returning.
    reportMenuTitleAfter(this, [this, event, &handled] { handled = QMenuBar::event(event); });
    return handled;
}

void AnnouncementMenuBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionMenuItem empty;
    empty.initFrom(this);
    empty.menuItemType = QStyleOptionMenuItem::EmptyArea;
    empty.checkType = QStyleOptionMenuItem::NotCheckable;
    empty.rect = rect();
    empty.menuRect = rect();
    // The empty area covers the whole bar and must come first, or it would paint over the items.
    style()->drawControl(QStyle::CE_MenuBarEmptyArea, &empty, &painter, this);

    for (QAction* action : actions()) {
        if (!action->isVisible()) {
            continue;
        }
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        option.rect = actionGeometry(action);
        // An action without this property yields 0 and is drawn as a normal item.
        const int count = action->property("announcementUnreadCount").toInt();
        int titleWidth = 0;
        if (count > 0) {
            option.text = helpTitle;
            // The mnemonic marker is not drawn, so it is removed from a copy before measuring.
            titleWidth = option.fontMetrics.horizontalAdvance(QString(helpTitle).remove(QLatin1Char('&')));
            // This widens only the painted item to make room for the badge; actionGeometry stays
            // as it was.
            option.rect.setWidth(titleWidth + 38);
        }
        style()->drawControl(QStyle::CE_MenuBarItem, &option, &painter, this);
        if (count > 0) {
            drawBadge(painter, option, count, titleWidth, badgeColour(palette()));
        }
    }
}

AnnouncementMenuBar* createAnnouncementMenuBar(QWidget* parent)
{
    return new AnnouncementMenuBar(parent);
}

QString createFolder(Store& store, QWidget* parent)
{
    FolderDialog dialog(store, parent);
    dialog.setWindowTitle(QStringLiteral("新建分类"));
    dialog.setLabelText(QStringLiteral("分类名称"));
    dialog.setInputMode(QInputDialog::TextInput);
    // The id is read while the dialog still exists; cancelling gives a null string.
    return dialog.exec() == QDialog::Accepted ? dialog.createdId() : QString();
}

QPushButton* createNewChartButton(std::function<void()> action)
{
    // An empty function is refused at creation, as it would otherwise throw only when the button
    // is clicked.
    if (!action) {
        throw std::invalid_argument("createNewChartButton needs an action");
    }
    auto* button = new QPushButton(QStringLiteral("＋ 开始排盘"));
    button->setObjectName(QStringLiteral("folderHomeNewChart"));
    installMouseButtonHandle(button);
    button->setAccessibleName(QStringLiteral("开始排盘，Ctrl+N"));
    button->setMinimumHeight(36);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QSplitter* createColumnSplitter()
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(5);
    splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle:horizontal { background: palette(alternate-base); margin: 0px 2px; }"));
    return splitter;
}

void preparePlateFonts(QWidget* window)
{
    const bool large = window != nullptr && (window->isMaximized() || window->isFullScreen());
    // An application font of 11 points gives 1.1, or 1.3 in a large window; 9 points in a normal
    // window give 0.9.
    const double factor = QApplication::font().pointSizeF() * (large ? 1.3 : 1.1) / 11.0;
    for (const int weight : {400, 500, 600, 700}) {
        (void)QFontMetrics(plateFont(window, 17, weight, factor)).height();
    }
}
