#pragma once

#include <QString>
#include <QStringList>

class Store;

// The backup services a guest merge needs, kept behind one narrow interface
// because portable backups live a layer above the account: the fingerprint of
// a workspace's mergeable content, the import of one workspace's content into
// another, and the one-time clearing of what was merged out of the guest.
class ProfileMerge {
public:
    virtual ~ProfileMerge() = default;

    // SHA-256 over the folders, cases, notes and eight-characters items.
    virtual QString fingerprint(Store& source) = 0;
    // Exports the source (without its tarot entries) and imports it into the
    // target in merge mode, without the backup's application settings, its
    // safety copy left registered as unfinished. Importing the same content
    // again adds nothing.
    virtual void importInto(Store& source, Store& target) = 0;
    // What the last importInto left out (a record no backup can carry), one line each in the
    // user's words; it stays in the source.
    virtual QStringList leftOut() const { return {}; }
    // Removes the merged content from the guest workspace once per merge id;
    // throws "本机资料已变化，请重新确认合并。" when it changed since the
    // fingerprint was taken.
    virtual void finishGuestMerge(Store& guest, const QString& mergeId, const QString& fingerprint) = 0;
};
