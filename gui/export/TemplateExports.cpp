/*
 * Runs the exports that are built from template files: Bitwig, Deluge, Quantum and Prophet X. The
 * entry point copies the current project, then a path per kind builds an exporter on that copy,
 * checks that the templates exist, asks the user for tags or names, and starts the job. Everything
 * up to the job's start happens in the calling thread, with the dialogs run through a replaceable
 * set of functions. The exporter holds a plain pointer to the copy, so the copy must be kept as
 * long as the exporter works.
 */
#include "TemplateExports.h"

#include "BitwigExporter.h"
#include "DelugeExporter.h"
#include "ExportFileNameDialog.h"
#include "ExportTaggingDialog.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "ProgressDialog.h"
#include "ProphetXExporter.h"
#include "Prompt.h"
#include "QuantumExporter.h"
#include "kv_filesystem.h"
#include "kv_job.h"
#include "kv_keysample.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace {

// Free functions have no tr() of their own; this one gives their texts the context
// "TemplateExports".
QString tr(const char* text)
{
    return QCoreApplication::translate("TemplateExports", text);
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

// Runs the exporter as a job of the facade behind the progress dialog, over
// the project copy it was built on, and shows its error, if any, when it
// ends; a cancelled export shows nothing.
void runExporter(QWidget* parent, KestrelvaneModel* model, std::shared_ptr<KVprj> copy,
                 std::shared_ptr<BaseExporter> exporter)
{
    // The exporter has worked on its own copy since its checks.
    KVjob* job = model->startJobOnProject(
        model->projectId(model->currentProjectIndex()), -1, KestrelvaneModel::JobResult::Nothing,
        [copy, exporter](KVprj*, std::string*) {
            // Both shared pointers are captured, which keeps the copy alive for run() after the
            // calling functions have returned.
            const bool ok = exporter->run();
            return ok ? KVjobOutcome::Done : exporter->wasCancelled() ? KVjobOutcome::Cancelled : KVjobOutcome::Failed;
        },
        [parent = QPointer<QWidget>(parent), exporter](KVjobOutcome, const QString&, int, const KVprj&) {
            // The QPointer turns null if the parent widget is destroyed while the job runs, so no
            // dangling pointer reaches the prompt.
            if (!exporter->errorText().isEmpty())
                Prompt::critical(parent, tr("Error"), exporter->errorText());
        });
    // Without a job there is no progress to show.
    if (job)
        ProgressDialog::showFor(job, parent);
}

void runBitwig(QWidget* parent, KestrelvaneModel* model, std::shared_ptr<KVprj> copy, const TemplateExportRequest& request)
{
    KVprj* project = copy.get();
    auto exporter = std::make_shared<BitwigExporter>(project, request.target);
    exporter->setExportSettings(request.word);
    // Checked before the tagging dialog opens, so the user does not fill in tags for an export
    // that cannot run.
    if (!templatesPresent(parent, *exporter))
        return;
    ExportTaggingDialog tagging(parent);
    if (KVtemplateExportDialogs().execTagging(tagging) != QDialog::Accepted)
        return;
    exporter->setTags(tagging.tags());
    runExporter(parent, model, copy, exporter);
}

void runNamed(QWidget* parent, KestrelvaneModel* model, std::shared_ptr<KVprj> copy, const TemplateExportRequest& request)
{
    KVprj* project = copy.get();
    // Whatever is neither Deluge nor Quantum counts as Prophet X here; the caller lets only these
    // three kinds through.
    const int target = request.kind == ExportKind::Deluge    ? ExportFileNameDialog::Deluge
                       : request.kind == ExportKind::Quantum ? ExportFileNameDialog::Quantum
                                                             : ExportFileNameDialog::ProphetX;
    ExportFileNameDialog dialog(target, request.target, parent);
    dialog.proposeName(KVutil_fromRecordText(project->name, sizeof project->name));
    // A second pass happens only when the program number is taken. The dialog lives outside the
    // loop and so keeps its input for the next try.
    for (;;) {
        if (KVtemplateExportDialogs().execFileName(dialog) != QDialog::Accepted)
            return;
        const ExportFileNameResult names = dialog.result();
        // Built anew on each pass, because the path and folders come from the names just entered.
        std::shared_ptr<TemplateExporter> exporter;
        if (request.kind == ExportKind::Deluge) {
            // The target comes without a closing slash: "E:/card" and the name "Pad" give
            // "E:/card/Pad.XML".
            exporter.reset(new DelugeExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".XML")));
        } else if (request.kind == ExportKind::Quantum) {
            exporter.reset(new QuantumExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".map")));
        } else {
            auto* prophet = new ProphetXExporter(project, request.target + QLatin1Char('/') + names.fileName + QStringLiteral(".zip"));
            // Must precede the check for an existing program number below, which concerns the
            // chosen user bank and category.
            prophet->setTargetFolders(names.categoryFolder, names.userBankFolder);
            exporter.reset(prophet);
        }
        exporter->setExportSettings(request.word);
        if (!templatesPresent(parent, *exporter))
            return;
        // The cast gives null for the Deluge and Quantum exporters, which skip these checks.
        if (auto* prophet = dynamic_cast<ProphetXExporter*>(exporter.get())) {
            // This check and the velocity check concern the project itself, which no other name
            // could mend, so both end the export instead of asking again.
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
            if (prophet->programNumberExists()) {
                Prompt::information(parent, tr("Info"),
                                    tr("A program with the same number (%1) already exists in this user-bank/category.")
                                        .arg(names.fileName.left(2)));
                // Back to the name dialog, where another number can be chosen. The number in the
                // message is the first two characters of the file name, "07" of "07 Pad".
                continue;
            }
        }
        runExporter(parent, model, copy, exporter);
        return;
    }
}

} // namespace

// Returns a reference to the one shared set, so a caller can replace either function and later
// exports use the replacement. By default both open the dialog modally and return its result code.
TemplateExportDialogs& KVtemplateExportDialogs()
{
    static TemplateExportDialogs dialogs{[](ExportFileNameDialog& d) { return d.exec(); },
                                         [](ExportTaggingDialog& d) { return d.exec(); }};
    return dialogs;
}

// Does nothing without a model or a current project, or for a kind that has no template export.
void KVrunTemplateExport(QWidget* parent, KestrelvaneModel* model, const TemplateExportRequest& request)
{
    const KVprj* project = model ? model->currentProject() : nullptr;
    if (!project)
        return;
    // The exporter works on a copy from the start (its checks too), taken
    // after the pre-check whose key flags stay in the records.
    char text[KV_MSG_SIZE];
    // Must stay before copyOf(), or the copy would carry the key flags from before the check.
    model->checkProjectForExport(model->currentProjectIndex(), text);
    std::shared_ptr<KVprj> copy = ModelValues::copyOf(project);
    if (!copy) {
        Prompt::critical(parent, tr("Error"), tr("not enough memory for a copy of the Project"));
        return;
    }
    // The copy is passed on as a shared pointer; if the user cancels, the last owner frees it and
    // no job has been started.
    if (request.kind == ExportKind::Bitwig)
        runBitwig(parent, model, copy, request);
    else if (request.kind == ExportKind::Deluge || request.kind == ExportKind::Quantum ||
             request.kind == ExportKind::ProphetX)
        runNamed(parent, model, copy, request);
}
