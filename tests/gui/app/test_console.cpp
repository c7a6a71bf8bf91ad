// The console of the program, as a process: stderr passes through the gate of
// the audio libraries' messages, yet a dying program's last words reach it
// whole, a child process writes to it after the program has ended, and the
// program's end lets no left-behind thread flood it. Each case starts
// console_program (the program's console handling, then what the case names)
// with stderr in a file, as a redirected console.
#include "kv_test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    std::string console; // what reached stderr
    double seconds = 0;
};

ProgramRun runProgram(const QStringList& arguments, const QStringList& environment = {})
{
    QTemporaryDir folder;
    ProgramRun run;
    if (!folder.isValid())
        return run;
    const QString path = folder.filePath("console");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& assignment : environment)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    program.setProcessEnvironment(env);
    program.setStandardErrorFile(path);
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    program.start(KV_CONSOLE_PROGRAM, arguments);
    run.finished = program.waitForFinished(120000);
    run.seconds = clock.elapsed() / 1000.0;
    run.status = program.exitStatus();
    run.exitCode = program.exitCode();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        run.console = file.readAll().toStdString();
    return run;
}

bool isLeftOutCount(const std::string& line)
{
    static const std::regex leftOut(R"(\(\d+ more messages of the audio libraries were left out\))");
    return std::regex_match(line, leftOut);
}

} // namespace

// Every way the program dies writes its last words whole, each time: a line
// before abort(), an assertion while a library thread floods the gate (which
// then most likely leaves the assertion's line out), an exception out of main,
// a fatal Qt message of two lines, and Qt's failure to start on a display
// that is not there (a fatal message of several lines).
TEST(Console, ADyingProgramsLastWordsReachItWhole)
{
    struct Case {
        const char* what;
        QStringList environment;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"abort", {}, {"the last words before an abort\n"}},
        {"assert in flood", {}, {"Assertion `!\"the last words of an assertion\"' failed.\n"}},
        {"throw",
         {},
         {"terminate called after throwing an instance of 'std::runtime_error'\n",
          "  what():  the last words of a throw\n"}},
        {"qFatal", {}, {"the last words of qFatal,\non two lines\n"}},
        {"no display",
         {"QT_QPA_PLATFORM=xcb", "DISPLAY=:none"},
         {"This application failed to start because no Qt platform plugin could be initialized.",
          "Available platform plugins are: "}},
    };
    // A loss was seen once in a few runs: each case runs a few times.
    for (int round = 0; round < 5; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", run " + std::to_string(round + 1));
            const ProgramRun run = runProgram({c.what}, c.environment);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.status, QProcess::CrashExit) << run.console;
            for (const std::string& words : c.words)
                EXPECT_NE(run.console.find(words), std::string::npos) << run.console;
        }
    }
}

// A child the program starts writes to the console after the program has
// ended: it has the console itself, not a pipe whose reader went with the
// program.
TEST(Console, AChildWritesToItAfterTheProgramHasEnded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString go = folder.filePath("go");
    const QString done = folder.filePath("done");
    QTemporaryDir consoleFolder;
    ASSERT_TRUE(consoleFolder.isValid());
    const QString console = consoleFolder.filePath("console");
    QProcess program;
    program.setStandardErrorFile(console);
    program.start(KV_CONSOLE_PROGRAM, {"child", go, done});
    ASSERT_TRUE(program.waitForFinished(120000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_TRUE(kvWaitUntil([&] { return QFile::exists(done); })) << "the child did not write after the program";
    QFile file(console);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_NE(text.find("the program ends\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the child writes after the program\n"), std::string::npos) << text;
}

// A library thread writes in a loop while main returns: after main's last
// line, through the process's end, the gate still holds it to a few lines a
// second, and the count of those left out is told at the end.
TEST(Console, AThreadWritingWhileTheProgramEndsIsHeldToAFewLines)
{
    const ProgramRun run = runProgram({"quit in flood"}, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    const size_t mark = run.console.find("main ends\n");
    ASSERT_NE(mark, std::string::npos) << run.console.substr(0, 2000);
    std::vector<std::string> after;
    for (const QByteArray& line : QByteArray::fromStdString(run.console.substr(mark)).split('\n').mid(1))
        if (!line.isEmpty())
            after.push_back(line.toStdString());
    // Five lines and a count a second, for each second the program ran.
    const long most = 6 * (static_cast<long>(std::ceil(run.seconds)) + 1);
    EXPECT_LE(static_cast<long>(after.size()), most) << run.console.substr(0, 2000);
    bool counted = false;
    for (const std::string& line : after)
        counted = counted || isLeftOutCount(line);
    EXPECT_TRUE(counted) << run.console.substr(0, 2000);
}
