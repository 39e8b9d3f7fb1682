#pragma once

#include <QTranslator>

namespace shell {

// Qt's own Simplified Chinese texts (see loadQtTranslation), with the few
// texts Qt's translation leaves in English: the kinds a file dialog shows in
// its "Type" column ("Folder", "Drive", "%1 File", ...), which Qt 6 reads
// from a context its translation does not carry.
class QtTranslation : public QTranslator {
    Q_OBJECT

public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
};

} // namespace shell
