#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action { Run, Help, Version, ResetSettings, Error };

    Action action = Action::Run;
    // The help or version text to print, or the error message.
    QString text;
    // --camera: the camera to start with instead of the stored one; never stored.
    QByteArray camera;
    bool autoConnect = true;

    // Needs a QCoreApplication (the help text names the executable).
    static CommandLine parse(const QStringList& arguments);
};
