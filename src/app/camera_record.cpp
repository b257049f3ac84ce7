#include "app/camera_record.h"

#include <QCameraDevice>
#include <QCameraFormat>

CameraRecord::Mode CameraRecord::Mode::from(const QCameraFormat& format) {
    return {format.resolution(), format.maxFrameRate(), format.pixelFormat()};
}

CameraRecord CameraRecord::from(const QCameraDevice& device) {
    CameraRecord record{device.id(), device.description(), {}};
    const QList<QCameraFormat> formats = device.videoFormats();
    for (const QCameraFormat& format : formats)
        record.modes.append(Mode::from(format));
    return record;
}

QList<CameraRecord> CameraRecord::from(const QList<QCameraDevice>& devices) {
    QList<CameraRecord> records;
    for (const QCameraDevice& device : devices)
        records.append(from(device));
    return records;
}
