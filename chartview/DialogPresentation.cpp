/*
 * Watches the events of the whole application to give dialog buttons their look, their keys and
 * their spoken text. When a message box is shown, its question is copied onto every button as the
 * accessible description, and the first key or mouse press in the box, or its hiding, puts the
 * former texts back. Show and focus events decide which button carries the "primaryAction"
 * property that marks it as the filled one. Key presses are taken over only where they answer a
 * box or press the focused button; other events go on to their widget. State is kept in dynamic
 * properties on the boxes and buttons, not in the filter.
 */
#include "chartview/DialogPresentation.h"

#include "chartview/ThemePalettes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>

namespace {

// Enter on the number pad arrives with KeypadModifier set; without the mask it would not count as
// a plain key.
Qt::KeyboardModifiers plainModifiers(const QKeyEvent* event)
{
    return event->modifiers() & ~Qt::KeypadModifier;
}

QMessageBox* messageBoxOf(QObject* object)
{
    // An application-wide filter also receives events for objects that are not widgets, so this
    // check has to come before the cast. The box itself and the widgets inside it both lead to the
    // box.
    if (!object->isWidgetType()) {
        return nullptr;
    }
    return qobject_cast<QMessageBox*>(static_cast<QWidget*>(object)->window());
}

QString plainPart(const QString& text, Qt::TextFormat format)
{
    // AutoText is judged as Qt's heuristic judges it: "<b>Delete</b> it?" becomes "Delete it?",
    // while text without markup comes back unchanged.
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

void restorePromptButtons(QMessageBox* box)
{
    for (QAbstractButton* button : box->buttons()) {
        button->setAccessibleDescription(button->property("previousPromptDescription").toString());
        button->setWhatsThis(button->property("previousPromptHelp").toString());
    }
    // Allows the next Show to build the prompt afresh from the text the box then has.
    box->setProperty("initialPromptDescription", false);
}

void presentMessageBox(QMessageBox* box)
{
    if (QAbstractButton* no = box->button(QMessageBox::No)) {
        no->setText(QStringLiteral("否(&N)"));
    }
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
        yes->setText(QStringLiteral("是(&Y)"));
    }
    box->setAccessibleName(box->windowTitle());
    // A second Show without a Hide between must stop here, or the prompt would be saved as the
    // button's former text and restorePromptButtons would put the prompt back instead of removing
    // it.
    if (box->property("initialPromptDescription").toBool()) {
        return;
    }
    const QString description = messageBoxPrompt(box);
    for (QAbstractButton* button : box->buttons()) {
        button->setProperty("previousPromptDescription", button->accessibleDescription());
        button->setProperty("previousPromptHelp", button->whatsThis());
        button->setAccessibleDescription(description);
        button->setWhatsThis(description);
    }
    box->setProperty("initialPromptDescription", true);
}

void setPrimaryLook(QPushButton* button, bool primary)
{
    // A property never set also reads as false, so validity is checked too; otherwise a first call
    // with primary false would leave the button unmarked. An unchanged value skips the repolish.
    if (button->property("primaryAction").isValid() && button->property("primaryAction").toBool() == primary) {
        return;
    }
    button->setProperty("primaryAction", primary);
    // Style sheet rules that select on a property are matched again only when the widget is
    // polished anew.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// A message box's filled button is the one Return presses: the button with the keyboard, else
// its default button. Marked by its role, 是 stayed filled while the keyboard was on 否.
void markMessageBoxButtons(QMessageBox* box)
{
    QPushButton* pressed = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // The focus may be nowhere, in another window or on something other than a push button. If
    // there is no default button either, pressed stays null and no button is filled.
    if (pressed == nullptr || !box->buttons().contains(pressed)) {
        pressed = box->defaultButton();
    }
    for (QAbstractButton* button : box->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            setPrimaryLook(push, push == pressed);
        }
    }
}

void markPrimaryButton(QPushButton* button)
{
    if (QMessageBox* box = messageBoxOf(button)) {
        markMessageBoxButtons(box);
        return;
    }
    const auto* box = qobject_cast<QDialogButtonBox*>(button->parentWidget());
    // A button that already has the property keeps it, so a choice made before its first Show wins
    // over its role.
    if (box == nullptr || button->property("primaryAction").isValid()) {
        return;
    }
    // In a plain dialog the role decides once: OK has AcceptRole and is filled, Cancel has
    // RejectRole and is not.
    const QDialogButtonBox::ButtonRole role = box->buttonRole(button);
    button->setProperty("primaryAction", role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole
                                             || role == QDialogButtonBox::ApplyRole);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Y and N answer a message box that has the matching button.
bool answerMessageBox(QMessageBox* box, const QKeyEvent* key)
{
    const QMessageBox::StandardButton which = key->key() == Qt::Key_Y ? QMessageBox::Yes
        : key->key() == Qt::Key_N                                     ? QMessageBox::No
                                                                      : QMessageBox::NoButton;
    QAbstractButton* button = which == QMessageBox::NoButton ? nullptr : box->button(which);
    if (button == nullptr) {
        return false;
    }
    // A key held down is swallowed without a click, so a repeat left over from earlier typing
    // cannot answer the box.
    if (!key->isAutoRepeat()) {
        button->click();
    }
    return true;
}

} // namespace

QString messageBoxPrompt(const QMessageBox* box)
{
    QStringList parts;
    for (const QString& text : {box->text(), box->informativeText()}) {
        // Word joiners only keep a name on one line; the reader has no use for them.
        const QString plain = plainPart(text, box->textFormat()).remove(QChar(0x2060));
        // An empty part is left out so that the joined text has no stray separator.
        if (!plain.isEmpty()) {
            parts.append(plain);
        }
    }
    // The reader says the button's name before its description: a mark leading the text was
    // read out on its own.
    return parts.join(QStringLiteral("，"));
}

DialogPresentation::DialogPresentation(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("dialogPresentation"));
}

