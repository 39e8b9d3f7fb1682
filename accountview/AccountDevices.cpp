/*
 * Runs the device management dialog and the sign-out question. The dialog loads the device list
 * from the server, and a rename or remote sign-out that succeeds loads it again, so the rows show
 * the server's state rather than a local guess. Signing out this device or all devices is only
 * noted in two flags; once the dialog has closed, devices() passes the choice to logout(), which
 * asks about the local data first. Requests use the dialog as their context, so no reply arrives
 * after it is gone.
 */
#include "accountview/AccountPanels.h"
#include "accountview/DeviceRows.h"
#include "accountview/LoginEntry.h"

#include "account/AccountService.h"
#include "chartview/WindowSizing.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// A device's id as the server's paths take it, without braces.
QString bareDeviceId(const QJsonObject& device)
{
    // Going through QUuid gives one spelling, lower case with hyphens, whether or not the server's
    // text had braces.
    return QUuid::fromString(device.value(QStringLiteral("id")).toString()).toString(QUuid::WithoutBraces);
}

// The device management dialog: the account's devices, renamed or signed out one by one. Whether
// the user chose to sign out this device or all of them is left to the caller once it closes.
class DevicesDialog {
public:
    DevicesDialog(AccountService& service, QWidget* parent);
    void exec();

    // At most one of the two flags is set, because setting either also closes the dialog. Both
    // stay false when it is simply closed.
    bool thisDevice = false;
    bool allDevices = false;

private:
    void build();
    void connectButtons();
    QJsonObject selected() const;
    void updateButtons();
    // Every control but the close and sign-out-all buttons waits for the server.
    void disableControls();
    void load();
    void loaded(const AccountReply& reply, const QString& keep);
    void listDevices(const QJsonArray& devices, const QString& keep);
    void renameSelected();
    void logoutSelected();

    AccountService& service;
    QDialog dialog;
    // The widgets belong to the dialog through Qt's parent ownership, so these pointers are never
    // deleted here.
    QListWidget* list = nullptr;
    QPushButton* logoutButton = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* rename = nullptr;
    QPushButton* everywhere = nullptr;
    QDialogButtonBox* box = nullptr;
    // The rename button takes the focus back once the renamed list is there.
    bool focusPending = false;
};

DevicesDialog::DevicesDialog(AccountService& service, QWidget* parent)
    : service(service), dialog(parent)
{
    dialog.setWindowTitle(QStringLiteral("设备管理"));
    dialog.setObjectName(QStringLiteral("accountDevicesDialog"));
    build();
    connectButtons();
}

void DevicesDialog::build()
{
    auto* layout = new QVBoxLayout(&dialog);
    list = new QListWidget(&dialog);
    list->setAccessibleName(QStringLiteral("设备"));
    list->setObjectName(QStringLiteral("accountDevices"));
    list->setFont(QApplication::font());
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 12px; }"));
    layout->addWidget(list);
    box = new QDialogButtonBox(&dialog);
    logoutButton = box->addButton(QStringLiteral("退出此设备"), QDialogButtonBox::ActionRole);
    logoutButton->setObjectName(QStringLiteral("logoutSelectedDevice"));
    refresh = box->addButton(QStringLiteral("刷新"), QDialogButtonBox::ActionRole);
    rename = box->addButton(QStringLiteral("修改设备名称"), QDialogButtonBox::ActionRole);
    rename->setObjectName(QStringLiteral("renameSelectedDevice"));
    everywhere = box->addButton(QStringLiteral("退出全部设备"), QDialogButtonBox::ActionRole);
    box->addButton(QDialogButtonBox::Close);
    layout->addWidget(box);
    // Return in the list must not sign a device out by way of a default button.
    for (QAbstractButton* button : box->buttons()) {
        static_cast<QPushButton*>(button)->setAutoDefault(false);
    }
    // The tab order is set by hand because it differs from the order in which the buttons were
    // added: rename comes before refresh.
    QWidget::setTabOrder(list, logoutButton);
    QWidget::setTabOrder(logoutButton, rename);
    QWidget::setTabOrder(rename, refresh);
    QWidget::setTabOrder(refresh, everywhere);
}

void DevicesDialog::connectButtons()
{
    // The generation is taken when the dialog is built. If it moves on or the session empties, the
    // list belongs to a session that has ended, so the dialog closes without setting a flag.
    const quint64 generation = service.requestGeneration();
    QObject::connect(&service, &AccountService::changed, &dialog, [this, generation] {
        if (service.requestGeneration() != generation || service.session().isEmpty()) {
            dialog.reject();
        }
    });
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::currentItemChanged, &dialog, [this] { updateButtons(); });
    QObject::connect(refresh, &QPushButton::clicked, &dialog, [this] { load(); });
    QObject::connect(rename, &QPushButton::clicked, &dialog, [this] { renameSelected(); });
    QObject::connect(everywhere, &QPushButton::clicked, &dialog, [this] {
        allDevices = true;
        dialog.accept();
    });
    QObject::connect(logoutButton, &QPushButton::clicked, &dialog, [this] { logoutSelected(); });
}

