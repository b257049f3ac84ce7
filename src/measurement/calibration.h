#pragma once

#include <QJsonObject>
#include <QSize>
#include <QString>

// The scale of one objective for frames of one channel and one size.
struct Calibration {
    int objective = 0;  // magnification as printed on the objective: 10 means 10x
    QString channel;
    QSize size;
    double micronsPerPixel = 0;
    double referenceMicrons = 0;  // real length of the reference segment
    double referencePixels = 0;   // the same segment in image pixels
    QString savedAt;              // UTC, Qt::ISODate without fractions of a second
    bool demo = false;            // made on a demonstration frame; never stored

    // The scales a microscope camera can have, from an oil objective on a large sensor to a
    // magnifier on a small one. Outside them the number is a typing slip, not a measurement.
    static constexpr double minMicronsPerPixel = 0.001;
    static constexpr double maxMicronsPerPixel = 1000;

    bool valid() const;
};

// Identity of a calibration and its member name in the calibration file, e.g. "10/usb/1280x720".
QString calibrationKey(int objective, const QString& channel, const QSize& size);

// A calibration as the calibration file and the wizard's draft write it, and back; a member that
// is missing reads as 0 or empty, so valid() tells whether it can be used.
QJsonObject calibrationToJson(const Calibration& c);
Calibration calibrationFromJson(const QJsonObject& o);
