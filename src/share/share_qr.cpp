/*
 * Encodes text as UTF-8 with libqrencode and paints the resulting modules into a grayscale image,
 * enlarged by whole pixels.
 */
#include "share/share_qr.h"

#include <qrencode.h>

namespace ShareQr {

QImage image(const QString& text, int modulePixels) {
    const QByteArray utf8 = text.toUtf8();
    QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return QImage();
    const int quiet = 4;
    // A 21-module code at 4 pixels each gives (21 + 8) * 4 = 116 pixels a side.
    const int side = (code->width + 2 * quiet) * modulePixels;
    QImage out(side, side, QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of a libqrencode cell tells black from white.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < modulePixels; ++dy) {
                uchar* line = out.scanLine((y + quiet) * modulePixels + dy);
                std::fill_n(line + (x + quiet) * modulePixels, modulePixels, uchar(0));
            }
        }
    }
    QRcode_free(code);
    return out;
}

}  // namespace ShareQr
