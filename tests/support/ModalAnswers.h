#pragma once

// Answers whatever opens modally while alive, as a user going through with a
// step would, and keeps every message box it saw ("title|text"):
//   - a file dialog gets path;
//   - the backup chooser is answered by the named button (its primary one unless told);
//   - the case-document dialog exports once, and is closed after a refusal;
//   - a message box is answered by its "删除" button, else Yes, else OK, else its default;
//   - with rejectOthers, any other dialog is cancelled and kept as "dialog|title" (a rename's
//     text field, say, that should not have opened).
//
//   ModalAnswers answers(folder.filePath("out.syq"));
//   findNamed<QAction>(&window, "exportBackup")->trigger();
//   QCOMPARE(answers.titles(), QStringList({"备份完成"}));

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace shiyuan::test {

class ModalAnswers : public QObject {
public:
    explicit ModalAnswers(QString path, QString chooserButton = QStringLiteral("backupPrimary"));

    bool rejectOthers = false;

    // The message boxes seen, as "title|text" (and the dialogs cancelled, as "dialog|title").
    QStringList boxes;
    // The detailed texts of those that have one (the whole list behind a long message).
    QStringList details;
    // Their titles alone.
    QStringList titles() const;

private:
    void answer();
    void answerCaseDocuments(QWidget* dialog);

    QString path;
    QString chooserButton;
    QTimer timer;
};

} // namespace shiyuan::test
