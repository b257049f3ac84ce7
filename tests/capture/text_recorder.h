/*
 * Collects the text a QPainter draws, so that a test can read it back. The painter asks the device
 * for its metrics and its engine, and the engine appends each text item it receives to the owning
 * recorder's public list, while shapes and pixmaps end in empty methods. The list keeps growing
 * over several paintings until the test clears it.
 */
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

// A paint device that keeps the texts painted on it, with their font and pen colour, and drops
// everything else. It shows which words a widget painted without reading glyphs off pixels.
class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QFont font;
        QColor colour;
        QPointF position;
    };

    explicit TextRecorder(QSize size) : deviceSize(size), engine(this) {}

    QList<Text> texts;

    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return deviceSize.width();
            case PdmHeight:
                return deviceSize.height();
            // A pixel is 25.4 / 96 mm, in whole numbers 254 / 960, to agree with the 96 dpi
            // reported below: 960 pixels give 254 mm.
            case PdmWidthMM:
                return deviceSize.width() * 254 / 960;
            case PdmHeightMM:
                return deviceSize.height() * 254 / 960;
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(devicePixelRatioFScale());
            default:  // encoded ratio metrics of newer Qt: not needed at ratio 1
                return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& position, const QTextItem& item) override {
            // The position goes through the painter's transform: a text drawn at (5, 5) after
            // translate(10, 0) is kept at (15, 5).
            owner->texts.append({item.text(), item.font(), painter()->pen().color(),
                                 painter()->transform().map(position)});
        }
        Type type() const override { return User; }

    private:
        TextRecorder* owner;
    };

    QSize deviceSize;
    // Mutable because paintEngine() is const but has to return a pointer to a non-const engine.
    mutable Engine engine;
};
