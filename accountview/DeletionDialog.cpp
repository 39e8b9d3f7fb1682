/*
 * Takes the user through deleting the account: DeletionDialog holds the controls and their state,
 * and AccountPanels::deletion connects them to the service. The steps are gated in order, with
 * consent enabling the code request and a code sent enabling the confirmation. While a request
 * runs, busy locks the inputs and keeps the dialog open. deletionPrepared is emitted only if the
 * dialog was accepted and deletionPending() holds.
 */
#include "accountview/DeletionDialog.h"

#include "accountview/AccountPanels.h"
#include "accountview/LoginEntry.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "chartview/EditorText.h"
#include "chartview/ReadingText.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"
#include "store/Store.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace {

// The last two paragraphs explain the keep and clear radio buttons by their labels, so text and
// labels must change together.
QString consequencesText()
{
    return QStringLiteral("提交注销后：\n"
                          "• 云端分类、卦例及其他云资料将在7日宽限期后删除\n"
                          "• 全部设备会立即退出账号\n"
                          "• 云同步将立即停止\n"
                          "• 7日内使用原手机号重新登录，将自动终止注销\n"
                          "\n"
                          "请选择注销后这台设备的本机资料处理方式：\n"
                          "保留本机资料：退出账号后，仍可在这台设备上继续使用现有分类、卦例和批注。\n"
                          "清空本机资料：服务端确认注销申请后，永久清除应用内当前账号的分类、卦例、批注及私有恢复临时文件；"
                          "已保存到系统“文件”或分享出去的外部备份不受影响。");
}

} // namespace

// Builds the controls without setting their enabled state; the caller has to run updateControls
// before showing the dialog, or both action buttons would start enabled.
DeletionDialog::DeletionDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("注销账号"));
    setObjectName(QStringLiteral("accountDeletionDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* consequences = new ReadingText(this);
    consequences->setAccessibleName(QStringLiteral("注销说明"));
    consequences->setTabChangesFocus(true);
    setEditorText(consequences, consequencesText());
    layout->addWidget(consequences, 1);
    keep = new QRadioButton(QStringLiteral("保留本机资料"), this);
    // Keeping the data is the default, so local data is cleared only after a deliberate choice.
    // The two radio buttons exclude each other because they share a parent.
    keep->setChecked(true);
    clear = new QRadioButton(QStringLiteral("清空本机资料"), this);
    consent = new QCheckBox(QStringLiteral("我已了解并接受上述后果"), this);
    consent->setObjectName(QStringLiteral("deletionConsequences"));
    code = new QLineEdit(this);
    code->setAccessibleName(QStringLiteral("注销专用验证码"));
    code->setPlaceholderText(QStringLiteral("请输入6位验证码"));
    code->setObjectName(QStringLiteral("deletionCode"));
    code->setMaxLength(6);
    // Has to accept partial input for typing to work, so "123" passes here; the full length of six
    // is checked on confirming.
    code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code));
    result = new ReadingText(this);
    result->setObjectName(QStringLiteral("deletionResult"));
    result->setAccessibleName(QStringLiteral("处理结果"));
    result->setTabChangesFocus(true);
    result->setMaximumHeight(75);
    result->hide();
    auto* box = new QDialogButtonBox(this);
    back = box->addButton(QStringLiteral("返回"), QDialogButtonBox::RejectRole);
    sendCode = box->addButton(QStringLiteral("获取专用验证码"), QDialogButtonBox::ActionRole);
    sendCode->setObjectName(QStringLiteral("deletionSendCode"));
    confirm = box->addButton(QStringLiteral("确认注销"), QDialogButtonBox::ActionRole);
    confirm->setObjectName(QStringLiteral("deletionConfirm"));
    for (QWidget* widget : {static_cast<QWidget*>(keep), static_cast<QWidget*>(clear),
                            static_cast<QWidget*>(consent), static_cast<QWidget*>(code),
                            static_cast<QWidget*>(result), static_cast<QWidget*>(box)}) {
        layout->addWidget(widget);
    }
    connect(box, &QDialogButtonBox::rejected, this, &DeletionDialog::reject);
    connect(consent, &QCheckBox::toggled, this, &DeletionDialog::updateControls);
    // Return in the code field confirms; it never reaches a default button.
    connect(code, &QLineEdit::returnPressed, confirm, &QPushButton::click);
    // Without this, Return in another control could press one of these buttons. In the code field
    // it clicks confirm, which does nothing while that button is disabled.
    for (QPushButton* button : {back, sendCode, confirm}) {
        button->setAutoDefault(false);
    }
}

