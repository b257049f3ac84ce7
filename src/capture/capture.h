#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#include "capture/capture_format.h"

class QCamera;
class QCameraDevice;
class QCameraFormat;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;

// The live camera session: opens one USB camera, turns its frames into images, keeps the most
// recent one and watches for a camera that never starts or stops delivering. One object serves
// every session; each session gets a new camera object.
class Capture : public QObject {
    Q_OBJECT
public:
    enum class Source { None = 0, Usb = 1 };

    // Monotonic milliseconds; replaceable so that the watchdog can be driven without waiting.
    using Clock = std::function<qint64()>;

    static constexpr qint64 currentFrameMs = 9999;
    static constexpr qint64 stallMs = 10000;
    static constexpr qint64 firstFrameMs = 15000;

    explicit Capture(QObject* parent = nullptr);
    ~Capture() override;

    // Starts a session on device; a null format asks for preferredUsbFormat. Returns whether the
    // session is still running on return.
    bool startUsb(const QCameraDevice& device, const QCameraFormat& format);
    // Ends the session, if any; safe at any time.
    void stop();

    static QCameraFormat preferredUsbFormat(const QCameraDevice& device);

    // The errno with which opening this node for reading fails (EACCES for a user outside the
    // camera's group); 0 when it opens.
    static int openError(const QByteArray& node);
    // The Russian text for a camera node the user has no right to open.
    static QString accessDeniedText(const QString& node);
    // The choice itself over plain modes, in the device's order: the index of the chosen one.
    static std::optional<int> preferredFormatIndex(const QList<CaptureFormat>& modes);

    // `prepare`, if given, turns the frame into the picture that is written (a mirror, a scale).
    bool savePng(const QString& path, QString* error,
                 const std::function<QImage(const QImage&)>& prepare = {}) const;

    double nominalFps() const;
    // The rate to assume for a mode reporting maxFps frames per second.
    static double nominalFpsFor(double maxFps);

    bool isRunning() const { return running; }
    bool isLive() const { return live; }
    Source source() const { return sessionSource; }
    QImage latestFrame() const { return latest; }
    quint64 generation() const { return sessionGeneration; }
    bool hasCurrentFrame() const;
    // A current frame of a running USB session: what a recording or a search may start on.
    bool hasCurrentUsbFrame() const;
    // Milliseconds since the latest frame (or the session's start, before the first one).
    qint64 msSinceFrame() const { return frameTimeValid ? sinceFrameMs() : 0; }

    // The sink of the running session (null when idle).
    QVideoSink* videoSink() const { return sink; }

    // Starts a session without a camera, fed only through videoSink(): for frame sources other
    // than a camera device, and for checking the session rules where no camera exists. maxFps
    // is what such a source would report as its mode's rate (0: unknown).
    void startWithoutCamera(const QString& description, double maxFps = 0);

    void setClock(Clock clock);
    // The periodic stall check that the watchdog timer runs every second.
    void checkWatchdog();
    bool watchdogActive() const { return watchdog.isActive(); }

    // Session events, stamped with the generation of the session they belong to; events of an
    // ended session are dropped.
    void receiveFrame(quint64 stamp, const QVideoFrame& videoFrame);
    void receiveCameraError(quint64 stamp, const QString& errorText);

signals:
    void frame(const QImage& image);
    void liveChanged(bool live);
    void message(const QString& text);

private:
    void beginSession();
    qint64 sinceFrameMs() const;

    QByteArray cameraId;  // of the running session, for the check after a camera error
    QCamera* camera = nullptr;
    QMediaCaptureSession* session = nullptr;
    QVideoSink* sink = nullptr;
    QTimer watchdog;
    qint64 frameTime = 0;  // when sinceFrame was last (re)started, by clock
    bool frameTimeValid = false;
    QImage latest;
    bool running = false;
    bool live = false;
    quint64 sessionGeneration = 0;
    Source sessionSource = Source::None;
    double sourceMaxFps = 0;  // of a session without a camera
    Clock clock;
};
