#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "app/camera_record.h"

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action { Run, Help, Version, ListCameras, ResetSettings, Error };

    Action action = Action::Run;
    // The help or version text to print, or the error message.
    QString text;
    // --camera: the camera to start with instead of the stored one; never stored.
    QByteArray camera;
    bool autoConnect = true;

    // Needs a QCoreApplication (the help text names the executable).
    static CommandLine parse(const QStringList& arguments);

    // What --list-cameras prints: a line per camera with its stable identity (what --camera
    // takes, as does the device path), the device path, the name, and whether it is recognised
    // as the microscope; tab-separated after a heading line.
    static QString cameraList(const QList<CameraRecord>& cameras,
                              const std::function<bool(const CameraRecord&)>& recognised);
    // The camera --camera names, by its device path or its stable identity; -1 when none.
    static int findCamera(const QList<CameraRecord>& cameras, const QByteArray& wanted);
    // Said on standard error and in the notice when the camera named is not there.
    static QString unknownCameraText(const QByteArray& wanted);
};
