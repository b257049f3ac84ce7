#include "visual/scale_bar.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMargin = 16;      // from the corner of the area
constexpr double kThickness = 4;    // of the bar
constexpr double kOutline = 1.5;    // dark edge around bar and letters
constexpr double kFontPixels = 13;  // of the label
constexpr double kGap = 4;          // between label and bar

// Length n of the series: 0.1, 0.2, 0.5, 1, 2, 5, … micrometres.
double seriesLength(int n) {
    static const double mantissa[] = {1, 2, 5};
    return ScaleBar::shortestMicrons * mantissa[n % 3] * std::pow(10.0, n / 3);
}

}  // namespace

std::optional<ScaleBar::Length> ScaleBar::choose(double pixelsPerMicron, double width) {
    if (!std::isfinite(pixelsPerMicron) || !(pixelsPerMicron > 0) || !std::isfinite(width) ||
        !(width > 0))
        return std::nullopt;
    const double room = width * maxShare;
    std::optional<Length> best;
    for (int n = 0;; ++n) {
        const double microns = seriesLength(n);
        if (microns > longestMicrons * 1.0001)
            break;
        const double pixels = microns * pixelsPerMicron;
        // A hair of tolerance: a bar that comes out at exactly a quarter by the numbers counts.
        if (pixels > room * (1 + 1e-9))
            break;
        best = Length{microns, pixels, label(microns)};
    }
    return best;
}

QString ScaleBar::label(double microns) {
    const QLocale russian(QLocale::Russian);
    // Rounded to the series' own digits, so that 0.1 × 3 never prints as 0,30000000000000004.
    if (microns <= 100.0001)
        return QStringLiteral("%1 мкм").arg(russian.toString(microns, 'g', 3));
    return QStringLiteral("%1 мм").arg(russian.toString(microns / 1000, 'g', 3));
}

// On whole pixels: a crisp bar reads better, and its length is off by half a pixel at most.
QRectF ScaleBar::barRect(const QRectF& area, const Length& length, double unit) {
    const double right = std::round(area.right() - kMargin * unit);
    const double bottom = std::round(area.bottom() - kMargin * unit);
    const double pixels = std::round(length.pixels);
    const double thickness = std::max(1.0, std::round(kThickness * unit));
    return QRectF(right - pixels, bottom - thickness, pixels, thickness);
}

void ScaleBar::paint(QPainter& painter, const QRectF& area, const Length& length, double unit) {
    if (!(length.pixels > 0))
        return;
    const QRectF bar = barRect(area, length, unit);

    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(std::max(1, int(std::lround(kFontPixels * unit))));
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double textWidth = metrics.horizontalAdvance(length.label);
    // Centred over the bar, but never beyond the area's right margin.
    double textLeft = bar.center().x() - textWidth / 2;
    textLeft = std::min(textLeft, bar.right() - textWidth);
    const QPointF baseline(textLeft, bar.top() - kGap * unit - metrics.descent());

    QPainterPath shape;
    shape.addRect(bar);
    shape.addText(baseline, font, length.label);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The outline first, twice as wide as it shows: its inner half is covered by the fill.
    painter.setPen(QPen(QColor(0, 0, 0, 200), 2 * kOutline * unit, Qt::SolidLine, Qt::SquareCap,
                        Qt::MiterJoin));
    painter.drawPath(shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(shape);
    painter.restore();
}

double ScaleBar::unitFor(const QSize& picture) {
    return std::max(1.0, std::min(picture.width(), picture.height()) / 540.0);
}

QImage ScaleBar::burnedIn(const QImage& image, double micronsPerPixel) {
    if (image.isNull() || !(micronsPerPixel > 0))
        return image;
    const std::optional<Length> length = choose(1 / micronsPerPixel, image.width());
    if (!length)
        return image;
    // Painting needs a format QPainter draws on; the camera's RGB32 already is one.
    QImage out = image.format() == QImage::Format_RGB32 ||
                         image.format() == QImage::Format_ARGB32 ||
                         image.format() == QImage::Format_ARGB32_Premultiplied
                     ? image.copy()
                     : image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&out);
    paint(painter, QRectF(out.rect()), *length, unitFor(out.size()));
    painter.end();
    return out;
}

void ScaleBar::setScaleText(QImage& image, double micronsPerPixel, int objective,
                            const QString& calibratedAt) {
    image.setText(QStringLiteral("MicronsPerPixel"), QString::number(micronsPerPixel, 'g', 12));
    image.setText(QStringLiteral("Objective"), QString::number(objective));
    image.setText(QStringLiteral("CalibrationDate"), calibratedAt);
    // The same scale in the PNG's own physical size (pHYs), the one field image-analysis tools
    // read without knowing our keys.
    if (const int perMetre = pixelsPerMetre(micronsPerPixel); perMetre > 0) {
        image.setDotsPerMeterX(perMetre);
        image.setDotsPerMeterY(perMetre);
    }
}

int ScaleBar::pixelsPerMetre(double micronsPerPixel) {
    if (!std::isfinite(micronsPerPixel) || micronsPerPixel <= 0)
        return 0;
    const double perMetre = 1e6 / micronsPerPixel;
    return perMetre >= 1 && perMetre <= std::numeric_limits<int>::max() ? int(std::lround(perMetre))
                                                                        : 0;
}
