#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// A frame as a TIFF file that ImageJ and Fiji open with their scale set: 8-bit RGB, LZW, the
// resolution in pixels per micrometre with no resolution unit, and ImageJ's own description
// ("ImageJ=…", "unit=micron"), which those programs read for the unit. Empty on failure, with
// the technical reason in problem.
QByteArray scaledTiff(const QImage& image, double micronsPerPixel, QString* problem);
