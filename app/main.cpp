/*
 * Registers the bundled resources and creates the application, then sets up logging. Processes the
 * command line, then shows the main window and runs the event loop.
 */
#include <QApplication>
#include <QTextStream>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "logging/loggers.h"

int main(int argc, char *argv[])
{
    // The resource lists live in a static library.
    Q_INIT_RESOURCE(images);
    Q_INIT_RESOURCE(pid);

    QApplication application(argc, argv);
    initLoggers(8192, 10);
    writeStartHeader();

    QTextStream out(stdout);
    // A nonzero result ends the program with -1 before any window exists.
    if (processArguments(argc, argv, out) != 0)
        return -1;

    MainWindow window;
    window.show();
    return application.exec();
}
