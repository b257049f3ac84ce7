#include "measurement/measurement_frame.h"

QString MeasurementFrame::usbChannel() {
    return QStringLiteral("usb");
}

MeasurementFrame MeasurementFrame::fromCamera(const QImage& image) {
    return {image, usbChannel(), false};
}

bool MeasurementFrame::valid() const {
    return !image.isNull() && channel == usbChannel();
}

QString contextText(const MeasurementFrame& frame) {
    // The microscope has a single connection type, so the first field never varies.
    return QStringLiteral("%1 · %2 × %3")
        .arg(QStringLiteral("USB"), QString::number(frame.image.width()),
             QString::number(frame.image.height()));
}
