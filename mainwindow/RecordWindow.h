#pragma once

#include <QMainWindow>

class Store;

// A separate top-level window of a saved case or a casting-history entry. It
// closes (also by Escape) once the store's pending edits are written, or, for
// a case whose edits cannot be written, once the user gives them up. A case's
// view gets as much room at its left edge as at its top.
class RecordWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit RecordWindow(Store& store);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Store* store;
};
