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
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    if (box.clickedButton() != clear && box.clickedButton() != keep) {
        return;
    }
    const bool clearLocal = box.clickedButton() == clear;
    service->logout(allDevices, this, [this, clearLocal](const AccountReply& reply) {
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
    bool thisDevice = false;
    bool allDevices = false;
    bool focusPending = false;

    QDialog dialog(window);
    dialog.setWindowTitle(QStringLiteral("设备管理"));
    dialog.setObjectName(QStringLiteral("accountDevicesDialog"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setAccessibleName(QStringLiteral("设备"));
    list->setObjectName(QStringLiteral("accountDevices"));
    list->setFont(QApplication::font());
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 12px; }"));
    layout->addWidget(list);
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* logoutButton = box->addButton(QStringLiteral("退出此设备"), QDialogButtonBox::ActionRole);
    logoutButton->setObjectName(QStringLiteral("logoutSelectedDevice"));
    QPushButton* refresh = box->addButton(QStringLiteral("刷新"), QDialogButtonBox::ActionRole);
    QPushButton* rename = box->addButton(QStringLiteral("修改设备名称"), QDialogButtonBox::ActionRole);
    rename->setObjectName(QStringLiteral("renameSelectedDevice"));
    QPushButton* everywhere = box->addButton(QStringLiteral("退出全部设备"), QDialogButtonBox::ActionRole);
    box->addButton(QDialogButtonBox::Close);
    layout->addWidget(box);
    // Return in the list must not sign a device out by way of a default button.
    for (QAbstractButton* button : box->buttons()) {
        static_cast<QPushButton*>(button)->setAutoDefault(false);
    }
    QWidget::setTabOrder(list, logoutButton);
    QWidget::setTabOrder(logoutButton, rename);
    QWidget::setTabOrder(rename, refresh);
    QWidget::setTabOrder(refresh, everywhere);

    const quint64 generation = service->requestGeneration();
    connect(service, &AccountService::changed, &dialog, [&] {
        if (service->requestGeneration() != generation || !signedIn()) {
            dialog.reject();
        }
    });
    const auto selected = [list] {
        QListWidgetItem* item = list->currentItem();
        return item != nullptr ? item->data(Qt::UserRole).toJsonObject() : QJsonObject();
    };
    const auto updateButtons = [&] {
        const QJsonObject device = selected();
        rename->setEnabled(!device.isEmpty());
        logoutButton->setEnabled(!device.isEmpty());
        logoutButton->setText(device.value(QStringLiteral("current")).toBool() ? QStringLiteral("退出当前设备")
                                                                              : QStringLiteral("退出此设备"));
    };
    const auto load = [&] {
        const QString keep = selected().value(QStringLiteral("id")).toString();
        for (QWidget* control : {static_cast<QWidget*>(refresh), static_cast<QWidget*>(rename),
                                 static_cast<QWidget*>(logoutButton), static_cast<QWidget*>(list)}) {
            control->setEnabled(false);
        }
        service->request("GET", QStringLiteral("auth/devices"), {}, &dialog, [&, keep](const AccountReply& reply) {
            refresh->setEnabled(true);
            list->setEnabled(true);
            if (!reply.succeeded()) {
                updateButtons();
                showAccountWarning(&dialog, reply.message);
                if (std::exchange(focusPending, false)) {
                    rename->setFocus(Qt::OtherFocusReason);
                }
                return;
            }
            const QJsonValue devices = reply.body.value(QStringLiteral("devices"));
            if (!devices.isArray()) {
                updateButtons();
                return;
            }
            list->clear();
            int row = 0;
            for (const QJsonValue& value : devices.toArray()) {
                const QJsonObject device = value.toObject();
                if (!value.isObject() || !isListedDevice(device)) {
                    continue;
                }
                if (device.value(QStringLiteral("id")).toString() == keep) {
                    row = list->count();
                }
                const QStringList lines = deviceRowLines(device);
                auto* item = new QListWidgetItem(lines.join(QLatin1Char('\n')), list);
                item->setData(Qt::UserRole, device);
                item->setData(Qt::AccessibleTextRole, lines.join(QLatin1Char(' ')));
            }
            if (list->count() > 0) {
                list->setCurrentRow(row);
            }
            updateButtons();
            if (std::exchange(focusPending, false)) {
                rename->setFocus(Qt::OtherFocusReason);
            }
            if (keep.isEmpty()) {
                list->setFocus(Qt::OtherFocusReason);
            }
        });
    };
    const auto renameStep = [&] {
        const QJsonObject device = selected();
        if (device.isEmpty()) {
            return;
        }
        bool ok = false;
        const QString typed = QInputDialog::getText(&dialog, QStringLiteral("修改设备名称"), QStringLiteral("设备名称"),
                                                    QLineEdit::Normal, device.value(QStringLiteral("displayName")).toString(),
                                                    &ok);
        if (!ok) {
            return;
        }
        const QString name = acceptedDeviceName(typed);
        if (name.isEmpty()) {
            showAccountWarning(&dialog, QStringLiteral("设备名称应为一至六十四个字符"));
            return;
        }
        for (QWidget* control : {static_cast<QWidget*>(refresh), static_cast<QWidget*>(rename),
                                 static_cast<QWidget*>(logoutButton), static_cast<QWidget*>(list)}) {
            control->setEnabled(false);
        }
        const QString path = device.value(QStringLiteral("current")).toBool()
            ? QStringLiteral("auth/devices/current")
            : QStringLiteral("auth/devices/") + QUuid::fromString(device.value(QStringLiteral("id")).toString()).toString(QUuid::WithoutBraces);
        service->request("PATCH", path, {{QStringLiteral("deviceName"), name}}, &dialog, [&](const AccountReply& reply) {
            if (reply.succeeded()) {
                focusPending = true;
                load();
                return;
            }
            list->setEnabled(true);
            refresh->setEnabled(true);
            updateButtons();
            showAccountWarning(&dialog, reply.message);
            rename->setFocus(Qt::OtherFocusReason);
        });
    };
    const auto logoutStep = [&] {
        const QJsonObject device = selected();
        if (device.isEmpty()) {
            return;
        }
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
        logoutButton->setEnabled(false);
        const QString id = QUuid::fromString(device.value(QStringLiteral("id")).toString()).toString(QUuid::WithoutBraces);
        service->request("DELETE", QStringLiteral("auth/devices/") + id, {}, &dialog, [&](const AccountReply& reply) {
            if (reply.succeeded()) {
                load();
                return;
            }
            updateButtons();
            showAccountWarning(&dialog, reply.message);
        });
    };
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(list, &QListWidget::currentItemChanged, &dialog, updateButtons);
    connect(refresh, &QPushButton::clicked, &dialog, load);
    connect(rename, &QPushButton::clicked, &dialog, renameStep);
    connect(everywhere, &QPushButton::clicked, &dialog, [&] {
        allDevices = true;
        dialog.accept();
    });
    connect(logoutButton, &QPushButton::clicked, &dialog, logoutStep);

    load();
    resizeWindowToScreen(&dialog, QSize(580, 480));
    dialog.exec();
    if (thisDevice) {
        logout(false);
    } else if (allDevices) {
        logout(true);
    }
}
