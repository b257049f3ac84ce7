#include "measurement/measurement_frame.h"

bool MeasurementFrame::valid() const {
    return !image.isNull() && channel == QLatin1String("usb");
}

QString contextText(const MeasurementFrame& frame) {
    // The microscope has a single connection type, so the first field never varies.
    return QStringLiteral("%1 · %2 × %3")
        .arg(QStringLiteral("USB"), QString::number(frame.image.width()),
             QString::number(frame.image.height()));
}
