/*
 * Turns a server's sign-in body into the session record and builds the fixed failure replies the
 * account code answers with. parseSession settles the profile first, then compares it with the
 * expected one, and only then checks tokens and expiry times, so a mismatch is reported as an
 * identity problem rather than a bad sign-in. Nothing is stored here; a body that fails a check
 * ends in an exception.
 */
#include "account/AccountControl.h"
#include "account/AccountService.h"

#include <QDateTime>
#include <QRegularExpression>

#include <stdexcept>

namespace {

bool isToken(const QJsonValue& value)
{
    // \z matches only at the very end, whereas $ would also let a trailing newline through.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

} // namespace

QJsonObject parseSession(const QJsonObject& body, const QJsonObject& expectedProfile)
{
    QJsonObject profile = body.value(QStringLiteral("profile")).toObject();
    // A body without a nested profile object may carry the identity as flat fields, which are
    // reshaped here so the checks below see one form.
    if (profile.isEmpty()) {
        profile = {{QStringLiteral("id"), body.value(QStringLiteral("userId"))},
                   {QStringLiteral("maskedPhone"), body.value(QStringLiteral("maskedPhone"))},
                   {QStringLiteral("environment"), QStringLiteral("production")}};
    }
    const QString profileId = profileIdFor(profile);
    // An empty expectedProfile means any account is accepted.
    if (!expectedProfile.isEmpty() && profileIdFor(expectedProfile) != profileId) {
        throw std::invalid_argument("账号身份无法确认");
    }
    if (profile.value(QStringLiteral("maskedPhone")).toString().isEmpty()) {
        throw std::invalid_argument("账号身份无法确认");
    }
    const QDateTime accessEnd
        = QDateTime::fromString(body.value(QStringLiteral("accessExpiresAt")).toString(), Qt::ISODateWithMs);
    const QDateTime refreshEnd
        = QDateTime::fromString(body.value(QStringLiteral("refreshExpiresAt")).toString(), Qt::ISODateWithMs);
    // A missing or unreadable time parses to an invalid QDateTime and is refused. The refresh
    // token must outlive the access token; equal times are refused too.
    if (!isToken(body.value(QStringLiteral("accessToken"))) || !isToken(body.value(QStringLiteral("refreshToken")))
        || !accessEnd.isValid() || !refreshEnd.isValid() || refreshEnd <= accessEnd) {
        throw std::invalid_argument("登录信息无效");
    }
    return {{QStringLiteral("profile"), profile},
            {QStringLiteral("accessToken"), body.value(QStringLiteral("accessToken"))},
            {QStringLiteral("refreshToken"), body.value(QStringLiteral("refreshToken"))},
            {QStringLiteral("accessExpiresAt"), body.value(QStringLiteral("accessExpiresAt"))},
            {QStringLiteral("refreshExpiresAt"), body.value(QStringLiteral("refreshExpiresAt"))}};
}

AccountReply responseInvalidReply()
{
    return failureReply("RESPONSE_INVALID", "服务返回内容无法确认，请重试。");
}

AccountReply localStateReply()
{
    return failureReply("LOCAL_STATE_UNAVAILABLE", "账号资料处理未完成，原资料已保留。");
}

AccountReply localStateFailureReply(const QString& title, const std::exception& error)
{
    // Only these texts reach the user word for word. Any other exception text, such as a technical
    // one in English, is replaced by the general sentence.
    static const QStringList known{
        QStringLiteral("账号资料状态无法读取，原资料已保留。"),
        QStringLiteral("账号资料格式无效"),
        QStringLiteral("无法读取或保存本机安全凭据，原资料已保留。"),
        QStringLiteral("账号状态保存失败，原资料已保留。"),
        QStringLiteral("请先登录原账号恢复本机数据，再切换账号。"),
        QStringLiteral("请先登录原账号完成本机资料处理，再切换账号。"),
    };
    const QString text = QString::fromUtf8(error.what());
    const QString detail = known.contains(text) ? text : QStringLiteral("原资料已保留，请重试。");
    return AccountReply{{}, QStringLiteral("LOCAL_STATE_UNAVAILABLE"), title + QStringLiteral("失败。") + detail, 0};
}

bool isMainlandMobile(const QString& phone)
{
    static const QRegularExpression pattern(QStringLiteral("\\A1[3-9][0-9]{9}\\z"));
    return pattern.match(phone).hasMatch();
}