DeletionDialog::~DeletionDialog() = default;

// Escape, the window's close button and the back button all end up here. Ignoring them while busy
// keeps the dialog alive for the reply callbacks, which hold a reference to it.
void DeletionDialog::reject()
{
    if (!busy) {
        QDialog::reject();
    }
}

void DeletionDialog::setBusy(bool running)
{
    busy = running;
    updateControls();
}

// Derives every enabled state from busy, consent and codeSent. Unticking consent after a code was
// sent disables both actions, and ticking it again brings confirm back without a new code.
void DeletionDialog::updateControls()
{
    for (QWidget* widget : {static_cast<QWidget*>(keep), static_cast<QWidget*>(clear),
                            static_cast<QWidget*>(consent), static_cast<QWidget*>(code),
                            static_cast<QWidget*>(back)}) {
        widget->setEnabled(!busy);
    }
    sendCode->setEnabled(!busy && consent->isChecked());
    confirm->setEnabled(!busy && consent->isChecked() && codeSent);
}

// The result field starts hidden, so it is filled and shown before its text is announced.
void DeletionDialog::showStatus(const QString& text)
{
    setEditorText(result, text);
    result->show();
    platform::announce(result, text, true);
}

void AccountPanels::deletion()
{
    if (!signedIn()) {
        return;
    }
    // Pending edits must be saved before the deletion is offered; if that fails, the dialog does
    // not open at all.
    if (store != nullptr && !store->flushEdits()) {
        showAccountWarning(window, QStringLiteral("修改尚未保存，请稍后重试"));
        return;
    }
    DeletionDialog dialog(window);
    // Shared by the confirm handler and its reply callback. The id stays the same while replies
    // have status 0, so a repeated attempt carries the same id; any other status that does not
    // lead to a pending deletion replaces it.
    auto requestId = std::make_shared<QString>(QUuid::createUuid().toString(QUuid::WithoutBraces));
    connect(dialog.sendCode, &QPushButton::clicked, &dialog, [this, &dialog] {
        if (!dialog.consent->isChecked() || dialog.isBusy()) {
            return;
        }
        dialog.setBusy(true);
        service->sendDeletionCode(&dialog, [&dialog](const AccountReply& reply) {
            // Once true it stays true: a failed resend does not disable confirm, so a code
            // received earlier can still be entered.
            dialog.codeSent = dialog.codeSent || reply.succeeded();
            // Comes before the focus change below, because a disabled field cannot take the focus.
            dialog.setBusy(false);
            dialog.showStatus(reply.succeeded() ? QStringLiteral("注销专用验证码已发送，2分钟内有效") : reply.message);
            if (reply.succeeded()) {
                dialog.code->setFocus(Qt::OtherFocusReason);
            }
        });
    });
    connect(dialog.confirm, &QPushButton::clicked, &dialog, [this, &dialog, requestId] {
        if (!dialog.codeSent || !dialog.consent->isChecked() || dialog.isBusy()) {
            return;
        }
        // A short code is turned down here without a request, so the request id stays unchanged.
        if (dialog.code->text().size() != 6) {
            dialog.showStatus(QStringLiteral("请输入6位注销专用验证码"));
            dialog.code->setFocus(Qt::OtherFocusReason);
            return;
        }
        dialog.setBusy(true);
        service->confirmDeletion(dialog.code->text(), *requestId, dialog.clear->isChecked(), &dialog,
                                 [this, &dialog, requestId](const AccountReply& reply) {
                                     dialog.setBusy(false);
                                     // Success is judged by the account's pending state, not by
                                     // the reply itself.
                                     if (deletionPending()) {
                                         dialog.accept();
                                         return;
                                     }
                                     // The server refused this request: the
                                     // next code goes out as a new one.
                                     if (reply.status != 0) {
                                         *requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
                                     }
                                     dialog.showStatus(reply.message);
                                     // Selects the refused code so that typing replaces it.
                                     dialog.code->selectAll();
                                     dialog.code->setFocus(Qt::OtherFocusReason);
                                 });
    });
    dialog.updateControls();
    resizeWindowToScreen(&dialog, QSize(590, 610));
    // Focus starts on the button that leaves without changing anything.
    dialog.back->setFocus(Qt::OtherFocusReason);
    // The signal waits until the dialog's event loop has ended, so listeners do not run inside the
    // reply callback.
    if (dialog.exec() == QDialog::Accepted && deletionPending()) {
        emit deletionPrepared();
    }
}
