#include "chartview/FolderChoiceDialog.h"

#include "chartview/PickerCombos.h"
#include "chartview/WindowSizing.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FolderChoiceDialog::FolderChoiceDialog(QWidget* parent)
    : QDialog(parent)
    , choice(new DialogPicker(this))
    , note(new QLabel(this))
    , create(nullptr)
    , box(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("选择分类"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    choice->setAccessibleName(QStringLiteral("分类"));
    form->addRow(QStringLiteral("分类"), choice);
    layout->addLayout(form);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch();
    create = box->addButton(QStringLiteral("新建分类"), QDialogButtonBox::ActionRole);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    choice->setFocus(Qt::OtherFocusReason);
    resizeWindowToScreen(this, QSize(380, 190));
    // A picker and a row of buttons have nothing to gain from resizing (the note is one short
    // line): fixed, the window manager draws no resize handle, a light strip along its bottom
    // edge in the dark look.
    setFixedSize(size().expandedTo(minimumSizeHint()));
}