void DevicesDialog::exec()
{
    // The request starts before the dialog's event loop, and its answer is handled while exec()
    // runs. Until then the list is empty and disabled.
    load();
    resizeWindowToScreen(&dialog, QSize(580, 480));
    dialog.exec();
}

QJsonObject DevicesDialog::selected() const
{
    QListWidgetItem* item = list->currentItem();
    // The whole device object travels with its row, so no lookup by index is needed. An empty
    // object means that nothing is selected.
    return item != nullptr ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
}

// Must run after each change of list or selection, since disableControls() switches the buttons
// off and only this method turns rename and sign-out on again.
void DevicesDialog::updateButtons()
{
    const QJsonObject device = selected();
    rename->setEnabled(!device.isEmpty());
    logoutButton->setEnabled(!device.isEmpty());
    logoutButton->setText(device.value(QStringLiteral("current")).toBool() ? QStringLiteral("退出当前设备")
                                                                          : QStringLiteral("退出此设备"));
}

void DevicesDialog::disableControls()
{
    for (QWidget* control : {static_cast<QWidget*>(refresh), static_cast<QWidget*>(rename),
                             static_cast<QWidget*>(logoutButton), static_cast<QWidget*>(list)}) {
        control->setEnabled(false);
    }
}

void DevicesDialog::load()
{
    // The id is remembered before the reply clears the list, so the same device can be selected
    // again. It is empty on the first load.
    const QString keep = selected().value(QStringLiteral("id")).toString();
    disableControls();
    service.request("GET", QStringLiteral("auth/devices"), {}, &dialog,
                    [this, keep](const AccountReply& reply) { loaded(reply, keep); });
}

void DevicesDialog::loaded(const AccountReply& reply, const QString& keep)
{
    refresh->setEnabled(true);
    list->setEnabled(true);
    if (!reply.succeeded()) {
        updateButtons();
        showAccountWarning(&dialog, reply.message);
        // The flag is cleared as it is read, so a later plain refresh does not pull the focus to
        // the button. updateButtons() has to come first, because a disabled button cannot take the
        // focus.
        if (std::exchange(focusPending, false)) {
            rename->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    const QJsonValue devices = reply.body.value(QStringLiteral("devices"));
    // An answer without a device array leaves the rows as they were; only the controls come back.
    if (!devices.isArray()) {
        updateButtons();
        return;
    }
    listDevices(devices.toArray(), keep);
    updateButtons();
    if (std::exchange(focusPending, false)) {
        rename->setFocus(Qt::OtherFocusReason);
    }
    // With no earlier selection, as on the first load, the keyboard starts in the list. After a
    // rename there is one, so the focus stays on the button.
    if (keep.isEmpty()) {
        list->setFocus(Qt::OtherFocusReason);
    }
}

// Lists the devices, the one of id `keep` current again (else the first).
void DevicesDialog::listDevices(const QJsonArray& devices, const QString& keep)
{
    list->clear();
    int row = 0;
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        if (!value.isObject() || !isListedDevice(device)) {
            continue;
        }
        if (device.value(QStringLiteral("id")).toString() == keep) {
            // The row is the current count, not the position in the array, because unlisted
            // entries are skipped. For A, an unlisted entry and B with B kept, the count is 1 when
            // B comes up, so row 1 is selected although B's array index is 2.
            row = list->count();
        }
        const QStringList lines = deviceRowLines(device);
        auto* item = new QListWidgetItem(lines.join(QLatin1Char('\n')), list);
        item->setData(Qt::UserRole, device);
        // Screen readers get the lines joined by spaces instead of line breaks.
        item->setData(Qt::AccessibleTextRole, lines.join(QLatin1Char(' ')));
    }
    if (list->count() > 0) {
        list->setCurrentRow(row);
    }
}

void DevicesDialog::renameSelected()
{
    const QJsonObject device = selected();
    if (device.isEmpty()) {
        return;
    }
    bool ok = false;
    const QString typed = QInputDialog::getText(&dialog, QStringLiteral("修改设备名称"), QStringLiteral("设备名称"),
                                                QLineEdit::Normal, device.value(QStringLiteral("displayName")).toString(),
                                                &ok);
    // Cancel is told apart from an empty entry by ok: cancelling ends quietly, while an empty name
    // gets the warning below.
    if (!ok) {
        return;
    }
    const QString name = acceptedDeviceName(typed);
    if (name.isEmpty()) {
        showAccountWarning(&dialog, QStringLiteral("设备名称应为一至六十四个字符"));
        return;
    }
    disableControls();
    // This computer is addressed by the fixed word "current", any other device by its id.
    const QString path = device.value(QStringLiteral("current")).toBool()
        ? QStringLiteral("auth/devices/current")
        : QStringLiteral("auth/devices/") + bareDeviceId(device);
    service.request("PATCH", path, {{QStringLiteral("deviceName"), name}}, &dialog, [this](const AccountReply& reply) {
        if (reply.succeeded()) {
            // The focus waits for the reload, because load() disables the rename button until the
            // new list is there.
            focusPending = true;
            load();
            return;
        }
        // A failed rename starts no reload, so the controls disabled above have to be switched on
        // here.
        list->setEnabled(true);
        refresh->setEnabled(true);
        updateButtons();
        showAccountWarning(&dialog, reply.message);
        rename->setFocus(Qt::OtherFocusReason);
    });
}

void DevicesDialog::logoutSelected()
{
    const QJsonObject device = selected();
    if (device.isEmpty()) {
        return;
    }
    // This device is not removed by the request below. The dialog closes instead, and the ordinary
    // sign-out follows with its question about local data.
    if (device.value(QStringLiteral("current")).toBool()) {
        thisDevice = true;
        dialog.accept();
        return;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("退出这台设备"),
                         QStringLiteral("“%1”将需要重新登录，设备上的本地资料不会被远程删除。")
                             .arg(device.value(QStringLiteral("displayName")).toString()),
                         QMessageBox::Yes | QMessageBox::No, &dialog);
    // Device names come from other devices: never rich text.
    question.setTextFormat(Qt::PlainText);
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes) {
        return;
    }
    // Both outcomes lead back to updateButtons(), directly on failure and through the reload on
    // success, which sets the button from the selection again.
    logoutButton->setEnabled(false);
    const QString path = QStringLiteral("auth/devices/") + bareDeviceId(device);
    service.request("DELETE", path, {}, &dialog, [this](const AccountReply& reply) {
        if (reply.succeeded()) {
            load();
            return;
        }
        updateButtons();
        showAccountWarning(&dialog, reply.message);
    });
}

} // namespace

