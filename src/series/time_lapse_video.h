#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include "recording/video_encoder.h"

// The video of a time-lapse series: one frame per shot, the n-th stamped at n / playback rate
// seconds whatever the time between the shots, so the file plays the series at that rate.
//
// Written by the recorder's encoder. Shots are precious, so none is dropped: a shot that finds
// the encoder busy waits in a short queue (shots come a second apart at most, far slower than
// the encoder takes them).
//
// ADAPTER until the encoder's per-shot mode is in: the file is then written with a keyframe and
// a fragment per shot, so that it plays up to the last shot whatever ends the program. Until
// then the encoder writes its live-video layout and only a finished file is playable.
class TimeLapseVideo : public QObject {
    Q_OBJECT
public:
    static constexpr double minRate = 10;
    static constexpr double maxRate = 30;

    explicit TimeLapseVideo(QObject* parent = nullptr);
    ~TimeLapseVideo() override;

    // Creates the file and starts the encoder for frames of `size`. False with a Russian message.
    bool open(const QString& path, const QSize& size, double playbackRate, QString* error);
    // One shot. Its size must be the size given to open(); others are refused (false).
    bool add(const QImage& shot);
    // Ends the file once every queued shot is in it; finished() follows.
    void finish();

    bool isOpen() const { return opened; }
    QString path() const { return filePath; }
    // Shots handed to the encoder or waiting for it.
    int frames() const { return framesAdded; }

    // Test seam: while held, the encoder takes no frame (shots queue up).
    void holdEncoder(bool held) { encoder.setHeld(held); }

signals:
    // The file is complete (ok) or ended by an error, with the Russian reason.
    void finished(bool ok, const QString& error);

private:
    void sendQueued();
    void stateChanged(VideoEncoder::State state);

    VideoEncoder encoder;
    QList<QImage> queue;
    QSize frameSize;
    QString filePath;
    QString errorText;
    double rate = 15;
    int framesAdded = 0;
    int framesSent = 0;
    bool opened = false;
    bool finishing = false;
};
