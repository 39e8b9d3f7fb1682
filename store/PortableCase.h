#pragma once

#include <QJsonObject>

// Conversions between a workspace record payload and a portable case record, and between the
// full and the compact ("zeduza4") line form of a portable case.
namespace backup {

// The portable case record of a workspace record payload: the payload's
// unmodelled extras, its modelled fields under their portable names, and the
// casting time, line states and versions copied out of its full snapshot, and both plate texts built
// from it. Throws the plate text's generic error for a snapshot it cannot render.
QJsonObject toPortableCase(const QJsonObject& payload);

// The case without the six derived keys (index and fingerprint values that other writers of the
// format may carry): what toPortableCase gives back of a payload made from it.
QJsonObject withoutDerivedKeys(QJsonObject record);

// The workspace payload of a full portable case; keys the payload does not model (other than
// "caseGroup" and what toPortableCase derives) go to "backupExtras".
QJsonObject fromPortableCase(const QJsonObject& record);

// The full form of a case line (compact or full). A full line only gains an empty "judgment";
// every other missing key stays missing for the validation to report. Throws "保存的卦盘格式无效"
// for an unknown record format and the snapshot codec's and plate text's errors.
QJsonObject expandPortableCase(QJsonObject record);

// The compact line form when it is shorter and expands back exactly, else the full form.
QJsonObject compactPortableCase(const QJsonObject& record);

// The same for a full record toPortableCase made from a payload whose snapshot is the expansion of
// storedSnapshot (the form a workspace stores), without expanding that form again or deriving the
// record's plate texts a second time.
QJsonObject compactPortableCase(const QJsonObject& record, const QJsonObject& storedSnapshot);

} // namespace backup
