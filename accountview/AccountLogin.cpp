/*
 * Runs the modal sign-in with a phone number and an SMS code, and settles whether local data is to
 * be merged into the account. Asking for a code and signing in share one busy flag:
 * LoginForm::begin() takes it before a request and end() gives it back on the reply, so the form
 * has one request running at a time. AccountPanels::login() keeps the dialog, form and results on
 * its stack while exec() runs, and the handlers write to them by reference. loginPrepared() is
 * emitted only after the dialog has closed on a verified sign-in.
 */
#include "accountview/AccountPanels.h"
#include "accountview/LoginEntry.h"

#include "account/AccountControl.h"
#include "account/AccountService.h"
#include "account/ServiceHost.h"
#include "backup/PortableExport.h"
#include "chartview/LinkLabel.h"
#include "chartview/WindowSizing.h"
#include "platform/Announcement.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

LoginEntry::~LoginEntry() = default;

// Return and Enter stop here. QLineEdit would leave the event unaccepted and QDialog would press
// its default button, so Return in the phone field would start a sign-in instead of just moving on
// to the code.
void LoginEntry::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit returnPressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void showAccountWarning(QWidget* parent, const QString& message)
{
    // The message can be server text, which QMessageBox would otherwise render as rich text if it
    // looked like markup.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), message, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace {

LoginEntry* loginField(QWidget* parent, const QString& name, const QString& accessible, const QString& placeholder,
                       int length)
{
    auto* field = new LoginEntry(parent);
    field->setObjectName(name);
    field->setAccessibleName(accessible);
    field->setPlaceholderText(placeholder);
    field->setMaxLength(length);
    // The pattern sets only an upper limit: for a length of 6 it is [0-9]{0,6}, so an empty field
    // or 123 passes and 12a does not. A short entry goes to the service as typed.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(length)), field));
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 4px 8px; }"));
    field->setMinimumHeight(std::max(field->fontMetrics().height() + 16, 36));
    return field;
}

QString pageLink(const QString& page, const QString& text)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(serviceHost());
    url.setPath(QLatin1Char('/') + page);
    // Both values go in with one arg() call, which fills the markers in a single pass. With two
    // calls, a percent escape in the encoded address could be taken for a marker.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
            LinkLabel::unbroken(text));
}

// Merge local data into the account? Asked only when both sides hold data.
bool askMerge(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("合并本机数据"), QStringLiteral("是否将本机数据合并到当前账号？"),
                    QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    QPushButton* keep = box.addButton(QStringLiteral("不合并"), QMessageBox::RejectRole);
    QPushButton* merge = box.addButton(QStringLiteral("合并数据"), QMessageBox::AcceptRole);
    // The choice that moves no data is both the default and the Escape button, so Escape or
    // closing the box answers false.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == merge;
}

// The sign-in dialog's fields and buttons, and whether a request is under way: while one is,
// nothing can be sent again, and the send button counts down to when a new code may be asked.
class LoginForm {
public:
    explicit LoginForm(QDialog& dialog)
        : dialog(dialog)
        , surface(new QFrame(&dialog))
    {
        dialog.setWindowTitle(QStringLiteral("登录"));
        dialog.setObjectName(QStringLiteral("accountLoginDialog"));
        auto* outer = new QVBoxLayout(&dialog);
        surface->setObjectName(QStringLiteral("dialogSurface"));
        outer->addWidget(surface);
        auto* inner = new QVBoxLayout(surface);
        inner->setContentsMargins(16, 16, 16, 16);
        inner->addLayout(fields());
        inner->addWidget(terms());
        inner->addWidget(statusLine());
        inner->addWidget(buttons());
        QObject::connect(phone, &LoginEntry::returnPressed, &dialog, [this] { code->setFocus(Qt::OtherFocusReason); });
        QObject::connect(code, &LoginEntry::returnPressed, submit, &QPushButton::click);
        auto* countdown = new QTimer(&dialog);
        countdown->setInterval(1000);
        QObject::connect(countdown, &QTimer::timeout, &dialog, [this] { tick(); });
        countdown->start();
    }

