/*
 * Decides whether a stored chart can be shown. shownSnapshot expands the stored form and hands the
 * result to isCompleteSnapshot, which tests one group of fields after another and stops at the
 * first failure. Missing or mistyped JSON members read as empty defaults instead of raising
 * errors, so few tests need a separate presence check.
 */
#include "store/SnapshotCheck.h"

#include "engine/SnapshotCodec.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <exception>

namespace {

bool isBranch(const QJsonValue& value)
{
    static const QStringList branches = QStringLiteral("zi,chou,yin,mao,chen,si,wu,wei,shen,you,xu,hai").split(QLatin1Char(','));
    // A value that is no string reads as empty text, which is not in the list.
    return branches.contains(value.toString());
}

bool isElement(const QJsonValue& value)
{
    static const QStringList elements = {QStringLiteral("wood"), QStringLiteral("fire"), QStringLiteral("earth"),
        QStringLiteral("metal"), QStringLiteral("water")};
    return elements.contains(value.toString());
}

bool isHexagramCode(const QJsonValue& value)
{
    static const QRegularExpression code(QStringLiteral("^[01]{6}$"));
    return code.match(value.toString()).hasMatch();
}

} // namespace

bool isCompleteSnapshot(const QJsonObject& snapshot)
{
    // A missing or non-numeric version reads as 0 and fails the lower bound.
    const int version = snapshot.value(QStringLiteral("resultSchemaVersion")).toInt();
    if (version < 1 || version > 5) {
        return false;
    }
    const QJsonArray lines = snapshot.value(QStringLiteral("linesBottomUp")).toArray();
    if (lines.size() != 6) {
        return false;
    }
    const QJsonObject primary = snapshot.value(QStringLiteral("primaryHexagram")).toObject();
    if (!isHexagramCode(primary.value(QStringLiteral("codeBottomUp")))
            || !isElement(primary.value(QStringLiteral("palaceElement")))) {
        return false;
    }
    const QJsonValue changed = snapshot.value(QStringLiteral("changedHexagram"));
    // Only an explicit null means there is no changed hexagram. An absent member is undefined, not
    // null, so it goes on to the code test and fails there.
    if (!changed.isNull() && !isHexagramCode(changed.toObject().value(QStringLiteral("codeBottomUp")))) {
        return false;
    }
    const QJsonObject calendar = snapshot.value(QStringLiteral("calendar")).toObject();
    if (!isBranch(calendar.value(QStringLiteral("monthBuildBranch")))
            || !calendar.value(QStringLiteral("dayPillar")).isObject()) {
        return false;
    }
    int shi = 0;
    int ying = 0;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QJsonObject line = lines.at(index).toObject();
        const QJsonValue position = line.value(QStringLiteral("position"));
        const QString yinYang = line.value(QStringLiteral("yinYang")).toString();
        // Array order is part of the check: index 0 must hold position 1 and index 5 position 6.
        // Comparing as doubles refuses 1.5 instead of cutting it to 1.
        if (!position.isDouble() || position.toDouble() != static_cast<double>(index + 1)
                || !isBranch(line.value(QStringLiteral("branch"))) || !isElement(line.value(QStringLiteral("element")))
                || (yinYang != QStringLiteral("yin") && yinYang != QStringLiteral("yang"))
                || !line.value(QStringLiteral("hiddenSpirits")).isArray()) {
            return false;
        }
        shi += line.value(QStringLiteral("isShi")).toBool() ? 1 : 0;
        ying += line.value(QStringLiteral("isYing")).toBool() ? 1 : 0;
    }
    // Exactly one line must carry each mark: two lines with isShi give shi == 2 and fail, as does
    // none.
    return shi == 1 && ying == 1;
}

std::optional<QJsonObject> shownSnapshot(const QJsonObject& stored)
{
    try {
        QJsonObject full = engine::expandSnapshot(stored);
        if (isCompleteSnapshot(full)) {
            return full;
        }
    } catch (const std::exception&) {
        // A stored form that no longer expands cannot be shown either.
    }
    return std::nullopt;
}
