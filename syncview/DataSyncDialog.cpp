/*
 * Builds the modal cloud sync window and keeps it in step with the sync runtime. One
 * DataSyncState, shared by the signal handlers, holds the widgets and the references to store,
 * transport and runtime. Clicks change the runtime, directly or through applyMode, chooseMode and
 * resyncFromLocal; refresh then sets the controls from what the runtime reports, so a click that
 * failed or was cancelled is undone on screen. The runtime's changed signal leads to the same
 * refresh. Every widget must exist before the first refresh, which uses the pointers unchecked.
 */
#include "syncview/DataSyncDialog.h"

#include "chartview/ActionGuard.h"
#include "chartview/EditorText.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowSizing.h"
#include "sync/control/SyncRuntime.h"
#include "sync/control/SyncStatusText.h"
#include "syncview/SyncReviewDialog.h"
#include "syncview/SyncStatusColor.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <memory>

namespace {

// The selectors match the object name syncReviews that showDataSyncDialog gives the button, so
// renaming one side drops the style. Alpha runs from 0 to 255: the fill goes from 24 (about 9%) to
// 40 (about 16%) on hover. The text must stay Latin-1, as it is read with fromLatin1.
const char* const kReviewsStyle =
        "QPushButton#syncReviews { text-align: left; padding: 12px 16px; border-radius: 6px; color: palette(text); "
        "background: rgba(180, 90, 65, 24); border: 1px solid rgba(180, 90, 65, 100); }"
        "QPushButton#syncReviews:hover { background: rgba(180, 90, 65, 40); }"
        "QPushButton#syncReviews:focus { border: 1px solid palette(link); }"
        "QPushButton#syncReviews:disabled { color: palette(mid); }";

// Lightness runs from 0 to 255 and the split is at the middle: a window colour of #202020 gives 32
// and counts as dark, #f0f0f0 gives 240 and counts as light.
bool isDark(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// The raw widget pointers belong to the dialog's widget tree, and the references must outlive the
// modal run. Nothing here is deleted by the state itself.
struct DataSyncState {
    DataSyncState(Store& store, session::SyncTransport& service, synccontrol::SyncRuntime& runtime)
        : store(store), service(service), runtime(runtime), sessionCounter(service.requestGeneration())
    {
    }

    Store& store;
    session::SyncTransport& service;
    synccontrol::SyncRuntime& runtime;
    // The transport's generation when the dialog was opened. It is never updated, so a later
    // difference means that the session is no longer the one this dialog was opened for.
    quint64 sessionCounter = 0;
    QDialog* dialog = nullptr;
    QPushButton* reviews = nullptr;
    SyncSwitch* enabled = nullptr;
    SyncChoiceRadio* automatic = nullptr;
    SyncChoiceRadio* manual = nullptr;
    ReadingText* status = nullptr;
    QPushButton* now = nullptr;
    QPushButton* resync = nullptr;

    // Reads everything anew from the runtime and may run at any time, also while a handler's own
    // message box is open. It changes no sync state.
    void refresh()
    {
        // The blockers last until the method returns, the early return included, so setting the
        // controls here sends out no signals that could be taken for a choice by the user.
        const QSignalBlocker blockSwitch(enabled);
        const QSignalBlocker blockAutomatic(automatic);
        const QSignalBlocker blockManual(manual);
        const QString mode = runtime.mode();
        const bool busy = runtime.busy();
        // An empty mode means that sync is off. The two radios are then hidden, not just
        // unchecked.
        enabled->setChecked(!mode.isEmpty());
        enabled->setEnabled(!busy);
        automatic->setChecked(mode == QLatin1String("automatic"));
        manual->setChecked(mode == QLatin1String("manual"));
        for (SyncChoiceRadio* radio : {automatic, manual}) {
            radio->setVisible(!mode.isEmpty());
            radio->setEnabled(!busy);
        }
        now->setVisible(mode == QLatin1String("manual"));
        now->setEnabled(!busy);
        const bool offerResync = runtime.needsResync();
        // Focus moves away before the button is hidden; otherwise Qt would pick the next focus
        // widget itself, and a keyboard user would land somewhere unplanned.
        if (!offerResync && resync->hasFocus()) {
            enabled->setFocus(Qt::OtherFocusReason);
        }
        resync->setVisible(offerResync);

        QJsonArray open;
        // A failure to read the reviews counts as no open reviews: the button is hidden, and the
        // status text below is still brought up to date.
        try {
            open = openReviews(runtime);
        } catch (const std::exception&) {
        }
        // The same two-line text serves as label and accessible name, so a screen reader hears the
        // count that is shown. With no open reviews it is still set, but the button is hidden.
        const QString reviewText =
                QStringLiteral("同步需要处理\n") + QStringLiteral("有 %1 项同步差异，请核对后选择。").arg(open.size());
        reviews->setText(reviewText);
        reviews->setAccessibleName(reviewText);
        if (open.isEmpty() && reviews->hasFocus()) {
            enabled->setFocus(Qt::OtherFocusReason);
        }
        reviews->setVisible(!open.isEmpty());
        reviews->setEnabled(!busy);

        QStringList lines{synccontrol::syncStatusText(runtime)};
        if (!runtime.detail().isEmpty()) {
            lines.append(runtime.detail());
        }
        lines.append(synccontrol::lastSyncText(runtime));
        const QString text = lines.join(QLatin1Char('\n'));
        // Rewriting equal text would disturb the caret and selection of someone reading it, and
        // the runtime may signal changes that leave the text as it was.
        if (status->toPlainText() == text) {
            return;
        }
        const int caret = status->textCursor().position();
        // The new text must not inherit the heading format of the old one.
        QTextCursor plain(status->document());
        plain.select(QTextCursor::Document);
        plain.setCharFormat(QTextCharFormat());
        status->setTextCursor(plain);
        setEditorText(status, text);
        status->setAccessibleName(text);
        // Only the first block, the status line, becomes the heading. Its colour is worked out
        // from the status text itself, so this has to follow the insertion of the new text.
        QTextCursor first(status->document()->firstBlock());
        first.select(QTextCursor::BlockUnderCursor);
        QTextCharFormat format;
        format.setFontPointSize(18);
        format.setFontWeight(600);
        format.setForeground(syncStatusColor(lines.first(), status->palette()));
        first.mergeCharFormat(format);
        QTextCursor restored(status->document());
        // The caret keeps its character offset, cut to the new length: from offset 40 in a text
        // that is now 25 characters long it goes to 25, the end. A position past the end would be
        // refused by the cursor.
        restored.setPosition(std::min(caret, static_cast<int>(text.size())));
        status->setTextCursor(restored);
    }

    // The way out of a refusal that every later run would repeat: after the
    // user's confirmation, sync starts over from the local data.
    void resyncFromLocal()
    {
        // No is the default button, and anything but Yes, closing the box included, leaves without
        // touching the runtime.
        QMessageBox box(QMessageBox::Question, QStringLiteral("以本机资料重新同步"),
                QStringLiteral("云端资料与本机的同步进度已无法对应。重新同步会保留本机全部卦例、批注和未上传的修改"
                               "并重新上传；与云端不同的内容会列为同步差异，由你逐项选择。"),
                QMessageBox::Yes | QMessageBox::No, dialog);
        box.setObjectName(QStringLiteral("syncResyncConfirm"));
        box.setInformativeText(QStringLiteral("建议先用“文件 → 导出备份”保存一份备份。是否重新同步？"));
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
        try {
            runtime.resyncFromLocal({});
        } catch (const std::exception& error) {
            QMessageBox::warning(dialog, QStringLiteral("提示"), userMessageOf(error, QStringLiteral("重新同步失败")));
        }
        // Runs after success and failure alike, since either may have changed what the runtime
        // reports.
        refresh();
    }

    // Takes "automatic", "manual" or an empty string for off. The click has already changed the
    // control by now, so if setMode throws, the refresh at the end puts the control back to the
    // mode still in force.
    void applyMode(const QString& mode)
    {
        try {
            runtime.setMode(mode);
        } catch (const std::exception& error) {
            QMessageBox::warning(dialog, QStringLiteral("提示"), userMessageOf(error, QStringLiteral("同步设置保存失败")));
        }
        refresh();
    }

    // The argument is the switch's state after the click. Turning off applies at once without a
    // question; turning on first needs a mode, because the runtime has no plain "on".
    void chooseMode(bool checked)
    {
        if (!checked) {
            applyMode(QString());
            return;
        }
        QDialog chooser(dialog);
        chooser.setWindowTitle(QStringLiteral("选择同步模式"));
        chooser.setObjectName(QStringLiteral("syncModeDialog"));
        auto* layout = new QVBoxLayout(&chooser);
        auto* description = new ReadingText(&chooser);
        description->setObjectName(QStringLiteral("syncModeDescription"));
        description->setProperty("syqPlainReading", true);
        description->setProperty("syqSuppressReadingRole", true);
        description->setFrameShape(QFrame::NoFrame);
        setEditorText(description,
                QStringLiteral("开启后会先合并本机与云端资料。\n自动：修改后自动同步。\n手动：点击“立即同步”时同步。"));
        layout->addWidget(description);
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->setSpacing(8);
        auto* automaticButton = new QPushButton(QStringLiteral("自动"), &chooser);
        automaticButton->setProperty("primaryAction", false);
        auto* manualButton = new QPushButton(QStringLiteral("手动"), &chooser);
        auto* cancel = new QPushButton(QStringLiteral("取消"), &chooser);
        row->addWidget(automaticButton);
        row->addWidget(manualButton);
        row->addWidget(cancel);
        layout->addLayout(row);
        // The button handlers write this local by reference, which holds because exec below
        // returns before the variable goes out of scope. Each sets it before accept, so an
        // accepted dialog always has a mode.
        QString chosen;
        QObject::connect(automaticButton, &QPushButton::clicked, &chooser, [&] {
            chosen = QStringLiteral("automatic");
            chooser.accept();
        });
        QObject::connect(manualButton, &QPushButton::clicked, &chooser, [&] {
            chosen = QStringLiteral("manual");
            chooser.accept();
        });
        QObject::connect(cancel, &QPushButton::clicked, &chooser, &QDialog::reject);
        resizeWindowToScreen(&chooser, QSize(510, 300));
        description->setFocus(Qt::OtherFocusReason);
        if (chooser.exec() == QDialog::Accepted) {
            applyMode(chosen);
        } else {
            // Cancelled: the click left the switch on while the runtime's mode is still empty, so
            // refresh turns it off again.
            refresh();
        }
    }
};

} // namespace

SyncSwitch::~SyncSwitch() = default;

// The extra 76 is the 8 pixels left of the label plus the 68 that paintEvent keeps free on the
// right for the track; change them together. The height is at least 42: a font height of 20 gives
// 36 and is raised to 42, one of 30 gives 46.
QSize SyncSwitch::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 76, std::max(metrics.height() + 16, 42)};
}

