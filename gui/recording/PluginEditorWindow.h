// The window a hosted plug-in draws its editor into.
#pragma once

#include <QDialog>

class PluginEditorWindow : public QDialog {
    Q_OBJECT
public:
    explicit PluginEditorWindow(QWidget* parent = nullptr);

signals:
    // Emitted from the close event, before the dialog's own handling.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};
