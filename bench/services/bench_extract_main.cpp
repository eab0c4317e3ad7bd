// One extraction through the installer component, as its own small process so
// that its time and memory can be measured alone. It carries only the
// installer and the registry storage it looks the log up in (none is registered).
// With --check the package is first checked against a declared SHA-256 and size by
// the launcher's own check, as the launcher does before it unpacks a signed package.

#include "core/ComponentRegistry.h"
#include "core/IOrbLog.h"
#include "services/installer/OrbInstaller.h"
#include "workflow/OrbPackageFile.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QString checkSha256;
    qint64 checkSize = -1;
    if (argc >= 4 && std::strcmp(argv[1], "--check") == 0) {
        checkSha256 = QString::fromLatin1(argv[2]);
        checkSize = std::atoll(argv[3]);
        argv += 3;
        argc -= 3;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s [--check SHA256 SIZE] ARCHIVE DEST [THREADS]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    // Progress debug lines would cost more than they tell here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const QString dest = QString::fromLocal8Bit(argv[2]);
    if (!checkSha256.isEmpty()) {
        QString why;
        if (!OrbPackageFile::Matches(archive, checkSha256, checkSize, &why)) {
            std::fprintf(stderr, "package check: %s\n", qPrintable(why));
            return 3;
        }
    }
    OrbInstaller installer;
    installer.Init();
    if (argc == 4)
        installer.setExtractThreads(std::atoi(argv[3]));
    int rc = 1;
    QObject::connect(&installer, &OrbInstaller::sigExtractGameFinished, &app, [&] {
        const OrbExtractReport report = installer.lastExtractReport();
        rc = report.outcome == OrbExtractReport::Complete ? 0 : 2;
        if (rc != 0)
            std::fprintf(stderr, "installer: outcome %d, %s\n", int(report.outcome), qPrintable(report.error));
        app.quit();
    });
    QTimer::singleShot(0, &app, [&] { installer.extractDir(archive, dest, IOrbArchieve::extractGame); });
    app.exec();
    installer.Uninit();
    return rc;
}
