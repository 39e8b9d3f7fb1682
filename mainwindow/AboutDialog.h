#pragma once

#include <QAccessibleWidget>
#include <QPushButton>
#include <QUrl>

// The service's pages that the Help menu and the about dialog open.
QUrl serviceWebPage();
QUrl serviceTermsPage();
QUrl servicePrivacyPage();

// The build's version label, major.minor.patch-build.
QString versionLabel();

// The modal about dialog "aboutDialog": icon, product, version, notices, the
// terms and privacy links and a Close button.
void showAboutDialog(QWidget* parent);

// A link drawn as underlined text; Return and Enter click it.
class AboutLink : public QPushButton {
    Q_OBJECT

public:
    AboutLink(const QString& text, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Screen readers see an AboutLink as a link with the actions press (bound to
// "Enter" and "Space") and set focus.
class AccessibleAboutLink : public QAccessibleWidget {
public:
    explicit AccessibleAboutLink(QWidget* widget);

    QString text(QAccessible::Text type) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};
