#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QProgressBar>

namespace app {

// The download's progress bar; its type gives it the accessible value
// interface below.
class DownloadProgress : public QProgressBar {
    Q_OBJECT

public:
    explicit DownloadProgress(QWidget* parent = nullptr);
};

// A read-only progress bar whose value a screen reader reads as "42%".
class AccessibleDownloadProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleDownloadProgress(QWidget* widget);

    QString text(QAccessible::Text type) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    QProgressBar* bar() const;
};

} // namespace app
