/*
 * Decides whether a scale can be used and carries it to JSON and back. Reading itself never
 * reports a failure, so a caller runs calibrationFromJson first and asks valid() afterwards.
 * calibrationKey is built from the same objective, channel and size that the JSON holds as
 * members.
 */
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
    // NaN compares false with both bounds, so without isfinite it would pass as in range.
    if (!std::isfinite(micronsPerPixel) || micronsPerPixel < minMicronsPerPixel ||
        micronsPerPixel > maxMicronsPerPixel)
        return false;
    if (!std::isfinite(referenceMicrons) || referenceMicrons <= 0)
        return false;
    // The segment cannot be longer than the frame's diagonal, about 1468.6 pixels for 1280x720.
    // The lower bound also keeps the division below away from zero.
    if (!std::isfinite(referencePixels) || referencePixels < 10 ||
        referencePixels > std::hypot(double(size.width()), double(size.height())))
        return false;
    // The stored scale must follow from the stored reference, so an edited file cannot
    // silently carry a scale that nothing supports.
    const double expected = referenceMicrons / referencePixels;
    // The tolerance grows with the scale: 100 microns over 400 pixels give 0.25, which may be off
    // by 2.5e-10.
    return std::abs(micronsPerPixel - expected) <= std::max(micronsPerPixel * 1e-9, 1e-12);
}

QString calibrationKey(int objective, const QString& channel, const QSize& size) {
    // One arg() call substitutes all four in a single pass, so a "%3" within channel would stay
    // plain text.
    return QStringLiteral("%1/%2/%3x%4")
        .arg(QString::number(objective), channel, QString::number(size.width()),
             QString::number(size.height()));
}

QJsonObject calibrationToJson(const Calibration& c) {
    QJsonObject o;
    o.insert(QStringLiteral("objective"), c.objective);
    o.insert(QStringLiteral("channel"), c.channel);
    o.insert(QStringLiteral("width"), c.size.width());
    o.insert(QStringLiteral("height"), c.size.height());
    o.insert(QStringLiteral("micronsPerPixel"), c.micronsPerPixel);
    o.insert(QStringLiteral("referenceMicrons"), c.referenceMicrons);
    o.insert(QStringLiteral("referencePixels"), c.referencePixels);
    o.insert(QStringLiteral("savedAt"), c.savedAt);
    return o;
}

Calibration calibrationFromJson(const QJsonObject& o) {
    Calibration c;
    c.objective = o.value(QStringLiteral("objective")).toInt(0);
    c.channel = o.value(QStringLiteral("channel")).toString();
    c.size = QSize(o.value(QStringLiteral("width")).toInt(0),
                   o.value(QStringLiteral("height")).toInt(0));
    c.micronsPerPixel = o.value(QStringLiteral("micronsPerPixel")).toDouble(0);
    c.referenceMicrons = o.value(QStringLiteral("referenceMicrons")).toDouble(0);
    c.referencePixels = o.value(QStringLiteral("referencePixels")).toDouble(0);
    c.savedAt = o.value(QStringLiteral("savedAt")).toString();
    // The flag has no JSON member, so whatever is read back counts as not demo.
    c.demo = false;
    return c;
}
