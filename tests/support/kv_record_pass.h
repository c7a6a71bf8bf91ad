// The real recording dialog for tests that record from fluidsynth on the JACK
// test server as part of a longer road (the project wizard, the main window).
//
// A loaded machine makes the server miss cycles, or skip our node in them.
// The pass records a take that lost input again, but a key whose every take
// lost input stops the pass with an error box. Such a pass, stopped while
// the machine spoilt it (kvRepeatSpoilt: xruns on jackd, the periods the
// program's frame count found lost on PipeWire), says nothing about the road
// under test: it is run again in a fresh dialog, up to `passes` in all, with
// an "[ xrun     ]" line naming why.
#pragma once

#include "KestrelvaneModel.h"
#include "RecordDialog.h"
#include "kv_jack_rig.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>

// Runs the dialog modally and returns its result. The first pass is started
// by this function when startFirst is set, else by the caller's answerer of
// modal dialogs; repeated passes always by this function. `log` (may be null)
// receives the last dialog's log, `outcome` (may be null) the passes made
// and what spoilt the last one.
inline int kvRecordRepeatingLostPasses(KestrelvaneModel* model, const QString& title, int32_t scope,
                                       QWidget* parent, bool startFirst, QString* log = nullptr,
                                       KVattempts* outcome = nullptr, int passes = 4)
{
    int result = QDialog::Rejected;
    bool first = true;
    KVjackWatch watch;
    const KVattempts made = kvRepeatSpoilt(
        watch, "the recording pass",
        [&] {
            RecordDialog dialog(model, title, scope, parent);
            if (startFirst || !first)
                QTimer::singleShot(0, &dialog, [&dialog] {
                    dialog.findChild<QPushButton*>("pushButton_startRecording")->click();
                });
            first = false;
            result = dialog.exec();
            const QString text =
                dialog.findChild<QPlainTextEdit*>("plainTextEdit_messages")->toPlainText().trimmed();
            if (log)
                *log = text;
            kvNoteProgramLog(text.toStdString());
            // The pass logs the spoilt take's line last before its error box;
            // any other end is the road's own.
            return result == QDialog::Accepted || !text.section('\n', -1).trimmed().startsWith("Lost ");
        },
        passes);
    if (outcome)
        *outcome = made;
    return result;
}