bool DialogPresentation::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Handled on palette changes as well as on the first polish, so the margins follow a switch to
    // or from the paper look.
    if (type == QEvent::Polish || type == QEvent::PaletteChange) {
        if (auto* box = qobject_cast<QDialogButtonBox*>(watched)) {
            box->setAttribute(Qt::WA_StyledBackground);
            const int h = isPaperPalette(box->palette()) ? 12 : 0;
            const int v = isPaperPalette(box->palette()) ? 8 : 0;
            box->setContentsMargins(h, v, h, v);
        }
        return false;
    }
    // Runs before the key handling below, since a key that answers the box may close it. Hide
    // counts only for the box itself; a child being hidden leaves the prompt in place.
    if (type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Hide) {
        QMessageBox* box = messageBoxOf(watched);
        if (box != nullptr && box->property("initialPromptDescription").toBool()
            && (type != QEvent::Hide || watched == box)) {
            restorePromptButtons(box);
        }
    }
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (qobject_cast<QMenu*>(watched) != nullptr && key->modifiers() == Qt::NoModifier
            && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            return false;
        }
        if (plainModifiers(key) == Qt::NoModifier) {
            if (QMessageBox* box = messageBoxOf(watched); box != nullptr && answerMessageBox(box, key)) {
                return true;
            }
            auto* button = qobject_cast<QAbstractButton*>(watched);
            // Return presses whichever enabled button has the keyboard, not the dialog's default
            // button. Repeats are swallowed, so holding the key clicks once.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && button != nullptr
                && button->hasFocus() && button->isEnabled()) {
                if (!key->isAutoRepeat()) {
                    button->click();
                }
                return true;
            }
        }
        return false;
    }
    if (type == QEvent::FocusIn) {
        // By the time FocusIn arrives, QApplication::focusWidget() already names the new button,
        // which markMessageBoxButtons relies on.
        if (QMessageBox* box = messageBoxOf(watched); box != nullptr && qobject_cast<QPushButton*>(watched) != nullptr) {
            markMessageBoxButtons(box);
        }
        return false;
    }
    if (type == QEvent::Show) {
        if (auto* button = qobject_cast<QPushButton*>(watched)) {
            markPrimaryButton(button);
        } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            presentMessageBox(box);
        }
    }
    return false;
}