QSize SyncSwitch::minimumSizeHint() const
{
    return sizeHint();
}

// The base class accepts clicks where the style would draw its indicator and label, which does not
// match the track painted at the right edge.
bool SyncSwitch::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void SyncSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    const bool checked = isChecked();
    // The track is 44 wide and begins 52 from the right edge, which leaves a margin of 8 there and
    // a gap of 16 to the label area.
    const QRectF track(width() - 52, (height() - 24) * 0.5, 44, 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(checked ? (dark ? "#94714f" : "#d2a65d") : (dark ? "#2d2722" : "#f0ddb2")));
    painter.drawRoundedRect(track, 12, 12);
    // The disabled state has its own knob colour just for a checked switch in a dark palette;
    // elsewhere the label's disabled text colour shows it.
    const char* knob = checked ? (dark ? (isEnabled() ? "#ddd7ce" : "#2a2621") : "#fff4de")
                               : (dark ? "#a99b87" : "#7a6b5d");
    painter.setBrush(QColor(knob));
    // The 18 pixel knob keeps 3 pixels to the track on each side: 3 from the left when off, and 44
    // - 18 - 3 = 23 when on.
    painter.drawEllipse(QRectF(track.left() + (checked ? 23 : 3), track.top() + 3, 18, 18));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(rect().adjusted(8, 0, -68, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Link), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), 6, 6);
    }
}

