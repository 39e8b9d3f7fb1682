#include "engine/SnapshotTextCodec.h"

#include "engine/QtJsonText.h"
#include "engine/SnapshotCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <stdexcept>

namespace engine {
namespace {

QJsonObject objectOf(std::string_view text)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw std::runtime_error("保存的卦盘格式无效");
    return document.object();
}

} // namespace

QByteArray compactSnapshotText(std::string_view snapshot)
{
    return compactQtJson(compactSnapshot(objectOf(snapshot)));
}

QByteArray compactExpandedSnapshotText(std::string_view snapshot, std::string_view storedForm)
{
    return compactQtJson(compactExpandedSnapshot(objectOf(snapshot), objectOf(storedForm)));
}

QByteArray expandSnapshotText(std::string_view stored)
{
    return compactQtJson(expandSnapshot(objectOf(stored)));
}

} // namespace engine
