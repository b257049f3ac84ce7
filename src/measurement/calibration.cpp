#include "measurement/calibration.h"

#include "measurement/measurement_frame.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

bool Calibration::valid() const {
    if (objective < 1 || objective > 150)
        return false;
    if (channel != MeasurementFrame::usbChannel())
        return false;
    if (size.width() <= 1 || size.height() <= 1)
        return false;
    if (!std::isfinite(micronsPerPixel) || micronsPerPixel < minMicronsPerPixel ||
        micronsPerPixel > maxMicronsPerPixel)
        return false;
    if (!std::isfinite(referenceMicrons) || referenceMicrons <= 0)
        return false;
    if (!std::isfinite(referencePixels) || referencePixels < 10 ||
        referencePixels > std::hypot(double(size.width()), double(size.height())))
        return false;
    // The stored scale must follow from the stored reference, so an edited file cannot
    // silently carry a scale that nothing supports.
    const double expected = referenceMicrons / referencePixels;
    return std::abs(micronsPerPixel - expected) <= std::max(micronsPerPixel * 1e-9, 1e-12);
}

QString calibrationKey(int objective, const QString& channel, const QSize& size) {
    return QStringLiteral("%1/%2/%3x%4")
        .arg(QString::number(objective), channel, QString::number(size.width()),
             QString::number(size.height()));
}