    LoginForm(const LoginForm&) = delete;
    LoginForm& operator=(const LoginForm&) = delete;

    // False while a request is under way.
    bool begin()
    {
        if (busy) {
            return false;
        }
        // Each true result needs a matching end() when the reply comes, or the fields stay
        // disabled.
        busy = true;
        tick();
        return true;
    }

    void end()
    {
        busy = false;
        tick();
    }

    // Sets texts and enabled states from resendAt and busy alone, so it may run at any time: every
    // second from the timer, and at once when either value changes. A null or past resendAt means
    // ready; with 45 seconds left the button reads 45秒后重发 and is disabled. Less than one whole
    // second counts as ready.
    void tick()
    {
        const qint64 seconds = resendAt.isNull() ? 0 : QDateTime::currentDateTimeUtc().secsTo(resendAt);
        const bool ready = static_cast<qint32>(seconds) < 1;
        send->setText(ready ? QStringLiteral("获取验证码") : QStringLiteral("%1秒后重发").arg(seconds));
        send->setEnabled(ready && !busy);
        submit->setEnabled(!busy);
        phone->setEnabled(!busy);
        code->setEnabled(!busy);
    }

    QDialog& dialog;
    // Must stay declared before the fields and the send button: members are initialized in
    // declaration order, and those take it as parent.
    QFrame* surface;
    LoginEntry* phone = loginField(surface, QStringLiteral("accountPhone"), QStringLiteral("手机号"),
            QStringLiteral("请输入11位手机号"), 11);
    LoginEntry* code = loginField(surface, QStringLiteral("accountCode"), QStringLiteral("短信验证码"),
            QStringLiteral("6位验证码"), 6);
    QPushButton* send = new QPushButton(QStringLiteral("获取验证码"), surface);
    QLabel* status = nullptr;
    QPushButton* submit = nullptr;
    QDateTime resendAt;

private:
    QFormLayout* fields()
    {
        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("手机号"), phone);
        auto* codeRow = new QHBoxLayout;
        send->setObjectName(QStringLiteral("sendLoginCode"));
        // Drawn as a plain button: the filled look is the default's, and Return presses 登录.
        send->setAutoDefault(false);
        codeRow->addWidget(code, 1);
        codeRow->addWidget(send, 0);
        form->addRow(QStringLiteral("短信验证码"), codeRow);
        return form;
    }

    QLabel* terms()
    {
        // Signing in means agreeing to the two pages: Tab reaches each, Return opens it.
        auto* terms = new LinkLabel(surface);
        terms->setObjectName(QStringLiteral("loginTerms"));
        terms->setWordWrap(true);
        terms->setOpenExternalLinks(true);
        terms->setText(QStringLiteral("点击“获取验证码”或“登录”即表示同意")
                + pageLink(QStringLiteral("terms.html"), QStringLiteral("用户协议")) + QStringLiteral("与")
                + pageLink(QStringLiteral("privacy.html"), QStringLiteral("隐私政策"))
                + QStringLiteral("，并确认已满18周岁。"));
        return terms;
    }

    QLabel* statusLine()
    {
        status = new QLabel(surface);
        status->setObjectName(QStringLiteral("loginStatus"));
        status->setWordWrap(true);
        // Server messages land here: plain text only.
        status->setTextFormat(Qt::PlainText);
        return status;
    }

    QDialogButtonBox* buttons()
    {
        auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, surface);
        submit = box->addButton(QStringLiteral("登录"), QDialogButtonBox::AcceptRole);
        submit->setObjectName(QStringLiteral("submitLogin"));
        submit->setDefault(true);
        // Accepting goes through a completed sign-in only.
        QObject::disconnect(box, &QDialogButtonBox::accepted, nullptr, nullptr);
        QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        return box;
    }

    bool busy = false;
};

