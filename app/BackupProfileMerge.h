#pragma once

#include "account/ProfileMerge.h"

namespace app {

// The guest merge carried out with portable backups: the source workspace is
// exported without its tarot items and imported into the account's
// workspace in strict merge mode, so that an item both sides hold in
// different versions stops the merge instead of losing the guest's version,
// and the import's safety copy stays registered until the switch commits.
// A record no backup can carry is left out, named, and stays with the guest.
class BackupProfileMerge : public ProfileMerge {
public:
    QString fingerprint(Store& source) override;
    void importInto(Store& source, Store& target) override;
    QStringList leftOut() const override { return left; }
    void finishGuestMerge(Store& guest, const QString& mergeId, const QString& fingerprint) override;

private:
    QStringList left;
};

} // namespace app
