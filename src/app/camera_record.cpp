/*
 * Copies Qt's camera devices and formats into plain records. The list overload hands each device
 * to the single one, which adds the default sysfs root and passes on to the overload that fills
 * the record.
 */
#include "app/camera_record.h"

#include <QCameraDevice>
#include <QCameraFormat>

#include "app/camera_identity.h"
#include "app/platform_ui.h"

CameraRecord::Mode CameraRecord::Mode::from(const QCameraFormat& format) {
    return {format.resolution(), format.maxFrameRate(), format.pixelFormat()};
}

CameraRecord CameraRecord::from(const QCameraDevice& device, const QString& sysfsRoot) {
    CameraRecord record;
    record.id = device.id();
    record.description = device.description();
    const QList<QCameraFormat> formats = device.videoFormats();
    for (const QCameraFormat& format : formats)
        record.modes.append(Mode::from(format));
    // Has to follow the id, by which readUsb looks up the USB device. The result may be ignored:
    // without such a device the USB fields stay empty.
    CameraIdentity::readUsb(sysfsRoot, &record);
    return record;
}

CameraRecord CameraRecord::from(const QCameraDevice& device) {
    return from(device, PlatformUi::sysfsRootDefault());
}

QList<CameraRecord> CameraRecord::from(const QList<QCameraDevice>& devices) {
    QList<CameraRecord> records;
    for (const QCameraDevice& device : devices)
        records.append(from(device));
    return records;
}
