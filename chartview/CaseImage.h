#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// One line row of the case picture, top line first.
struct CaseImageRow {
    QString spirit;
    QString lineText;
    QString hiddenText;
    QString mark;
    QString changedText;
    bool yang = false;
    bool moving = false;
    bool changedYang = false;
};

// What the case picture shows, gathered from a plate as it is shown.
struct CaseImageContent {
    QString timeText;
    QString question;
    QString judgment;
    QString pillarsText;  // may hold rich-text markup
    QString calendarText; // may hold rich-text markup
    QString primaryName;
    QString changedName;  // empty without a changed hexagram
    QList<CaseImageRow> rows;
    QStringList additionalLines;
    int changedLineIntensity = 100;
};

// The portrait picture of a case for sharing: 1080 pixels wide (narrower when
// its height would pass 8192 pixels), light or dark. Null when it cannot be
// made: not six rows, no application icon, no memory.
QImage renderCaseImage(const CaseImageContent& content, bool dark);

// The application font at size × 2.88 pixels (rounded half away from zero) and the weight.
QFont caseImageFont(int size, int weight);

// Card text: line breaks made uniform and the text trimmed; more than 12
// lines become one paragraph of trimmed, non-empty lines joined by spaces.
QString compactCardText(const QString& text);
