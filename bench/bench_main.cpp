// Benchmarks of the hot paths. Each area adds its cases in a file of its own
// beside this one. The interface's cases draw on Qt's offscreen platform
// unless the environment chose one.
#include <QApplication>
#include <QOpenGLContext>
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed, on purpose: widgets some benchmarks keep in
    // function-local statics are destroyed at exit and need the application
    // then, and an application destroyed at exit would come after Qt's own
    // statics made since it was built (the current OpenGL context's storage,
    // which a window's destructor asks for under X).
    static int qtArgc = argc;
    new QApplication(qtArgc, argv);
    // The thread storage a window's destructor reads under X is made now,
    // before any benchmark's static, so that it outlives them all at exit.
    QOpenGLContext::currentContext();
    std::setlocale(LC_NUMERIC, "C");
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
