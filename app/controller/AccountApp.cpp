#include "app/controller/AccountApp.h"

#include "chartview/EditorText.h"
#include "chartview/WindowSizing.h"
#include "mainwindow/MainWindow.h"
#include "platform/WindowActivation.h"
#include "store/Store.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

// Quitting on the last window is off while windows are swapped, and on again
// on every way out.
class WindowSwap {
public:
    WindowSwap() { QApplication::setQuitOnLastWindowClosed(false); }
    ~WindowSwap() { QApplication::setQuitOnLastWindowClosed(true); }
    WindowSwap(const WindowSwap&) = delete;
    WindowSwap& operator=(const WindowSwap&) = delete;
};

} // namespace

AccountApp::AccountApp(const QString& dataRoot, QObject* parent)
    : QObject(parent)
    , control(dataRoot)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (store && state != Qt::ApplicationActive) {
            store->flushEdits();
        }
    });
}

AccountApp::~AccountApp()
{
    topWindow.reset();
    store.reset();
}

void AccountApp::start()
{
    try {
        openCurrent();
    } catch (const std::exception& error) {
        showStartupError(QString::fromUtf8(error.what()));
    }
}

void AccountApp::openCurrent()
{
    const QString folder = control.profileDirectory(control.active());
    if (!store || store->dataDirectory() != folder) {
        // The new store is owned here until it has taken the old one's place;
        // the old one is closed on every way out, also when the window cannot
        // be pointed at the new one.
        auto opened = std::make_unique<Store>(folder, nullptr, control.profileKey(control.active()));
        std::unique_ptr<Store> previous = std::exchange(store, std::move(opened));
        if (auto* main = qobject_cast<MainWindow*>(topWindow.get())) {
            try {
                main->setStore(store.get());
            } catch (...) {
                topWindow.reset();
                throw;
            }
        }
    }
    if (qobject_cast<MainWindow*>(topWindow.get()) == nullptr) {
        auto main = std::make_unique<MainWindow>(*store);
        topWindow = std::move(main);
        topWindow->show();
    }
}

void AccountApp::showStartupError(const QString& message)
{
    topWindow.reset();
    store.reset();
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("蓍苑"));
    auto* central = new QWidget(window.get());
    auto* layout = new QVBoxLayout(central);
    auto* text = new QTextEdit(central);
    text->setReadOnly(true);
    text->setTabChangesFocus(true);
    text->setAccessibleName(QStringLiteral("本机资料"));
    setEditorText(text, message);
    layout->addWidget(text);
    auto* retry = new QPushButton(QStringLiteral("重试"), central);
    layout->addWidget(retry);
    window->setCentralWidget(central);
    connect(retry, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, &AccountApp::retryStart); });
    resizeWindowToScreen(window.get(), QSize(700, 420));
    topWindow = std::move(window);
    topWindow->show();
    text->setFocus(Qt::OtherFocusReason);
}

void AccountApp::retryStart()
{
    const WindowSwap swap;
    topWindow.reset();
    start();
}

void AccountApp::activate()
{
    if (!topWindow) {
        return;
    }
    if (topWindow->isMinimized()) {
        topWindow->setWindowState(topWindow->windowState() & ~Qt::WindowMinimized);
    }
    topWindow->show();
    QWidget* modal = QApplication::activeModalWidget();
    platform::bringToFront(modal != nullptr ? modal : topWindow.get());
}
