#pragma once

#include <QCameraFormat>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "capture/capture_format.h"
#include "capture/compressed_frame.h"

#include <memory>

class QCamera;
class QCameraDevice;
class QMediaCaptureSession;
class QVideoFrame;
class QVideoSink;
class FrameDecoder;
class ScreenDecoder;

// The live camera session: opens one USB camera, keeps a copy of each frame as it came (the
// Motion-JPEG or YUYV bytes, never the camera stack's own frame, which lends one of a few driver
// buffers), and watches for a camera that never starts or stops delivering (frames that do not
// decode count as none). One object serves every session; each session gets a new camera
// object.
//
// Each frame takes three ways:
//  - compressedFrame(): the copy as it came, for the recorder, at once on arrival;
//  - frame(): the picture for the screen, decoded on a thread of its own and reduced while
//    decoding to the screen scale set by setScreenScale() (full size until then); a session's
//    first picture is decoded on the GUI thread as it arrives, so that it shows at once;
//  - latestFrame(): the newest frame at full size, decoded on demand (once per frame) for
//    photos, measurement, search, focus stacking and whatever else needs the camera's pixels.
// Frames of formats other than Motion-JPEG and YUYV are converted by the camera stack, on the
// GUI thread, and reach the screen at full size at once.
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

    // The newest frame at full size while it is current; otherwise a null image, with the
    // Russian reason in error and the technical one in the developer log.
    QImage currentFrame(QString* error) const;
    // `prepare`, if given, turns the frame into the picture that is written (a mirror, a scale).
    bool savePng(const QString& path, QString* error,
                 const std::function<QImage(const QImage&)>& prepare = {}) const;

    double nominalFps() const;
    // The rate to assume for a mode reporting maxFps frames per second.
    static double nominalFpsFor(double maxFps);

    bool isRunning() const { return running; }
    // A frame of the running session has decoded (damaged ones do not make a session live).
    bool isLive() const { return live; }
    Source source() const { return sessionSource; }
    // The newest frame at full size; decoded on the first call after each frame.
    QImage latestFrame() const;
    // The newest frame as it came; null before the first one of a session.
    CompressedFrame latestCompressedFrame() const { return latest; }
    // The camera's frame size (not that of the screen's picture); empty before the first frame.
    QSize frameSize() const { return latest.size(); }
    // Screen pixels per camera pixel as the live view shows frames now: frame() carries
    // pictures reduced by 2, 4 or 8 where that still leaves at least one pixel per screen pixel.
    void setScreenScale(double scale);
    int screenReduction() const;
    // The size frame() pictures are shrunk to; invalid: as large as the reduction leaves them.
    QSize screenSize() const;
    // Test seam: while held, no frame is decoded for the screen.
    void holdScreenDecoding(bool held);
    // Test seam: returns once every frame handed to the screen's thread is decoded (or refused)
    // and the pictures made are delivered.
    void waitForScreenPictures();
    // The screen's decoder: a recorder decoding every frame anyway hands it the planes.
    ScreenDecoder& screenPath() { return *screenDecoder; }
    quint64 generation() const { return sessionGeneration; }
    bool hasCurrentFrame() const;
    // A current frame of a running USB session: what a recording or a search may start on.
    bool hasCurrentUsbFrame() const;
    // Milliseconds since the latest frame that decoded (or the session's start, before the
    // first one). Damaged frames do not count, here nor for the watchdog and hasCurrentFrame().
    qint64 msSinceFrame() const { return frameTimeValid ? sinceFrameMs() : 0; }
    // The same while a session runs: since a frame last reached the screen as a picture (or
    // since the session's start). 0 when no session runs.
    qint64 msSinceShownFrame() const { return running ? sinceFrameMs() : 0; }
    // The camera answered "busy" (another program streams from it) when the latest session
    // failed to start or to deliver its first frame.
    bool failedBusy() const { return busyAtFailure; }
    // Whether the node's capture queue belongs to another open descriptor: EBUSY on asking for
    // no buffers, which changes nothing on a free device.
    static bool deviceBusy(const QByteArray& node);

    // A photo in a larger mode (the camera's largest) than the one streaming. The camera is
    // opened afresh in that mode within the running session (Qt 6.4 cannot start a camera object
    // again), the first good frame of that size goes to `done`, and the camera goes back to the
    // streaming mode. Meanwhile no frame is emitted: the live view keeps the last one, and the
    // latest frame stays what it was. `done` gets a null image and a Russian reason when no
    // frame came or the session ended. False, and nothing started, unless the session is live
    // on a camera with no other still under way.
    using StillDone = std::function<void(const QImage& still, const QString& error)>;
    bool takeStill(const QCameraFormat& format, StillDone done);
    bool isTakingStill() const { return still != nullptr; }
    // The camera's largest mode when it is larger than the streaming one; null otherwise.
    QCameraFormat largerStillFormat() const;
    // The largest mode by area; of equal sizes Motion-JPEG, then the higher rate.
    static std::optional<int> largestFormatIndex(const QList<CaptureFormat>& modes);
    // Whether the n-th frame (from 1) of the wanted size after the switch may be the photo: not
    // the first ones (stale, or dark while the camera settles and its stored settings are
    // applied again), and not much darker than the live image was.
    static bool stillFrameUsable(const QImage& frame, int n, double liveLuma);
    // Mean brightness 0…255 over a grid of samples.
    static double meanLuma(const QImage& image);
    // Between the last live frame before the latest still and the first one after it.
    qint64 lastStillGapMs() const { return stillGapMs; }
    static constexpr int stillTimeoutMs = 8000;
    // Writes `image` as a PNG, on the disk before it takes its name. `quality` as QImage::save()
    // takes it for PNG: higher is faster and larger, -1 the usual compression.
    static bool writePng(const QImage& image, const QString& path, QString* error,
                         int quality = -1);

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
    // The picture of a new frame for the screen (see above); a null image when the session ends.
    void frame(const QImage& image);
    // Every frame as it came, on arrival.
    void compressedFrame(const CompressedFrame& frame);
    void liveChanged(bool live);
    // The camera was opened afresh in another mode within the running session (for a still and
    // back) and its first frame came: whatever Qt set up anew on the way (white balance and
    // other controls) may need the user's values again.
    void cameraRestarted();
    void message(const QString& text);

