#pragma once

#include <QMenu>

class QStyleOptionMenuItem;

// A menu whose entries may show another text than the one screen readers
// read: an action's "premiumVisualText" property (a string) is painted in
// place of its text, the action's own text stays its accessible name.
class FeatureMenu : public QMenu {
    Q_OBJECT

public:
    explicit FeatureMenu(QWidget* parent = nullptr);
    FeatureMenu(const QString& title, QWidget* parent = nullptr);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};
