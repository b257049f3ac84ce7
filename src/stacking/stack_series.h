#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "camera_controls/camera_control.h"

class CameraControlBackend;
class Capture;

// Takes a focus series from the live capture. Where the camera has a manual focus, the focus is
// stepped from one end of a range to the other and one frame is taken per step: the first frame
// that arrives once the settling time after the write has passed, since focus motors move
// slowly. Without it, the user turns the knob and frames are taken at a steady rate until they
// say it is enough. Automatic focus is switched off while the series is taken and the focus is
// put back as it was afterwards.
class StackSeries : public QObject {
    Q_OBJECT
public:
    static constexpr int minSteps = 3;
    static constexpr int maxSteps = 30;
    static constexpr int minHandFrames = 2;
    static constexpr int maxHandFrames = 60;

    StackSeries(Capture& capture, std::unique_ptr<CameraControlBackend> controls,
                QObject* parent = nullptr);
    // Puts the focus back.
    ~StackSeries() override;

    // Opens the camera's controls; true when the focus can be stepped. Switches automatic focus
    // off, so that the focus stays where it is put.
    bool openFocus(const QByteArray& device);
    bool hasFocus() const { return focusRange.has_value(); }
    // The focus control as last read (range, step, value); only with hasFocus().
    CameraControl focusControl() const { return focusRange.value_or(CameraControl()); }
    bool setFocus(int value, QString* error);
    // The value on the camera's step grid nearest to `value`, within its range.
    int snapped(int value) const;

    // Steps the focus from nearValue to farValue in `steps` frames (3..30).
    void startStepped(int nearValue, int farValue, int steps, int settleMs);
    // Takes a frame every intervalMs until finish() or maxHandFrames.
    void startHand(int intervalMs);
    // Ends a hand series with the frames taken so far (at least minHandFrames).
    void finish();
    // Ends any series without a result.
    void cancel();
    bool isRunning() const { return running; }
    int taken() const { return int(frames.size()); }
    // Puts the focus back as it was before openFocus; safe to call more than once.
    void restoreFocus();
    // Test seam: a stepped series takes a step's frame only once this also says that the
    // camera's newest frame shows the focus value just written, so that a test need not trust a
    // settling time to be long enough on a slow machine.
    void setFocusShown(std::function<bool(int value)> shown) { focusShown = std::move(shown); }

signals:
    // One more frame; total is 0 in a hand series.
    void frameTaken(int taken, int total);
    void finished(const QList<QImage>& frames);
    void failed(const QString& text);

private:
    void nextStep();
    void takeFrame(const QImage& image);
    void fail(const QString& text);

    Capture& capture;
    std::unique_ptr<CameraControlBackend> controls;
    std::optional<CameraControl> focusRange;
    std::optional<CameraControl> original;
    QList<int> plan;
    QList<QImage> frames;
    QTimer settle;
    QTimer handTimer;
    std::function<bool(int value)> focusShown;
    bool running = false;
    bool armed = false;
};
