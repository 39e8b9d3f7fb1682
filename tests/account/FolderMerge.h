/*
 * Compares and merges two stores by their sorted folder names, and clears the guest only while its
 * fingerprint still equals the one the caller expects.
 */
#pragma once

// A stand-in for the backup layer's merge services in the account tests:
// the mergeable content is the folders, matched by name, so importing the
// same content twice adds nothing.

#include "account/ProfileMerge.h"
#include "store/Store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <stdexcept>

inline QStringList folderNames(Store& store)
{
    QStringList names;
    for (const QJsonValue& folder : store.folders())
        names.append(folder.toObject().value("name").toString());
    // Sorting makes the fingerprint independent of the order in which the store lists its folders.
    names.sort();
    return names;
}

class FolderMerge : public ProfileMerge {
public:
    QString fingerprint(Store& source) override
    {
        return QString::fromLatin1(
            QCryptographicHash::hash(folderNames(source).join('\n').toUtf8(), QCryptographicHash::Sha256).toHex());
    }
    void importInto(Store& source, Store& target) override
    {
        const QStringList present = folderNames(target);
        for (const QString& name : folderNames(source)) {
            if (!present.contains(name))
                target.addFolder(name);
        }
    }
    void finishGuestMerge(Store& guest, const QString& mergeId, const QString& expected) override
    {
        const QString marker = "account.guestMerge." + mergeId;
        // This check has to come before the fingerprint: a finished merge has emptied the guest,
        // so a repeated call would find a different fingerprint and throw.
        if (guest.execute("SELECT 1 FROM metadata WHERE key=?", {marker}).next())
            return;
        if (fingerprint(guest) != expected)
            throw std::runtime_error("本机资料已变化，请重新确认合并。");
        // One transaction for both statements, so an interruption cannot leave the folders deleted
        // without the marker.
        guest.transact(
            [&] {
                guest.execute("DELETE FROM folders");
                guest.execute("INSERT INTO metadata(key,value) VALUES(?,?)", {marker, "{}"});
            },
            false);
    }
};
