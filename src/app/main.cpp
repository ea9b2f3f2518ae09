#include "BuildConfig.h"

#include <QApplication>
#include <QTextStream>

// The application shell arrives with its own issue; until then the program only reports what it is.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QString::fromLatin1(corvane::build::version));
    QTextStream(stderr) << "Corvane " << corvane::build::version
                        << ": the application window is not built yet; backend "
                        << qEnvironmentVariable("CORVANE_BACKEND_URL", QString::fromLatin1(corvane::build::backendUrl))
                        << "\n";
    return 0;
}
