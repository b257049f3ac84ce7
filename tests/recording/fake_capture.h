#pragma once

#include <QImage>
#include <QObject>

// Stands in for the capture session: the same names, driven by the test.
class FakeCapture : public QObject {
    Q_OBJECT
public:
    enum class Source { None, Usb };

    bool hasCurrentFrame() const { return current; }
    Source source() const { return origin; }
    QImage latestFrame() const { return latest; }
    double nominalFps() const { return fps; }

    bool current = true;
    Source origin = Source::Usb;
    QImage latest;
    double fps = 25;

signals:
    void frame(const QImage& image);
    void liveChanged(bool live);
};
