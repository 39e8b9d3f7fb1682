#pragma once

#include <QAccessible>
#include <QPointer>

class QWidget;

// A part of a widget as a screen reader sees it (a row of an item view, a
// tab of a tab bar). It has no object of its own: it belongs to its owner
// widget, sits in the owner's window, has no children, and offers the
// action interface of the subclass. Subclasses give its validity, place,
// name, role, state and actions.
class AccessiblePart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit AccessiblePart(QWidget* owner);

    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    void* interface_cast(QAccessible::InterfaceType type) override;

protected:
    // Null once the owner is gone.
    QWidget* owner() const { return owner_; }

private:
    QPointer<QWidget> owner_;
};