private:
    void beginSession();
    struct Still {
        StillDone done;
        QCameraFormat streaming;  // the mode to go back to
        QSize wanted;             // the still's size
        double liveLuma = 0;      // of the last live frame
        int frames = 0;           // of the wanted size so far
        bool returning = false;   // the still is taken; back to the streaming mode
        QElapsedTimer paused;     // since the last live frame
    };
    void restartCamera(const QCameraFormat& format);
    bool receiveStillFrame(const QVideoFrame& videoFrame);
    void finishStill(const QImage& image, const QString& error);
    void abortStill();
    qint64 sinceFrameMs() const;
    void screenPictureDecoded(const QImage& image, quint64 stamp);
    // A frame decoded into a picture for the screen.
    void pictureCame();

    QByteArray cameraId;  // of the running session, for the check after a camera error
    QCamera* camera = nullptr;
    QMediaCaptureSession* session = nullptr;
    QVideoSink* sink = nullptr;
    QTimer watchdog;
    // By clock: when a frame last decoded (the screen's picture of it came), or the session
    // started, or a still's pause ended.
    qint64 frameTime = 0;
    bool busyAtFailure = false;
    bool frameTimeValid = false;
    CompressedFrame latest;
    mutable QImage latestDecoded;  // latest at full size, once asked for
    mutable std::unique_ptr<FrameDecoder> fullDecoder;
    std::unique_ptr<ScreenDecoder> screenDecoder;
    double screenScale = 1;
    bool running = false;
    bool live = false;
    quint64 sessionGeneration = 0;
    Source sessionSource = Source::None;
    double sourceMaxFps = 0;  // of a session without a camera
    Clock clock;
    std::unique_ptr<Still> still;  // a still under way
    QTimer stillDeadline;
    quint64 cameraStamp = 0;  // frames of a camera replaced within the session are dropped
    qint64 stillGapMs = -1;
};
