// Approval of a semi-automatic take: the user auditions the new key sample,
// may name it, and keeps it (the pass goes on) or discards it (the same key
// is recorded again). Modal and on top; playback stops when it goes. The take
// may still be on its way when the check opens: it follows its landing.
#pragma once

#include "KestrelvaneModelListener.h"

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class RecordingCheckDialog;
}
class KestrelvaneModel;

class RecordingCheckDialog : public QDialog, private KestrelvaneModelListener {
    Q_OBJECT
public:
    RecordingCheckDialog(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~RecordingCheckDialog() override;

    QString keyName() const;

private slots:
    void on_pushButton_prehearAll_clicked();
    void on_pushButton_prehearNote_clicked();
    void on_pushButton_prehearLoop_clicked();
    void on_pushButton_prehearStop_clicked();
    void on_pushButton_keep_clicked();
    void on_pushButton_discard_clicked();

private:
    void onKeySampleLoaded(const KVsample* sample) override;
    // The loop is heard only when the take shown has one.
    void showLoop();

    std::unique_ptr<Ui::RecordingCheckDialog> ui;
    KestrelvaneModel* model;
};
