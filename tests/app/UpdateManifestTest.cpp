/*
 * Checks which update manifests are accepted, what a release read from one contains, and with
 * which message the others are refused. The helpers build a body that is wrong in a chosen way
 * from the valid manifest: with and withInstaller change a field before signing, and withSignature
 * changes the envelope after it. refusal feeds the body to UpdateRelease::fromManifest and returns
 * the error text for the table-driven test. The later tests fill a release by hand to check labels
 * and the comparison with the running build. Host and key come from settings shared by the whole
 * process, so initTestCase points them at the test service first.
 */
#include "UpdateFixtures.h"
#include "support/ErrorText.h"
#include "support/TestRegistry.h"

#include "app/ServiceEndpoints.h"
#include "account/ServiceHost.h"
#include "app/UpdateManifest.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace updatetest;

namespace {

const QString signatureError = "无法验证更新签名，请稍后重试或从官方渠道重新下载安装。";
const QString manifestError = "更新信息无效，请稍后重试。";
const QString versionError = "更新版本信息无效。";
const QString notesError = "更新说明无效。";

app::TrustedKeys testKeys()
{
    // The id has to match the default keyId of envelope, otherwise even the valid manifest is
    // refused.
    return app::makeTrustedKeys({{"windows-release-v1", testPublicKey()}});
}

// Returns the message of the error that fromManifest raises, or an empty string when the manifest
// is accepted.
QString refusal(const QByteArray& body, bool internal = false)
{
    return shiyuan::test::errorOf([&] { app::UpdateRelease::fromManifest(body, internal, testKeys(), "windows"); });
}

// Changes one member of the installer before signing, so the signature is good and the field check
// has to refuse. An undefined value removes the member.
QJsonObject withInstaller(const char* member, const QJsonValue& value)
{
    QJsonObject payload = manifest();
    QJsonObject installer = payload.value("installer").toObject();
    if (value.isUndefined())
        installer.remove(member);
    else
        installer.insert(member, value);
    payload.insert("installer", installer);
    return payload;
}

// The same for a top-level member. The result can be signed as a payload, or passed to envelope as
// outer members that differ from the payload.
QJsonObject with(const char* member, const QJsonValue& value)
{
    QJsonObject payload = manifest();
    if (value.isUndefined())
        payload.remove(member);
    else
        payload.insert(member, value);
    return payload;
}

// Takes a valid envelope apart and lets the caller alter the signature object. The outer members
// keep their values, so a refusal comes from the signature part.
QByteArray withSignature(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject object = QJsonDocument::fromJson(signedManifest()).object();
    QJsonObject signature = object.value("signature").toObject();
    change(signature);
    object.insert("signature", signature);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString releaseUrl(const QString& tail)
{
    // The tail is appended as it is, which lets a row add a query or a fragment to the valid
    // address.
    return "https://update.test/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe" + tail;
}

} // namespace

class UpdateManifestTest : public QObject {
    Q_OBJECT

private:
    // Holds the INI file that useTestService writes. The folder is deleted together with the test
    // object.
    QTemporaryDir settings;

private slots:
    void initTestCase() { useTestService(settings.path()); }