void sendCodeOnClick(LoginForm& form, AccountService& service)
{
    QObject::connect(form.send, &QPushButton::clicked, &form.dialog, [&form, &service] {
        if (!form.begin()) {
            return;
        }
        service.sendCode(form.phone->text(), true, &form.dialog, [&form](const AccountReply& reply) {
            // Comes first because the warning below blocks until it is closed, and a field that is
            // still disabled would refuse the focus.
            form.end();
            if (!reply.succeeded()) {
                showAccountWarning(&form.dialog, reply.message);
                return;
            }
            // A missing value gives 0, so the button can be used again at once; 60 holds it for
            // about a minute. A failed request returns before this and leaves an earlier countdown
            // as it was.
            const qint64 wait = reply.body.value(QStringLiteral("retryAfterSeconds")).toInteger();
            form.resendAt = QDateTime::currentDateTimeUtc().addSecs(wait);
            form.status->setText(QStringLiteral("验证码已发送，2分钟内有效"));
            form.tick();
            form.code->setFocus(Qt::OtherFocusReason);
            platform::announce(form.code, form.status->text(), true);
        });
    });
}

} // namespace

// Decides on the merge once the service has accepted the sign-in. No store, no local data,
// unreadable data, or a pending target equal to the active one gives false without a question.
// Guest data with hasData false or missing gives true without one. Guest data with hasData true
// goes to askMerge(), and so does data from another source, even when the account is empty.
bool AccountPanels::mergeAnswer(const QJsonObject& signIn, QWidget* parent)
{
    bool local = false;
    try {
        local = store != nullptr && hasPortableData(*store);
    } catch (const std::exception&) {
        // Unreadable local data is left where it is, in its own profile.
        local = false;
    }
    const QJsonObject pending = control->pending();
    if (!local || pending.value(QStringLiteral("target")) == QJsonValue(control->active())) {
        return false;
    }
    const bool cloud = signIn.value(QStringLiteral("hasData")).toBool(false);
    // Guest data goes into an empty account without a question; another
    // account's local data never moves without one.
    if (!cloud && pending.value(QStringLiteral("source")) == QJsonValue(QStringLiteral("guest"))) {
        return true;
    }
    return askMerge(parent);
}

void AccountPanels::login()
{
    QDialog dialog(window);
    LoginForm form(dialog);
    bool verified = false;
    bool merge = false;
    sendCodeOnClick(form, *service);
    connect(form.submit, &QPushButton::clicked, &dialog, [&] {
        if (!form.begin()) {
            return;
        }
        form.status->setText(QStringLiteral("正在登录并读取账号信息"));
        service->verify(form.phone->text(), form.code->text(), true, &dialog, [&](const AccountReply& reply) {
            form.end();
            if (!reply.succeeded()) {
                form.status->setText(reply.message);
                showAccountWarning(&dialog, reply.message);
                return;
            }
            // The question is asked over the still open dialog. accept() comes last, since it ends
            // exec() and lets login() go on with both results set.
            merge = mergeAnswer(reply.body, &dialog);
            verified = true;
            dialog.accept();
        });
    });

    // Must come before the size is fixed, which starts from the size set here. If that is 400 by
    // 310 and the minimum hint is 380 by 340, the dialog becomes 400 by 340.
    resizeWindowToScreen(&dialog, QSize(400, 310));
    // A form of a few fields has nothing to gain from resizing: fixed, the window manager draws
    // no resize handle (a light strip along its bottom edge) under it.
    dialog.setFixedSize(dialog.size().expandedTo(dialog.minimumSizeHint()));
    form.phone->setFocus(Qt::OtherFocusReason);
    dialog.exec();
    if (verified) {
        emit loginPrepared(merge);
        return;
    }
    // Reached after Cancel, Escape or a failed attempt, even if no request was sent. If restoring
    // throws, the session is cleared instead of passing the exception on to the caller.
    try {
        service->restoreSession();
    } catch (...) {
        service->clearSession();
    }
}
