#pragma once

#include "chartview/AccessiblePart.h"
#include "chartview/AccessibleRowsWidget.h"

#include <QLabel>
#include <QUrl>

// A sentence of rich text with links in it, whose links the keyboard reaches as the mouse does:
// Tab and Shift+Tab walk them inside the label before leaving it, Return or Space opens the one
// with the keyboard (linkActivated, and the browser when external links open). A screen reader
// hears each link by its text as the keyboard reaches it.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    struct Link {
        QString text;
        QString address;
    };
    // The links of the text, in reading order.
    QList<Link> links() const;
    // The link with the keyboard, -1 while the label has none (or no keyboard).
    int focusedLink() const;
    // Opens the link at that index as a click on it does.
    void activateLink(int index);
    // A link's text that a wrapped line never breaks inside (Chinese breaks between any two
    // characters): word joiners between its characters, which links() and a reader never see.
    static QString unbroken(const QString& text);
    // The text as read: without the joiners unbroken() put in.
    static QString readable(QString text);

protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reportFocusedLink();
};

// The label as a screen reader sees it: its sentence, with one link child per link; the link
// with the keyboard is the focused one.
class AccessibleLinkLabel : public AccessibleRowsWidget {
public:
    explicit AccessibleLinkLabel(LinkLabel* label);

    QString text(QAccessible::Text kind) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    static void installFactory();

private:
    LinkLabel* label() const;
};

// One link of a LinkLabel; invalid once the text has no link at its index.
class AccessibleLabelLink : public AccessiblePart {
public:
    AccessibleLabelLink(LinkLabel* label, int index);

    bool isValid() const override;
    QString text(QAccessible::Text kind) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    int index() const { return index_; }

private:
    LinkLabel* label() const;

    int index_;
};