// Asks what becomes of the local data, tells the server, then emits logoutPrepared with the
// choice. The clearing itself is not done here; the signal only carries the wish.
void AccountPanels::logout(bool allDevices)
{
    if (!signedIn()) {
        return;
    }
    const QString text = (allDevices ? QStringLiteral("全部设备都需要重新登录。") : QString())
        + QStringLiteral("保留本机数据后，退出仍可查看和编辑。清除本机数据会删除这台设备上的账号数据，包括尚未同步的内容；"
                         "云端及其他设备的数据保留。");
    QMessageBox box(QMessageBox::Question, allDevices ? QStringLiteral("退出全部设备") : QStringLiteral("退出登录"),
                    text, QMessageBox::Cancel, window, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    QPushButton* clear = box.addButton(QStringLiteral("清除本机数据并退出"), QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("保留本机数据并退出"), QMessageBox::AcceptRole);
    // Return lands on Cancel, so neither way of signing out happens by a stray key press.
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // Testing for the two sign-out buttons covers Cancel, Escape and the window's close button
    // alike.
    if (box.clickedButton() != clear && box.clickedButton() != keep) {
        return;
    }
    const bool clearLocal = box.clickedButton() == clear;
    service->logout(allDevices, this, [this, clearLocal](const AccountReply& reply) {
        // A 401 means the server no longer accepts this session, so there is nothing uncertain to
        // report. Any other failure brings a notice, but the local sign-out goes ahead in every
        // case.
        if (!reply.succeeded() && reply.status != 401) {
            QMessageBox notice(QMessageBox::Information, QStringLiteral("提示"),
                               QStringLiteral("将退出本机，服务器暂时无法确认其他会话状态。"), QMessageBox::Ok, window);
            notice.setTextFormat(Qt::PlainText);
            notice.exec();
        }
        emit logoutPrepared(clearLocal);
    });
}

void AccountPanels::devices()
{
    DevicesDialog dialog(*service, window);
    dialog.exec();
    // The flags are read only after exec() has returned, so the sign-out question opens over the
    // main window and not over the device dialog.
    if (dialog.thisDevice) {
        logout(false);
    } else if (dialog.allDevices) {
        logout(true);
    }
}
