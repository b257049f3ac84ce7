#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QVideoFrameFormat>

class QCameraDevice;
class QCameraFormat;

// A camera as plain values. QCameraDevice and QCameraFormat cannot be made up outside Qt's media
// backend, so the decisions about cameras (selection, mode texts, the report) work on these and
// the Qt types are turned into them at the edge.
struct CameraRecord {
    struct Mode {
        QSize size;
        float maxFps = 0;
        QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_Invalid;

        static Mode from(const QCameraFormat& format);
    };

    QByteArray id;
    QString description;
    QList<Mode> modes;
    // The USB device the camera belongs to, as sysfs spells it; empty where there is none.
    QString usbVendor = {};
    QString usbProduct = {};
    QString serial = {};
    QString usbPort = {};  // the bus and port path, "1-2.3"

    // With the USB identity read below `sysfsRoot`.
    static CameraRecord from(const QCameraDevice& device, const QString& sysfsRoot);
    static CameraRecord from(const QCameraDevice& device);
    static QList<CameraRecord> from(const QList<QCameraDevice>& devices);
};
