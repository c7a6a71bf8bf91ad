/*
 * Shows the about picture as the dialog's own background, with the form's widgets on top. The
 * constructor picks the picture once for the screen's pixel ratio, and paintEvent draws that
 * stored copy. The licenses are read from disk each time their button is clicked.
 */
#include "AboutDialog.h"

#include "ui_AboutDialog.h"

#include "KestrelvaneResources.h"
#include "TextViewerDialog.h"
#include "kv_filesystem.h"
#include "kv_init.h"

#include <QApplication>
#include <QFile>
#include <QPainter>

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    ui->setupUi(this);
    // Comes after setupUi, because width() must already be the form's width.
    image = picture(qApp->devicePixelRatio(), width());
    setAttribute(Qt::WA_TranslucentBackground, image.hasAlphaChannel());
    ui->pushButton_ok->hide();
}

// Defined here, where Ui::AboutDialog is complete; unique_ptr cannot delete the type the header
// only forward-declares.
AboutDialog::~AboutDialog() = default;

QPixmap AboutDialog::picture(qreal ratio, int dialogWidth)
{
    KVresources_init();
    // Not QPixmap's own load: its cache would keep the picture after the
    // dialog is closed.
    QPixmap pixmap = QPixmap::fromImage(
        KVresources_readPng(ratio > 1.0 ? QStringLiteral(":/splashes/Bitmaps/Splashes/Kestrelvane_About_HDPI.png")
                                        : QStringLiteral(":/splashes/Bitmaps/Splashes/Kestrelvane_About.png")));
    pixmap.setDevicePixelRatio(ratio);
    // At ratio 3 and a dialog width of 400 the picture becomes 1200 pixels wide, which the ratio
    // maps back to 400 logical units. A ratio of exactly 2 keeps the picture's own size.
    if (ratio > 2.0 && !pixmap.isNull()) {
        pixmap = pixmap.scaledToWidth(int(ratio * dialogWidth), Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    return pixmap;
}

QString AboutDialog::licensesFile()
{
    return KVutil_toSlashPath(KVutil_fromRecordText(KVutil_joinPath(g_appFolder, "LICENSES.txt").c_str()));
}

void AboutDialog::setVersion(const QString& text)
{
    version = text;
    ui->label_version->setText(text);
}

void AboutDialog::mousePressEvent(QMouseEvent*)
{
    accept();
}

void AboutDialog::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    painter.drawPixmap(0, 0, image);
    // Ended before the base class paints, since a widget may have only one active painter at a
    // time.
    painter.end();
    QDialog::paintEvent(event);
}

void AboutDialog::on_pushButton_showLicenses_clicked()
{
    TextViewerDialog viewer(nullptr);
    viewer.setWindowTitle(tr("Thirdparty Licenses"));
    // This message stays in the viewer unless the file opens and replaces it.
    viewer.setText(tr("LICENSE.txt file could not be found!"));
    QFile file(licensesFile());
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        viewer.setText(QString::fromUtf8(file.readAll()));
        file.close();
    }
    viewer.exec();
}

void AboutDialog::on_pushButton_ok_clicked()
{
    accept();
}