// QRadioButton's own arrow handling would also check the button it moves to. The event is accepted
// even if the partner is gone or disabled, so arrows never reach that handling.
void SyncChoiceRadio::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (partner && partner->isEnabled()) {
            partner->setFocus(Qt::TabFocusReason);
        }
        event->accept();
        return;
    default:
        QRadioButton::keyPressEvent(event);
    }
}

// The dialog lives on the stack and exec blocks until it closes. The handlers are tied to the
// dialog as context, so none of them runs after its widgets are gone.
void showDataSyncDialog(QWidget* parent, Store& store, session::SyncTransport& service,
        synccontrol::SyncRuntime& runtime)
{
    QDialog dialog(parent);
    auto state = std::make_shared<DataSyncState>(store, service, runtime);
    state->dialog = &dialog;
    dialog.setObjectName(QStringLiteral("dataSyncDialog"));
    dialog.setWindowTitle(QStringLiteral("云同步"));
    auto* outer = new QVBoxLayout(&dialog);
    auto* surface = new QFrame(&dialog);
    surface->setObjectName(QStringLiteral("dialogSurface"));
    outer->addWidget(surface, 1);
    auto* inner = new QVBoxLayout(surface);
    inner->setContentsMargins(16, 16, 16, 16);

    state->reviews = new QPushButton(surface);
    state->reviews->setObjectName(QStringLiteral("syncReviews"));
    // Without this, a push button in a QDialog can become the one that Enter presses.
    state->reviews->setAutoDefault(false);
    state->reviews->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    state->reviews->setAccessibleDescription(QStringLiteral("按空格查看同步差异"));
    state->reviews->setStyleSheet(QString::fromLatin1(kReviewsStyle));
    inner->addWidget(state->reviews);

    state->enabled = new SyncSwitch(QStringLiteral("启用云同步"), surface);
    state->enabled->setObjectName(QStringLiteral("syncEnabled"));
    state->enabled->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    inner->addWidget(state->enabled);

    auto* modes = new QHBoxLayout;
    state->automatic = new SyncChoiceRadio(QStringLiteral("自动同步"), surface);
    state->automatic->setObjectName(QStringLiteral("syncAutomatic"));
    state->manual = new SyncChoiceRadio(QStringLiteral("手动同步"), surface);
    state->manual->setObjectName(QStringLiteral("syncManual"));
    // Both radios must exist before they are linked; each then hands the focus to the other on an
    // arrow key.
    state->automatic->partner = state->manual;
    state->manual->partner = state->automatic;
    modes->addWidget(state->automatic);
    modes->addWidget(state->manual);
    modes->addStretch();
    inner->addLayout(modes);

    state->status = new ReadingText(surface);
    state->status->setObjectName(QStringLiteral("syncStatusReading"));
    state->status->setProperty("syqPlainReading", true);
    state->status->setReadOnly(true);
    state->status->setTabChangesFocus(true);
    state->status->setProperty("syqReadOnlyReading", true);
    state->status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    state->status->setFrameShape(QFrame::NoFrame);
    inner->addWidget(state->status, 1);

    auto* nowRow = new QHBoxLayout;
    state->now = new QPushButton(QStringLiteral("立即同步"), surface);
    state->now->setObjectName(QStringLiteral("syncNow"));
    state->now->setProperty("primaryAction", true);
    nowRow->addWidget(state->now);
    state->resync = new QPushButton(QStringLiteral("以本机资料重新同步"), surface);
    state->resync->setObjectName(QStringLiteral("syncResync"));
    state->resync->setAutoDefault(false);
    state->resync->setAccessibleDescription(QStringLiteral("保留本机资料，重新与云端同步"));
    nowRow->addWidget(state->resync);
    nowRow->addStretch();
    inner->addLayout(nowRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    outer->addWidget(buttons);

    // The clicked signal comes from user action and not from setChecked, so refresh cannot start a
    // mode change through these connections.
    QObject::connect(state->enabled, &QCheckBox::clicked, &dialog, [state](bool checked) { state->chooseMode(checked); });
    QObject::connect(state->automatic, &QRadioButton::clicked, &dialog,
            [state] { state->applyMode(QStringLiteral("automatic")); });
    QObject::connect(state->manual, &QRadioButton::clicked, &dialog, [state] { state->applyMode(QStringLiteral("manual")); });
    QObject::connect(state->now, &QPushButton::clicked, &dialog, [state] { state->runtime.syncNow({}); });
    QObject::connect(state->resync, &QPushButton::clicked, &dialog, [state] { state->resyncFromLocal(); });
    QObject::connect(state->reviews, &QPushButton::clicked, &dialog,
            [state] { showSyncReviewDialog(state->dialog, state->store, state->service, state->runtime); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(&runtime, &synccontrol::SyncRuntime::changed, &dialog, [state] { state->refresh(); });
    QObject::connect(&service, &session::SyncTransport::changed, &dialog, [state] {
        // The signal also covers account changes within the same session, and those leave the
        // dialog open. A changed counter closes it, so that choices are not applied to another
        // session.
        if (state->service.requestGeneration() != state->sessionCounter) {
            state->dialog->reject();
        }
    });

    // Has to come before the focus is chosen, as it decides whether the reviews button is shown
    // and enabled.
    state->refresh();
    resizeWindowToScreen(&dialog, QSize(570, 420));
    // The dialog is not on screen yet, so isVisible would be false here; isVisibleTo tells whether
    // the button will show once the dialog does.
    if (state->reviews->isVisibleTo(&dialog) && state->reviews->isEnabled()) {
        state->reviews->setFocus(Qt::OtherFocusReason);
    } else {
        state->enabled->setFocus(Qt::OtherFocusReason);
    }
    dialog.exec();
}
