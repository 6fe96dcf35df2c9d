// The least a windowed one-shot program can do: show a window and end at
// the first tick of a 200 ms timer.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget w;
    w.resize(524, 355);
    w.setWindowTitle("Form1");
    QTimer::singleShot(200, Qt::PreciseTimer, &app, &QApplication::quit);
    w.show();
    return app.exec();
}
