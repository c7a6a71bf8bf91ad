// The real recording dialog for tests that record from fluidsynth on the JACK
// test server as part of a longer road (the project wizard, the main window).
//
// A loaded machine makes the dummy server miss cycles. The pass records a
// take that lost input again, but a key whose every take lost input stops
// the pass with an error box. Such a pass, stopped while the server reported
// xruns, says nothing about the road under test: it is run again in a fresh
// dialog, up to four passes in all, with an "[ xrun     ]" line.
#pragma once

#include "KestrelvaneModel.h"
#include "RecordDialog.h"
#include "kv_jack_rig.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <cstdio>

// Runs the dialog modally and returns its result. The first pass is started
// by this function when startFirst is set, else by the caller's answerer of
// modal dialogs; repeated passes always by this function. `log` (may be null)
// receives the last dialog's log.
inline int kvRecordRepeatingLostPasses(KestrelvaneModel* model, const QString& title, int32_t scope,
                                       QWidget* parent, bool startFirst, QString* log = nullptr)
{
    const int passes = 4;
    int result = QDialog::Rejected;
    for (int pass = 1; pass <= passes; ++pass) {
        KVjackWatch watch;
        RecordDialog dialog(model, title, scope, parent);
        if (startFirst || pass > 1)
            QTimer::singleShot(0, &dialog, [&dialog] {
                dialog.findChild<QPushButton*>("pushButton_startRecording")->click();
            });
        result = dialog.exec();
        const QString text = dialog.findChild<QPlainTextEdit*>("plainTextEdit_messages")->toPlainText().trimmed();
        if (log)
            *log = text;
        // The pass logs the spoilt take's line last before its error box.
        const bool lostInput = result != QDialog::Accepted && text.section('\n', -1).trimmed().startsWith("Lost ");
        if (!lostInput || watch.xruns() == 0 || pass == passes)
            return result;
        std::printf("[ xrun     ] the recording pass stopped after %lld xrun(s) of the JACK server (%s); "
                    "recording again, pass %d of %d\n",
                    static_cast<long long>(watch.xruns()), text.section('\n', -1).trimmed().toUtf8().constData(),
                    pass + 1, passes);
        std::fflush(stdout);
    }
    return result;
}
