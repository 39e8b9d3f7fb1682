/*
 * Gives a rich text label links that the keyboard can walk and open, and shows each to a screen
 * reader as a child of the label. The label keeps no list of links: links() parses the current
 * text on each call, and an index into that result is what focus, activation and the accessible
 * children share. Which link has the keyboard is read back from the label's text selection. The
 * accessible classes hold no link data either and ask the label each time.
 */
#include "chartview/LinkLabel.h"

#include "chartview/FocusEntryReport.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

#include <mutex>

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent)
{
    AccessibleLinkLabel::installFactory();
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

namespace {
constexpr char16_t wordJoiner = u'\u2060';
}

QString LinkLabel::unbroken(const QString& text)
{
    QString joined;
    for (const QChar character : text) {
        // No joiner goes before a low surrogate, since that would split a character stored as two
        // units. "abc" becomes five units, and an empty text stays empty.
        if (!joined.isEmpty() && !character.isLowSurrogate()) {
            joined += QChar(wordJoiner);
        }
        joined += character;
    }
    return joined;
}

QString LinkLabel::readable(QString text)
{
    return text.remove(QChar(wordJoiner));
}

QList<LinkLabel::Link> LinkLabel::links() const
{
    QTextDocument document;
    document.setHtml(text());
    QList<Link> found;
    QString lastAddress;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty()) {
                // Plain text between links ends the current one, so two links to the same address
                // with words between them stay two entries instead of being merged below.
                lastAddress.clear();
                continue;
            }
            // A link of several fragments (a change of style inside it) is one link.
            if (format.anchorHref() == lastAddress && !found.isEmpty()) {
                found.last().text += readable(fragment.fragment().text());
                continue;
            }
            lastAddress = format.anchorHref();
            found.append({readable(fragment.fragment().text()), lastAddress});
        }
    }
    return found;
}

int LinkLabel::focusedLink() const
{
    if (!hasFocus() || !hasSelectedText()) {
        return -1;
    }
    // The keyboard's link is the label's selection.
    const QString selected = readable(selectedText());
    const QList<Link> all = links();
    for (int i = 0; i < all.size(); ++i) {
        // The selection carries only text, so links are told apart by their text and the first
        // match wins. Both sides have had their joiners removed, otherwise they would not compare
        // equal.
        if (all.at(i).text == selected) {
            return i;
        }
    }
    return -1;
}

void LinkLabel::activateLink(int index)
{
    // A copy taken before the signal: a slot that changes the label's text does not alter which
    // address is opened below.
    const QList<Link> all = links();
    if (index < 0 || index >= all.size()) {
        return;
    }
    emit linkActivated(all.at(index).address);
    if (openExternalLinks()) {
        QDesktopServices::openUrl(QUrl(all.at(index).address));
    }
}

bool LinkLabel::focusNextPrevChild(bool next)
{
    const int before = focusedLink();
    const bool moved = QLabel::focusNextPrevChild(next);
    // Reported only when the keyboard is still in this label and on another link; when the walk
    // has left the label there is no link to announce.
    if (hasFocus() && focusedLink() >= 0 && focusedLink() != before) {
        reportFocusedLink();
    }
    return moved;
}

void LinkLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    const int count = static_cast<int>(links().size());
    if (focusedLink() < 0 && count > 0) {
        // Tab lands on the first link, Shift+Tab on the last: the label's own walk goes forward
        // only from where nothing is chosen.
        const bool back = event->reason() == Qt::BacktabFocusReason;
        // With three links, Shift+Tab takes three forward steps and ends on the third. The base
        // walk is called directly, so the links passed on the way are not reported by the
        // override.
        for (int step = 0; step < (back ? count : 1); ++step) {
            QLabel::focusNextPrevChild(true);
        }
    }
    // Heard as the link the keyboard lands on, once the focus change is over.
    reportFocusChildOnEntry(this);
}

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const int link = focusedLink();
    if (link >= 0 && event->modifiers() == Qt::NoModifier
            && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // A held key opens the link once. Its repeats are still accepted, so they do not travel on
        // to the parent widget.
        if (!event->isAutoRepeat()) {
            activateLink(link);
        }
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::reportFocusedLink()
{
    reportFocusChild(this);
}

AccessibleLinkLabel::AccessibleLinkLabel(LinkLabel* label)
    : AccessibleRowsWidget(label, QAccessible::StaticText)
{
}

void AccessibleLinkLabel::installFactory()
{
    installClassFactory<LinkLabel, AccessibleLinkLabel>();
}

LinkLabel* AccessibleLinkLabel::label() const
{
    return static_cast<LinkLabel*>(widget());
}

QString AccessibleLinkLabel::text(QAccessible::Text kind) const
{
    // An accessible name set on the label wins; otherwise the sentence is read without markup or
    // joiners.
    if (kind == QAccessible::Name && label()->accessibleName().isEmpty()) {
        QTextDocument document;
        document.setHtml(label()->text());
        return LinkLabel::readable(document.toPlainText());
    }
    return QAccessibleWidget::text(kind);
}

QAccessibleInterface* AccessibleLinkLabel::focusChild() const
{
    // With no focused link the index is -1, for which child() gives null.
    return child(label()->focusedLink());
}

QAccessibleInterface* AccessibleLinkLabel::child(int index) const
{
    LinkLabel* owner = label();
    if (index < 0 || index >= childCount()) {
        return nullptr;
    }
    return rows.find([index](QAccessibleInterface* link) { return static_cast<AccessibleLabelLink*>(link)->index() == index; },
            [owner, index] { return new AccessibleLabelLink(owner, index); });
}

int AccessibleLinkLabel::childCount() const
{
    return static_cast<int>(label()->links().size());
}

int AccessibleLinkLabel::indexOfChild(const QAccessibleInterface* child) const
{
    // holds() comes first: only a pointer known to be one of this label's link objects may be
    // dereferenced and cast.
    if (!rows.holds(child) || !child->isValid()) {
        return -1;
    }
    return static_cast<const AccessibleLabelLink*>(child)->index();
}

AccessibleLabelLink::AccessibleLabelLink(LinkLabel* label, int index)
    : AccessiblePart(label)
    , index_(index)
{
}

LinkLabel* AccessibleLabelLink::label() const
{
    return static_cast<LinkLabel*>(owner());
}

bool AccessibleLabelLink::isValid() const
{
    // The owner is tested before label() is used, as it may be gone. The index is a position, not
    // an identity: after a change of text the same object describes whatever link now stands
    // there.
    return owner() != nullptr && index_ < label()->links().size();
}

QString AccessibleLabelLink::text(QAccessible::Text kind) const
{
    if (!isValid()) {
        return {};
    }
    switch (kind) {
    case QAccessible::Name:
        return label()->links().at(index_).text;
    case QAccessible::Value:
        return label()->links().at(index_).address;
    default:
        return {};
    }
}

QRect AccessibleLabelLink::rect() const
{
    if (!isValid()) {
        return {};
    }
    // Each link reports the whole label's area in screen coordinates, not the place of its own
    // words.
    return label()->contentsRect().translated(label()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::Role AccessibleLabelLink::role() const
{
    return QAccessible::Link;
}

QAccessible::State AccessibleLabelLink::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.linked = true;
    state.focused = label()->focusedLink() == index_;
    state.invisible = !label()->isVisible();
    return state;
}

QStringList AccessibleLabelLink::actionNames() const
{
    return {pressAction()};
}

void AccessibleLabelLink::doAction(const QString& actionName)
{
    if (actionName == pressAction() && isValid()) {
        // Takes the same path as the keyboard, so listeners of linkActivated hear it too.
        label()->activateLink(index_);
    }
}

QStringList AccessibleLabelLink::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction()) {
        return {QStringLiteral("Enter"), QStringLiteral("Space")};
    }
    return {};
}
