// The about box: the about picture with the program's version over it, a
// "Licenses" button that shows LICENSES.txt from the program's folder, and a
// click anywhere on the picture to close it.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // Shown as it is, in place of "Version".
    void setVersion(const QString& version);

    // The picture for a screen of pixel ratio `ratio`: the high-density one
    // above 1, scaled to ratio x the dialog's width above 2.
    static QPixmap picture(qreal ratio, int dialogWidth);
    // "LICENSES.txt" beside the program.
    static QString licensesFile();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private slots:
    void on_pushButton_showLicenses_clicked();
    void on_pushButton_ok_clicked();

private:
    std::unique_ptr<Ui::AboutDialog> ui;
    QString version;
    QPixmap image;
};
