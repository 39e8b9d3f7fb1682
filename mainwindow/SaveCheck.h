#pragma once

class QWidget;
class Store;

// Writes the store's pending case edits before a view goes away. True when
// they are on disk; otherwise shows the critical box "保存失败" over parent
// with the store's error and returns false, so the caller abandons its step.
bool ensureSavedBeforeClose(Store& store, QWidget* parent);
