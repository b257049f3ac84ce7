#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

// The H.264/MP4 back end of a video recording: libavformat's MP4 muxer, libx264 and libswscale,
// running on a thread of its own. The GUI thread only hands over implicitly shared QImages; the
// conversion to YUV 4:2:0 and the encoding happen on the encoder thread.
//
// The object lives on the GUI thread and reports there: the encoder thread never touches it, it
// posts events that are delivered through this object (and dropped when it is gone).
//
// Life of one recording: openFile() (synchronous, creates the file), configure(), record()
// (asynchronous; stateChanged(Recording) once the file header is written, or errorOccurred() and
// stateChanged(Stopped)), sendVideoFrame() while ready, stop() (asynchronous: the encoder drains,
// writes the index at the front of the file, closes it and reports stateChanged(Stopped)).
class VideoEncoder : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Starting, Recording, Stopping };

    explicit VideoEncoder(QObject* parent = nullptr);
    ~VideoEncoder() override;

    // The MP4 muxer is present.
    static bool isAvailable();
    // An H.264 encoder can be found and opened, and MP4 can carry its output.
    static bool isH264Supported();

    // Creates (or truncates) the output file. Only while stopped.
    bool openFile(const QString& path, QString* error);
    void configure(const QSize& size, double frameRate);
    void record();
    void stop();

    // For an owner that goes away while the encoder still finishes a file: waits at most `limit`
    // for the encoder thread to end, then delivers at once what it reported (errorOccurred,
    // stateChanged(Stopped)), without running an event loop. False when the thread did not end
    // in time; it then finishes the file on its own.
    bool finishWithin(std::chrono::milliseconds limit);

    // True when the encoder took the frame; false when it is busy (the caller keeps the frame and
    // offers it again on readyToSendVideoFrame) or not recording. Times in microseconds.
    bool sendVideoFrame(const QImage& image, qint64 startUs, qint64 endUs);

    State state() const { return currentState; }
    QString errorString() const { return lastError; }

    // Test seams over the encoder thread. While held, the thread takes no frame out of the
    // hand-over (starting and stopping still go on; a stop takes the frame it finds). ready()
    // is true while the thread waits for a frame: the next frame offered is taken at once.
    void setHeld(bool held);
    bool ready() const;

signals:
    void stateChanged(VideoEncoder::State state);
    void errorOccurred(const QString& text);
    void readyToSendVideoFrame();

private:
    struct Shared;  // what the encoder thread works on; outlives this object if need be

    void closeUnusedFile();
    void deliverState(quint64 recording, State state);
    void deliverError(quint64 recording, const QString& text, const QString& detail);
    void deliverReady(quint64 recording);

    std::shared_ptr<Shared> shared;
    std::thread worker;
    State currentState = State::Stopped;
    QString lastError;
    QSize size;
    double rate = 30;
    quint64 recordingNumber = 0;
    bool held = false;
};
