#pragma once

#include <QProcess>
#include <QString>

// Every frame of the file decodes without a complaint of the stock ffmpeg; empty when clean.
// "-fps_mode vfr": the null muxer would otherwise put each frame on the grid of the nominal rate
// and call two frames that arrived within one step of it (a camera's jitter) an error of the file.
inline QString decodingErrors(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-fps_mode"), QStringLiteral("vfr"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60000))
        return QStringLiteral("ffmpeg did not finish");
    const QString out = QString::fromUtf8(ffmpeg.readAll()).trimmed();
    return ffmpeg.exitCode() == 0 && out.isEmpty()
               ? QString()
               : QStringLiteral("exit %1: %2").arg(ffmpeg.exitCode()).arg(out);
}