    void acceptsASignedManifest()
    {
        const app::UpdateRelease release = app::UpdateRelease::fromManifest(signedManifest(), false, testKeys(), "windows");
        QCOMPARE(release.label(), QString("1.0.24-149"));
        QCOMPARE(release.installerFileName(), QString("Shiyuan-1.0.24-149-x64-setup.exe"));
        // The notes " a ", "" and "b" are trimmed, the empty one is dropped, and each remaining
        // note ends in a newline.
        QCOMPARE(release.notesText, QString("a\nb\n"));
        QCOMPARE(release.channel, QString("official"));
        QCOMPARE(release.sizeBytes, qint64(64));
        QCOMPARE(release.sha256, installerSha256());
        QCOMPARE(release.installerUrl, QUrl(releaseUrl("")));
        QVERIFY(release.isNewerThanRunning());
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("internal");
        QTest::addColumn<QString>("message");
        const QJsonObject good = manifest();
        // The flag comes last here because most rows leave it out, but the values are streamed in
        // the order of the columns: body, internal, message.
        auto row = [](const char* name, const QByteArray& body, const QString& message, bool internal = false) {
            QTest::newRow(name) << body << internal << message;
        };
        // The envelope and its signature.
        row("no signature", QJsonDocument(good).toJson(), signatureError);
        row("not JSON", "{\"signature\":", signatureError);
        row("an array", "[]", signatureError);
        row("unknown key id", envelope(good, good, "windows-update", "windows-release-v2"), signatureError);
        // The payload has to be Base64 without padding, so a single added "=" is enough for a
        // refusal.
        row("padded payload", withSignature([](QJsonObject& s) { s["payload"] = s["payload"].toString() + "="; }), signatureError);
        // The two lengths next to 64 are tried with valid Base64, so it is the decoded size that
        // is wrong.
        row("signature of 63 bytes", withSignature([](QJsonObject& s) {
                s["value"] = QString::fromLatin1(base64Url(QByteArray(63, 'x')));
            }), signatureError);
        row("signature of 65 bytes", withSignature([](QJsonObject& s) {
                s["value"] = QString::fromLatin1(base64Url(QByteArray(65, 'x')));
            }), signatureError);
        // A real 64-byte signature from another key over another message: its form is right and
        // the verification has to fail.
        row("another signer", withSignature([](QJsonObject& s) {
                s["value"] = QString::fromLatin1(base64Url(signMessage("x", QByteArray(32, '\7'))));
            }), signatureError);
        row("other context", envelope(good, good, "linux-update"), signatureError);
        QJsonObject added = good;
        added.insert("extra", 1);
        row("outer member added", envelope(good, added), signatureError);
        // The signed payload says 149 and the outer member 150. The signature itself verifies, so
        // this row shows that the outer members are compared with the payload.
        row("outer number changed", envelope(good, with("versionCode", 150)), signatureError);
        // The same three notes in another order count as a difference.
        row("outer array reordered", envelope(good, with("releaseNotes", QJsonArray{"b", "", " a "})), signatureError);
        // Internal data may not be labelled official, even when an internal release was asked for.
        // The opposite direction is allowed, see anOfficialReleaseMayBeServedInternally.
        row("outer official over internal payload", envelope(manifest("internal"), manifest("official")), signatureError, true);
        // One note of 140000 characters puts the body over the larger limit, and the refusal is
        // worded as a signature error.
        row("over 131072 bytes", signedManifest(with("releaseNotes", QJsonArray{QString(140000, 'x')})), signatureError);
        // The fields.
        QJsonArray longNotes;
        // 20 * 1750 = 35000 characters appear once in the outer members and once in Base64 as
        // about 46700, together roughly 82000 bytes. That lies between the two size limits, so the
        // message is that of the manifest, and no single note reaches 2001.
        for (int i = 0; i < 20; ++i)
            longNotes.append(QString(1750, 'x'));
        row("over 65536 bytes", signedManifest(with("releaseNotes", longNotes)), manifestError);
        row("schema 2", signedManifest(with("schemaVersion", 2)), manifestError);
        row("other application", signedManifest(with("applicationId", "com.vemu.other")), manifestError);
        row("arm64", signedManifest(with("architecture", "arm64")), manifestError);
        row("official for an internal request", signedManifest(), manifestError, true);
        row("internal for an official request", signedManifest(manifest("internal")), manifestError);
        // The rows with 0 and 65536 stand just outside the range of build numbers, 1 to 65535.
        row("versionCode 0", signedManifest(with("versionCode", 0)), manifestError);
        row("versionCode 65536", signedManifest(with("versionCode", 65536)), manifestError);
        row("versionCode fractional", signedManifest(with("versionCode", 149.5)), manifestError);
        row("sizeBytes 0", signedManifest(withInstaller("sizeBytes", 0)), manifestError);
        row("sizeBytes negative", signedManifest(withInstaller("sizeBytes", -64)), manifestError);
        // 300 * 1024 * 1024 = 314572800 is the largest size accepted, and this is one byte more.
        row("sizeBytes 314572801", signedManifest(withInstaller("sizeBytes", 314572801)), manifestError);
        row("upper-case sha256", signedManifest(withInstaller("sha256", installerSha256().toUpper())), manifestError);
        row("canonicalUrl present", signedManifest(withInstaller("canonicalUrl", "https://update.test/x")), manifestError);
        // Port 443 is the default of HTTPS, yet spelling it out is refused: the address is held to
        // its exact form.
        row("port 443", signedManifest(withInstaller("url", "https://update.test:443/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe")), manifestError);
        row("query", signedManifest(withInstaller("url", releaseUrl("?a=1"))), manifestError);
        // A lone "?" has no query text but still differs from the plain address.
        row("empty query", signedManifest(withInstaller("url", releaseUrl("?"))), manifestError);
        row("fragment", signedManifest(withInstaller("url", releaseUrl("#x"))), manifestError);
        row("user info", signedManifest(withInstaller("url", "https://me@update.test/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe")), manifestError);
        row("http", signedManifest(withInstaller("url", "http://update.test/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe")), manifestError);
        row("other host", signedManifest(withInstaller("url", "https://elsewhere.test/update/windows/releases/149/Shiyuan-1.0.24-149-x64-setup.exe")), manifestError);
        row("path letter case", signedManifest(withInstaller("url", "https://update.test/update/windows/releases/149/shiyuan-1.0.24-149-x64-setup.exe")), manifestError);
        row("notes not an array", signedManifest(with("releaseNotes", "a")), manifestError);
        // Versions and notes.
        row("four version groups", signedManifest(manifestOfVersion("1.0.0.1")), versionError);
        // manifestOfVersion adapts the installer address, so the version name is what is wrong in
        // this row.
        row("five digits", signedManifest(manifestOfVersion("12345.1")), versionError);
        row("a note that is a number", signedManifest(with("releaseNotes", QJsonArray{1})), notesError);
        // Length is counted in UTF-16 units, the unit of QString. One unit above 2000 is refused.
        row("a note of 2001 units", signedManifest(with("releaseNotes", QJsonArray{QString(2001, 'x')})), notesError);
    }
    void refusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, internal);
        QFETCH(QString, message);
        QCOMPARE(refusal(body, internal), message);
    }

    // The payload is signed as official and the outer channel says internal. An official request
    // refuses the body, while an internal request accepts it and the release reports the internal
    // channel.
    void anOfficialReleaseMayBeServedInternally()
    {
        const QByteArray body = envelope(manifest("official"), manifest("internal"));
        QCOMPARE(refusal(body, false), manifestError);
        const app::UpdateRelease release = app::UpdateRelease::fromManifest(body, true, testKeys(), "windows");
        QCOMPARE(release.channel, QString("internal"));
        // The upper size limit itself is accepted, which the empty message shows.
        QCOMPARE(refusal(signedManifest(withInstaller("sizeBytes", 314572800))), QString());
    }

    void otherPlatformsAreRefused()
    {
        // The manifest is valid for Windows, so the platform argument alone causes the refusal,
        // with a message of its own.
        QCOMPARE(shiyuan::test::errorOf([] { app::UpdateRelease::fromManifest(signedManifest(), false, testKeys(), "linux"); }),
                 QString("更新平台无效。"));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("versionName");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("three groups") << "1.0.24" << 149 << "1.0.24-149";
        // A missing third group is filled with 0 in the label, while the row below shows that the
        // digits of "1.00.3" are kept as written.
        QTest::newRow("two groups") << "1.1" << 150 << "1.1.0-150";
        QTest::newRow("digits kept") << "1.00.3" << 151 << "1.00.3-151";
    }
    void labels()
    {
        QFETCH(QString, versionName);
        QFETCH(int, code);
        QFETCH(QString, label);
        app::UpdateRelease release;
        release.versionName = versionName;
        release.versionCode = code;
        QCOMPARE(release.label(), label);
        QCOMPARE(release.installerFileName(), "Shiyuan-" + label + "-x64-setup.exe");
    }

    // The expectations fit a running version 1.0.23 with build 148. They have to be revised when
    // the version of the program moves on.
    void newerThanRunning_data()
    {
        QTest::addColumn<QString>("versionName");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("offered");
        QTest::newRow("same version official") << "1.0.23" << 149 << "official" << false;
        // With an equal version name a higher build is offered on the internal channel, while the
        // official channel also needs a higher version.
        QTest::newRow("same version internal") << "1.0.23" << 149 << "internal" << true;
        QTest::newRow("same build") << "1.0.24" << 148 << "internal" << false;
        QTest::newRow("newer") << "1.0.24" << 149 << "official" << true;
        QTest::newRow("1.1 equals 1.1.0") << "1.1" << 150 << "official" << true;
        // Groups are compared as numbers: 9 is less than 23, although "1.0.9" sorts after "1.0.23"
        // as text. The higher build 200 does not make up for it.
        QTest::newRow("older version") << "1.0.9" << 200 << "official" << false;
    }
    void newerThanRunning()
    {
        QFETCH(QString, versionName);
        QFETCH(int, code);
        QFETCH(QString, channel);
        QFETCH(bool, offered);
        app::UpdateRelease release;
        release.versionName = versionName;
        release.versionCode = code;
        release.channel = channel;
        QCOMPARE(release.isNewerThanRunning(), offered);
        QCOMPARE(app::parseReleaseVersion("1.1"), app::parseReleaseVersion("1.1.0"));
    }

    void settingsThatAreNotAHostOrKeyGiveTheDefaults()
    {
        QSettings settings;
        settings.setValue("service/host", "https://evil.test/");
        settings.setValue("update/signingKey", "zz");
        // The leading :: selects the program's function and not the constant of the same name in
        // updatetest.
        QVERIFY(::serviceHost() != "https://evil.test/");
        QCOMPARE(app::updateSigningPublicKey().size(), 32);
        // The default key has the right size but is not the test's key, so the unusable setting
        // was not replaced by a leftover of the fixtures.
        QVERIFY(app::updateSigningPublicKey() != testPublicKey());
        // Restores the shared settings for whatever runs after this test. this-> is needed because
        // the local QSettings hides the folder member.
        useTestService(this->settings.path());
        QCOMPARE(::serviceHost(), QString("update.test"));
        QCOMPARE(app::updateSigningKeys().key("windows-release-v1"), testPublicKey());
    }
};

SHIYUAN_TEST(UpdateManifestTest)
#include "UpdateManifestTest.moc"
