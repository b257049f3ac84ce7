/*
 * Builds the report as one string: versions and time, then the cameras with their modes, then the
 * journal and the developer log.
 */
#include "app/diagnostics_report.h"

QString DiagnosticsReport::text(const QString& version, const QString& qtVersion,
                                const QDateTime& now, const QList<CameraRecord>& cameras,
                                const QString& journal, const QStringList& developerLog) {
    // One arg() call with three strings fills the places in a single pass, so a "%2" inside the
    // version would stay as text.
    QString out = QStringLiteral("Бравик Duz — Тесса %1\nQt %2\n%3\n\nКамеры системы:\n")
                      .arg(version, qtVersion, now.toString(Qt::ISODate));
    for (const CameraRecord& camera : cameras) {
        out += camera.description + QLatin1Char('\n') + QString::fromUtf8(camera.id) +
               QLatin1Char('\n');
        // number() keeps six significant digits, so a rate of 29.97003 is printed as 29.97.
        for (const CameraRecord::Mode& mode : camera.modes)
            out += QStringLiteral("  %1x%2 %3 fps %4\n")
                       .arg(mode.size.width())
                       .arg(mode.size.height())
                       .arg(QString::number(double(mode.maxFps)))
                       .arg(QVideoFrameFormat::pixelFormatToString(mode.pixelFormat));
    }
    out += QLatin1Char('\n') + journal + QLatin1Char('\n');
    if (!developerLog.isEmpty())
        out += QStringLiteral("\nТехнические подробности:\n") +
               developerLog.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return out;
}
