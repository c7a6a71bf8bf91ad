/*
 * Runs the Bitwig, Deluge, Quantum and Prophet-X exports once the target and settings are chosen.
 * KVrunLaterExport picks the path by kind, and both paths build an exporter, give it the settings
 * word, check its templates and run it behind a progress dialog. Bitwig asks for tags after the
 * template check, while the others ask for a file name first because the exporter's path is built
 * from it. The dialogs are opened through the functions held by KVtemplateExportDialogs.
 */
#include "LaterExporters.h"

#include "BitwigExporter.h"
#include "DelugeExporter.h"
#include "ExportFileNameDialog.h"
#include "ExportTaggingDialog.h"
#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "ProphetXExporter.h"
#include "Prompt.h"
#include "QuantumExporter.h"

#include <QCoreApplication>

#include <memory>

namespace {

// Free functions have no tr of their own, so the translation context is fixed here; renaming it
// would detach the existing translations of these texts.
QString tr(const char* text)
{
    return QCoreApplication::translate("LaterExporters", text);
}

// False, after telling the user, when the templates are not beside the program.
bool templatesPresent(QWidget* parent, const TemplateExporter& exporter)
{
    if (exporter.hasTemplates())
        return true;
    Prompt::critical(parent, tr("Error"),
                     tr("The template files of this export were not found in \"%1\". Nothing was written.")
                         .arg(TemplateExporter::resourceFolder()));
    return false;
}

// Runs the exporter behind the progress dialog and shows its error, if any;
// a cancelled export shows nothing.
void runExporter(QWidget* parent, BaseExporter& exporter)
{
    {
        // The inner block destroys the progress dialog before an error message is opened.
        ProgressDialog progress(parent);
        progress.startDelayedShow();
        exporter.run();
    }
    if (!exporter.errorText().isEmpty())
        Prompt::critical(parent, tr("Error"), exporter.errorText());
}

void runBitwig(QWidget* parent, KVprj* project, const LaterExport& request)
{
    BitwigExporter exporter(project, request.target);
    exporter.setExportSettings(request.word);
    if (!templatesPresent(parent, exporter))
        return;
    ExportTaggingDialog tagging(parent);
    if (KVtemplateExportDialogs().execTagging(tagging) != QDialog::Accepted)
        return;
    exporter.setTags(tagging.tags());
    runExporter(parent, exporter);
}

void runNamed(QWidget* parent, KVprj* project, const LaterExport& request)
{
    // Any kind other than Deluge and Quantum ends up as Prophet-X, here and in the branches below,
    // so the caller must pass only these three.
    const int target = request.kind == ExportKind::Deluge    ? ExportFileNameDialog::Deluge
                       : request.kind == ExportKind::Quantum ? ExportFileNameDialog::Quantum
                                                             : ExportFileNameDialog::ProphetX;
    ExportFileNameDialog dialog(target, request.target, parent);
    // The dialog lives outside the loop, so the same one is shown again after a number clash.
    // Every other outcome returns.
    for (;;) {
        if (KVtemplateExportDialogs().execFileName(dialog) != QDialog::Accepted)
            return;
        const ExportFileNameResult names = dialog.result();
        // Built anew in each round, since the path contains the name just entered; a repeated
        // round destroys the previous exporter first.
        std::unique_ptr<TemplateExporter> exporter;
        if (request.kind == ExportKind::Deluge) {
            exporter.reset(new DelugeExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".XML")));
        } else if (request.kind == ExportKind::Quantum) {
            exporter.reset(new QuantumExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".map")));
        } else {
            auto* prophet = new ProphetXExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".zip"));
            // The folders are set through the derived pointer before the base class pointer takes
            // ownership.
            prophet->setTargetFolders(names.categoryFolder, names.userBankFolder);
            exporter.reset(prophet);
        }
        exporter->setExportSettings(request.word);
        if (!templatesPresent(parent, *exporter))
            return;
        // The cast gives null for Deluge and Quantum, which skip these checks. The two layer
        // checks end the export because another file name would not change the project's layers.
        if (auto* prophet = dynamic_cast<ProphetXExporter*>(exporter.get())) {
            if (!prophet->hasConsistentLayers()) {
                Prompt::critical(parent, tr("Error"),
                                 tr("The project you are trying to export contains one or more settings that are not "
                                    "fully compatible with the Prophet-X's playback engine.\n\n") +
                                     tr("A) Each keysample in one multisample must be accompanied by keysamples in all "
                                        "other layers on the same midi note.\n") +
                                     tr("B) Each keysample's note range must be the same for the accompanied "
                                        "keysamples in all other layers."));
                return;
            }
            if (prophet->hasVelocityOverlapOrGap()) {
                Prompt::critical(parent, tr("Error"),
                                 tr("The project you are trying to export contains a setting that is not fully "
                                    "compatible with the Prophet-X's playback engine.\n\n") +
                                     tr("Velocity-overlapping is not supported. Each layer must have a unique velocity "
                                        "mapping range with no gaps in between."));
                return;
            }
            // A clash can be cured by another name, so this case goes back to the dialog. The
            // number shown is the first two characters of the file name.
            if (prophet->programNumberExists()) {
                Prompt::information(parent, tr("Info"),
                                    tr("A program with the same number (%1) already exists in this user-bank/category.")
                                        .arg(names.fileName.left(2)));
                continue;
            }
        }
        runExporter(parent, *exporter);
        return;
    }
}

} // namespace

TemplateExportDialogs& KVtemplateExportDialogs()
{
    // One shared object, created on first use and handed out by reference, so a change made
    // through it affects the dialogs opened later.
    static TemplateExportDialogs dialogs{[](ExportFileNameDialog& d) { return d.exec(); },
                                         [](ExportTaggingDialog& d) { return d.exec(); }};
    return dialogs;
}

void KVrunLaterExport(QWidget* parent, KestrelvaneModel* model, const LaterExport& request)
{
    KVprj* project = model ? model->currentProject() : nullptr;
    if (!project)
        return;
    // Kinds not listed here do nothing.
    if (request.kind == ExportKind::Bitwig)
        runBitwig(parent, project, request);
    else if (request.kind == ExportKind::Deluge || request.kind == ExportKind::Quantum ||
             request.kind == ExportKind::ProphetX)
        runNamed(parent, project, request);
}
