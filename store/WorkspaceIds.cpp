/*
 * Makes identifiers and timestamps; newId asks the seeded generator first and falls back to
 * QUuid::createUuid when no seed is set.
 */
#include "store/WorkspaceIds.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>

#include <mutex>
#include <random>

namespace {

// Guards seeded, and is held for a whole UUID so that its two draws are consecutive.
std::mutex seededLock;
std::optional<std::mt19937_64> seeded;

// Sixteen bytes of the seeded generator as a version 4 UUID; null when no seed is set.
QUuid seededUuid()
{
    const std::lock_guard<std::mutex> hold(seededLock);
    if (!seeded) {
        return {};
    }
    QByteArray bytes(16, '\0');
    for (int half = 0; half < 2; ++half) {
        const quint64 bits = (*seeded)();
        for (int i = 0; i < 8; ++i) {
            bytes[half * 8 + i] = char((bits >> (8 * i)) & 0xff);
        }
    }
    // Sets version 4 and the UUID variant bits: 0xff would become 0x4f here and 0xbf in byte 8.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

} // namespace

QString newId()
{
    // A seeded UUID has its version bits set and so is never null, which leaves null to mean that
    // no seed is set.
    const QUuid fromSeed = seededUuid();
    return (fromSeed.isNull() ? QUuid::createUuid() : fromSeed).toString(QUuid::WithoutBraces);
}

void seedNewIds(std::optional<quint64> seed)
{
    const std::lock_guard<std::mutex> hold(seededLock);
    if (seed) {
        seeded.emplace(*seed);
    } else {
        seeded.reset();
    }
}

QString utcNowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
