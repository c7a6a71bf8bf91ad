// The instrument copier: copies the current project (the template) once per
// program number, each copy named after the program's name in a text file
// (one name per line) and set to send that program. The preview lists the
// projects that OK will make and the programs it skips with the reason; OK
// makes exactly the previewed projects, and stays unavailable until a preview
// of the current inputs has been shown.
#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

#include <memory>

namespace Ui {
class InstrumentCopierDialog;
}

class KestrelvaneModel;

class InstrumentCopierDialog : public QDialog {
    Q_OBJECT
public:
    InstrumentCopierDialog(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~InstrumentCopierDialog() override;

    // The program list field as numbers, in order and with repetitions; a
    // range is expanded only as far as it lies inside 1..128.
    QVector<unsigned> parseProgramNumbers() const;
    // Preview: reads the text file and shows what OK would make (false when
    // the file cannot be read). Create: makes the previewed projects; false,
    // making nothing, while no preview of the current inputs is shown.
    bool processPrograms(bool preview);

    QString textFile() const { return textFilePath; }
    void setTextFile(const QString& path);

public slots:
    void on_pushButton_browse_clicked();
    void on_pushButton_preview_clicked();
    void on_pushButton_ok_clicked();
    void on_pushButton_cancel_clicked();

private:
    struct Copy {
        unsigned program;
        QString name;
    };
    struct Skipped {
        unsigned program;
        QString reason;
    };

    // Forgets the preview: the inputs changed since it was shown.
    void discardPreview();
    QString previewText(const QVector<Skipped>& skipped) const;

    std::unique_ptr<Ui::InstrumentCopierDialog> ui;
    KestrelvaneModel* model;
    QString textFilePath;
    QVector<Copy> plan;
    bool planShown = false;
};
