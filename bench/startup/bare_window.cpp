// The yardstick of the start-up benchmark: a bare Qt Widgets main window of
// the program's size, started and measured the same way.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare Qt Widgets window"));
    window.resize(1280, 834);
    window.show();
    return app.exec();
}
