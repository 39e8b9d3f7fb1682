#pragma once

#include <QJsonObject>
#include <QJsonValue>

namespace engine {

// Validates an eight-characters record of any stored form ("_recordFormat" absent, "note1",
// "bazi1", "bazi2", "bazi3") and returns its full form without "_recordFormat".
// Throws std::runtime_error "备份中的八字资料无效".
QJsonObject expandBaziRecord(QJsonObject record);

// The form to store: a chart becomes a "bazi3" record without the annotations that expansion
// gives back, when that expands to the same full record and is shorter; otherwise the record
// comes back as it was handed in. Throws std::runtime_error "备份中的八字资料无效".
QJsonObject compactBaziRecord(const QJsonObject& record);

// Throws what compactBaziRecord throws for the record, without making its compact form: a record
// that passes can be stored.
void checkBaziRecordStorable(const QJsonObject& record);

// Turns the sexagenary numbers 1..60 that compact forms may store back into names.
void restoreSexagenaryNames(QJsonObject& snapshot);
QJsonValue restoreSexagenaryValue(const QJsonValue& value);

} // namespace engine
