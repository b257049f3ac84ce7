#pragma once

#include <QImage>
#include <QString>

// The page's address as a QR code for a pupil's phone camera.
namespace ShareQr {

// Black modules on white with the standard quiet zone of four modules, `modulePixels` pixels
// each; a null image when the text does not fit a QR code.
QImage image(const QString& text, int modulePixels);

}  // namespace ShareQr
