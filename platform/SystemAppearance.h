#pragma once

#include <QObject>

#include <optional>

namespace platform {

// Whether the desktop prefers a dark look. Qt 6.4 has no colour-scheme query,
// so the answer comes from the platform palette: dark when its Window colour
// has a lightness below 128. Once the program sets its own application
// palette that palette no longer tells the desktop's wish, so the last answer
// read before is kept until the platform announces a theme change.
class SystemAppearance : public QObject {
    Q_OBJECT

public:
    static SystemAppearance& instance();

    bool prefersDark() const;

    // Tests (and nothing else) pin the answer; nullopt returns to the platform.
    void setOverride(std::optional<bool> dark);

signals:
    void changed(bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SystemAppearance();
    void refresh();

    bool platformDark = false;
    std::optional<bool> pinned;
};

} // namespace platform
