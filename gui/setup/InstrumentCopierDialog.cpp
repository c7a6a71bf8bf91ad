/*
 * Copies the current project once per listed program number, in two steps: a preview builds plan,
 * and OK works from plan alone. The preview parses the number list, reads up to 128 names from the
 * text file, fills in the name template and puts each program from 1 to 128 either into plan or
 * into a skipped list with a reason. Changing the numbers, the template or the text file goes
 * through discardPreview, which empties plan and disables OK. So processPrograms(true) has to
 * succeed before processPrograms(false) creates anything.
 */
#include "InstrumentCopierDialog.h"

#include "ui_InstrumentCopierDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

enum : unsigned { kHighestProgram = 128 };
// Bytes kept of one line of the text file; a longer line is over-long
// whatever the template makes of it.
enum : qint64 { kLineLimit = 1024 };

struct NameLine {
    QString text;
    bool overLong = false;
};

// The first `count` lines of the file (the names of programs 1..count), each
// bounded, so a huge file or line costs nothing.
QVector<NameLine> readNameLines(QFile& file, int count)
{
    QVector<NameLine> lines;
    while (lines.size() < count && !file.atEnd()) {
        QByteArray bytes;
        bool overLong = false;
        // A long line arrives in pieces of at most 1025 bytes. Pieces that no longer fit are still
        // read, then dropped, so the next entry begins at a real line start; otherwise the later
        // programs would get the wrong names.
        for (;;) {
            const QByteArray piece = file.readLine(kLineLimit + 1);
            // Nothing more to read, as after a last line without a line break.
            if (piece.isEmpty())
                break;
            if (bytes.size() + piece.size() > kLineLimit + 1)
                overLong = true;
            else
                bytes += piece;
            if (piece.endsWith('\n'))
                break;
        }
        while (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        NameLine line;
        line.text = KVutil_fromRecordText(bytes.constData(), static_cast<size_t>(bytes.size()) + 1).simplified();
        // The size test catches a last line of 1025 bytes without a line break: it fits in one
        // piece, so the loop does not flag it. 1024 bytes plus a line feed still pass.
        line.overLong = overLong || bytes.size() > kLineLimit;
        lines.append(line);
    }
    return lines;
}

QString programText(unsigned program)
{
    // Pads to three digits, so 7 becomes 007 and names that start with the number sort in program
    // order.
    return QStringLiteral("%1").arg(program, 3, 10, QLatin1Char('0'));
}

} // namespace

InstrumentCopierDialog::InstrumentCopierDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::InstrumentCopierDialog>()), model(model)
{
    ui->setupUi(this);
    // Only filters typing: an unfinished range such as "5-" can still stand in the field, and
    // parseProgramNumbers drops it.
    ui->lineEdit_numbersToProcess->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("([0-9]+(-[0-9]+)?|,{1})*")), ui->lineEdit_numbersToProcess));
    if (const KVprj* project = model->currentProject())
        setWindowTitle(tr("Instrument Copier (Template: %1)")
                           .arg(KVutil_fromRecordText(project->name, sizeof project->name)));
    else
        setWindowTitle(tr("Instrument Copier"));
    ui->pushButton_ok->setEnabled(false);
    connect(ui->lineEdit_numbersToProcess, &QLineEdit::textChanged, this, [this] { discardPreview(); });
    connect(ui->lineEdit_name, &QLineEdit::textChanged, this, [this] { discardPreview(); });
}

InstrumentCopierDialog::~InstrumentCopierDialog() = default;

void InstrumentCopierDialog::setTextFile(const QString& path)
{
    textFilePath = path;
    ui->lineEdit_textFile->setText(KVutil_toSlashPath(path));
    // The path is not covered by the two textChanged connections, so the preview is discarded
    // here.
    discardPreview();
}

void InstrumentCopierDialog::discardPreview()
{
    plan.clear();
    planShown = false;
    ui->plainTextEdit_preview->clear();
    ui->pushButton_ok->setEnabled(false);
}

// "3,5-7,9-8" gives 3, 5, 6, 7, as a backward range is dropped. Single numbers are not limited
// here: 0 or 500 gets through, and processPrograms leaves it out.
QVector<unsigned> InstrumentCopierDialog::parseProgramNumbers() const
{
    QVector<unsigned> numbers;
    for (const QString& piece : ui->lineEdit_numbersToProcess->text().split(QLatin1Char(','))) {
        bool ok = false;
        const unsigned number = piece.toUInt(&ok);
        if (ok) {
            numbers.append(number);
            continue;
        }
        const QStringList ends = piece.split(QLatin1Char('-'));
        if (ends.size() != 2)
            continue;
        bool firstOk = false, lastOk = false;
        const unsigned first = ends[0].toUInt(&firstOk);
        const unsigned last = ends[1].toUInt(&lastOk);
        if (!firstOk || !lastOk || last < first)
            continue;
        // Only 1..128 are used: a range like 1-4000000000 stops at 128.
        for (unsigned p = first; p <= last && p <= kHighestProgram; ++p)
            numbers.append(p);
    }
    return numbers;
}

