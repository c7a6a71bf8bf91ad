// Every dialog is as large as its content at the platform's font: no label
// is cut when it is shown (the update news has its test beside the update
// check), the Deluge file-name dialog has no empty room for the other
// targets' groups, the batch dialogs keep their size while their
// status changes, the marker position dialog leaves room for its title, and
// the plug-in host window with a plug-in loaded stands whole over the main
// window.
#include "ChangeGainDialog.h"
#include "EstimationDialog.h"
#include "ExportFileNameDialog.h"
#include "HeaderWidget.h"
#include "InstrumentCopierDialog.h"
#include "KestrelvaneModel.h"
#include "MainWindow.h"
#include "MarkerPositionDialog.h"
#include "NormalizeDialog.h"
#include "PresetManagerDialog.h"
#include "ProjectWizard.h"
#include "ProjectWizardPageIds.h"
#include "VolcaExportDialog.h"
#include "VstHostWidget.h"
#include "kv_gui_fixture.h"
#include "kv_layout_checks.h"
#include "kv_screenshot.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWizardPage>

#include <functional>
#include <memory>

namespace {

class DialogSizes : public KVmainWindowTest {};

}  // namespace

TEST_F(DialogSizes, EveryDialogFitsItsContent)
{
    MainWindow* w = window();
    loadExampleKey(60);
    KestrelvaneModel* model = w->modelFacade();
    const struct {
        const char* name;
        std::function<QDialog*()> make;
    } dialogs[] = {
        {"marker_position", [&] { return new MarkerPositionDialog("Loop In", 500, 44100, 2000, w); }},
        {"normalize", [&] { return new NormalizeDialog(model, w); }},
        {"change_gain", [&] { return new ChangeGainDialog(model, w); }},
        {"deluge_file_name",
         [&] { return new ExportFileNameDialog(ExportFileNameDialog::Deluge, QString::fromStdString(data.path()), w); }},
        {"preset_manager", [&] { return new PresetManagerDialog(w); }},
        {"instrument_copier", [&] { return new InstrumentCopierDialog(model, w); }},
        {"estimation", [&] { return new EstimationDialog(model, w); }},
        {"volca_export",
         [&] {
             return new VolcaExportDialog(KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_MIX,
                                          model, w);
         }},
    };
    for (const auto& row : dialogs) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QDialog> dialog(row.make());
        dialog->show();
        kvSettleLayouts(dialog.get());
        EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
        EXPECT_GE(dialog->height(), dialog->minimumSizeHint().height());
        kvExpectNoLabelCut(dialog.get());
        // No more than a few lines of room beyond what the content asks for.
        EXPECT_LE(dialog->height(), dialog->sizeHint().height() + 3 * dialog->fontMetrics().height());
        kvSaveScreenshot(dialog.get(), QString("dialog_%1").arg(row.name));
    }
}

TEST_F(DialogSizes, TheMarkerPositionTitleHasRoom)
{
    MarkerPositionDialog dialog("Loop In", 500, 44100, 2000, window());
    dialog.show();
    kvSettleLayouts(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Set Marker Position");
    QFont bold = dialog.font();
    bold.setBold(true);
    EXPECT_GE(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 6 * dialog.fontMetrics().height());
}

TEST_F(DialogSizes, BatchDialogsKeepTheirSizeWhileTheStatusChanges)
{
    MainWindow* w = window();
    loadExampleKey(60);
    KestrelvaneModel* model = w->modelFacade();
    std::unique_ptr<QDialog> dialogs[] = {std::make_unique<NormalizeDialog>(model, w),
                                          std::make_unique<ChangeGainDialog>(model, w)};
    for (auto& dialog : dialogs) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->show();
        kvSettleLayouts(dialog.get());
        const QSize size = dialog->size();
        auto* status = dialog->findChild<QLabel*>("label_info");
        ASSERT_NE(status, nullptr);
        for (const QString& text : {QString(), QString("No Key-Sample selected!"),
                                    QString("3 of 25 Key-Samples could not be changed."), QString("Done.")}) {
            status->setText(text);
            kvSettleLayouts(dialog.get());
            EXPECT_EQ(dialog->size(), size) << text.toStdString();
            kvExpectNoLabelCut(dialog.get());
        }
    }
}

// The wizard's pages, as far as Next goes without input: every text whole,
// the header's long descriptions with every line.
TEST_F(DialogSizes, TheWizardsPagesShowTheirLastLine)
{
    ProjectWizard wizard(window());
    wizard.show();
    kvSettleLayouts(&wizard);
    int shownPages = 0;
    for (int previous = -1; wizard.currentId() != previous && shownPages < 20; ++shownPages) {
        SCOPED_TRACE(wizard.currentPage()->title().toStdString());
        kvSettleLayouts(&wizard);
        kvExpectNoLabelCut(wizard.currentPage());
        // The header's description too, every line of it.
        kvExpectNoLabelCut(&wizard);
        kvSaveScreenshot(&wizard, QString("wizard_page_%1").arg(wizard.currentId()));
        previous = wizard.currentId();
        wizard.next();
    }
    EXPECT_GT(shownPages, 1);

    // Back over the pages and forth again: the window keeps its size, the
    // long description its lines.
    const QSize size = wizard.size();
    for (int step = 0; step < 20 && wizard.currentId() != ProjectNamePageId; ++step)
        wizard.back();
    ASSERT_EQ(wizard.currentId(), ProjectNamePageId);
    for (int pass = 0; pass < 2; ++pass) {
        wizard.next();
        wizard.back();
        kvSettleLayouts(&wizard);
        EXPECT_EQ(wizard.size(), size);
        kvExpectNoLabelCut(&wizard);
    }
}

// With a plug-in loaded, the host window opens over the main window, as
// large as its content, every text whole.
TEST_F(DialogSizes, ThePluginHostWindowWithAPluginStandsWholeOverTheMainWindow)
{
    MainWindow* w = window();
    // The screen's room, within the sizes the window is made for.
    const QSize room = w->screen()->availableGeometry().size();
    w->resize(room.boundedTo(QSize(1920, 1080)).expandedTo(QSize(1024, 700)));
    kvSettleLayouts(w);
    auto* host = w->findChild<VstHostWidget*>();
    ASSERT_NE(host, nullptr);
    host->findChild<QLineEdit*>("lineEdit_plugin")->setText(KV_FAKE_VST_STEREO);
    w->openVstHostConfig();
    ASSERT_TRUE(host->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host, 30000));
    host->findChild<QPushButton*>("pushButton_initialize")->click();
    ASSERT_TRUE(host->isPluginLoaded());
    kvSettleLayouts(host);

    EXPECT_TRUE(w->frameGeometry().contains(host->frameGeometry()));
    // The banner above the logo keeps its height for its width.
    auto* header = w->findChild<HeaderWidget*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height(), header->heightForWidth(header->width()));
    const QPoint offset = host->frameGeometry().center() - w->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 10) << offset.x() << "," << offset.y();
    EXPECT_GE(host->width(), host->minimumSizeHint().width());
    EXPECT_GE(host->height(), host->minimumSizeHint().height());
    kvExpectNoLabelCut(host);
    for (auto* button : host->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
    kvSaveScreenshot(host, "plugin_host_window_loaded");
    // On a real X server the screen shows both windows as the user sees them.
    if (QGuiApplication::platformName() == "xcb") {
        QCoreApplication::processEvents();
        kvSaveImage(w->screen()->grabWindow(0).toImage(), "plugin_host_over_main_window");
    }
    host->findChild<QPushButton*>("pushButton_finalize")->click();
    EXPECT_FALSE(host->isPluginLoaded());
}