bool InstrumentCopierDialog::processPrograms(bool preview)
{
    if (!preview) {
        if (!planShown)
            return false;
        // The loop runs over its own copy, so it stays valid even if plan changes while projects
        // are being made.
        const QVector<Copy> copies = plan;
        int failed = 0;
        QString reason;
        for (const Copy& copy : copies) {
            const KVresult made = model->duplicateProject(copy.name.toUtf8().toStdString());
            if (made.failed) {
                // Moving on at once keeps the program change below away from whichever project is
                // current after a failed copy. Only the last failure's reason is shown.
                ++failed;
                reason = QString::fromStdString(made.message);
                continue;
            }
            // Programs are stored counting from 0: program p sends p - 1.
            for (int i = 0; i < model->multisampleCount(); ++i)
                model->setMultisampleProgram(i, static_cast<int16_t>(copy.program - 1));
        }
        model->selectMultisample(model->currentMultisampleIndex(), true);
        if (failed > 0)
            Prompt::warning(this, tr("Instrument Copier"),
                            tr("%1 of %2 projects could not be created.\n%3").arg(failed).arg(copies.size()).arg(reason));
        return true;
    }

    // The old result goes first, so the early returns below leave OK disabled and nothing to
    // create.
    plan.clear();
    planShown = false;
    ui->pushButton_ok->setEnabled(false);
    QFile file;
    if (textFilePath.isEmpty()) {
        ui->plainTextEdit_preview->setPlainText(
            tr("No text file chosen: choose a text file with one program name per line to preview the copies."));
        return false;
    }
    std::string reason;
    if (!KVutil_openForReading(&file, textFilePath.toUtf8().constData(), &reason)) {
        ui->plainTextEdit_preview->setPlainText(tr("Error: the text file %1 cannot be read: %2")
                                                    .arg(KVutil_toSlashPath(textFilePath), QString::fromStdString(reason)));
        return false;
    }
    const QVector<NameLine> lines = readNameLines(file, kHighestProgram);
    file.close();

    const QString nameTemplate = ui->lineEdit_name->text();
    // Only a template with the name placeholder depends on the file's lines; without it, a
    // missing, empty or over-long line does not matter, though the file must still open.
    const bool usesName = nameTemplate.contains(QStringLiteral("<#n#>"));
    const bool haveTemplate = model->currentProject() != nullptr;
    // Programs listed first get the free places: with room for 3 and 5 usable programs, the last
    // two are skipped.
    const int room = KV_MAX_PROJECTS - model->projectCount();
    QVector<Skipped> skipped;
    for (unsigned p : parseProgramNumbers()) {
        if (p == 0 || p > kHighestProgram)
            continue;
        const int line = static_cast<int>(p) - 1;
        const QString name = line < lines.size() ? lines[line].text : QString();
        QString projectName = nameTemplate;
        // The number goes in before the name, so a number placeholder inside a name from the file
        // stays as it is.
        projectName.replace(QStringLiteral("<#i#>"), programText(p));
        projectName.replace(QStringLiteral("<#n#>"), name);
        const QByteArray bytes = projectName.toUtf8();
        char message[KV_MSG_SIZE] = {};
        // The first test that fits gives the reason. The missing-line test has to come before
        // lines[line] is read, and the room test comes last so that unusable names take up no
        // place.
        if (!haveTemplate)
            skipped.append({p, tr("there is no current project to copy")});
        else if (usesName && line >= lines.size())
            skipped.append({p, tr("no line in the file")});
        else if (usesName && lines[line].overLong)
            skipped.append({p, tr("the name is too long")});
        else if (usesName && name.isEmpty())
            skipped.append({p, tr("the line is empty")});
        else if (bytes.size() >= KV_NAME_SIZE)
            skipped.append({p, tr("the project name is too long")});
        else if (!KVutil_checkFileName(bytes.constData(), message, sizeof message))
            skipped.append({p, tr("the project name cannot be used as a file name")});
        else if (plan.size() >= room)
            skipped.append({p, tr("no room: at most %1 projects can be loaded").arg(KV_MAX_PROJECTS)});
        else
            plan.append({p, projectName});
    }
    ui->plainTextEdit_preview->setPlainText(previewText(skipped));
    // Set even if plan is empty: a preview that skips each program counts as shown, while OK stays
    // disabled.
    planShown = true;
    ui->pushButton_ok->setEnabled(!plan.isEmpty());
    return true;
}

QString InstrumentCopierDialog::previewText(const QVector<Skipped>& skipped) const
{
    QString text = tr("%1 project(s):\n\n").arg(plan.size());
    for (const Copy& copy : plan)
        text += copy.name + QLatin1Char('\n');
    if (skipped.isEmpty())
        return text;
    text += QLatin1Char('\n') + tr("%1 program(s) skipped:\n\n").arg(skipped.size());
    // Consecutive programs skipped for the same reason share one line.
    for (int i = 0; i < skipped.size();) {
        // i is the first and j the last entry of a run: 5, 6, 7 and 9 with one reason give
        // "Programs 005-007" and "Program 009".
        int j = i;
        while (j + 1 < skipped.size() && skipped[j + 1].reason == skipped[i].reason &&
               skipped[j + 1].program == skipped[j].program + 1)
            ++j;
        if (j == i)
            text += tr("Program %1: %2\n").arg(programText(skipped[i].program), skipped[i].reason);
        else
            text += tr("Programs %1-%2: %3\n")
                        .arg(programText(skipped[i].program), programText(skipped[j].program), skipped[i].reason);
        i = j + 1;
    }
    return text;
}

void InstrumentCopierDialog::on_pushButton_browse_clicked()
{
    const QFileInfo current(KVutil_toSlashPath(textFilePath));
    const QString start = !textFilePath.isEmpty() && current.exists() ? current.absolutePath() : QString();
    const QString chosen = Prompt::openFileName(this, tr("Select Text File"), start, tr("(*.txt)"));
    if (!chosen.isEmpty())
        setTextFile(chosen);
}

void InstrumentCopierDialog::on_pushButton_preview_clicked()
{
    processPrograms(true);
}

void InstrumentCopierDialog::on_pushButton_ok_clicked()
{
    // Copies that failed do not keep the dialog open, since processPrograms still returns true
    // after warning about them.
    if (processPrograms(false))
        accept();
}

void InstrumentCopierDialog::on_pushButton_cancel_clicked()
{
    reject();
}
