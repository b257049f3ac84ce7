#pragma once

#include <QString>

#include <cstdint>

struct AVIOContext;

// The file a recording writes, under libavformat's muxer through a descriptor of our own: each
// finished fragment is pushed to the disk at once (so that a crash or a power cut loses at most
// the fragment being written), and after a failed write the file is cut back to its last whole
// fragment, which keeps it playable and gives the room of the broken tail back.
//
// Used by the encoder thread only.
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Creates (or truncates) the file and holds its writer's lock (flock) until close(). False
    // with the errno in error().
    bool open(const QString& path);
    // The muxer's output: write only, never seeks (the file is only ever appended to).
    AVIOContext* io() const { return context; }

    // Called where the muxer has just completed a fragment (or the header, or the trailer):
    // hands its buffered bytes to the file and waits until the disk holds them.
    bool sync();
    // After a failure: the file ends with the last fragment sync() saw complete.
    void cutToLastFragment();
    // Releases the descriptor and the muxer's output; the file stays. False when closing failed.
    bool close();

    int error() const { return errorCode; }
    // The failed call and errno in English, for the developer log ("write: ENOSPC (...)").
    QString failure() const { return failedCall; }
    qint64 bytesWritten() const { return written; }
    qint64 bytesOnDisk() const { return durable; }

    // Test seam: writing beyond `bytes` fails with the errno `code`, as a full disk or a removed
    // stick would.
    void failBeyond(qint64 bytes, int code);

    static int write(void* opaque, const uint8_t* data, int size);

private:
    bool fail(const char* call, int code);

    int fd = -1;
    AVIOContext* context = nullptr;
    qint64 written = 0;  // bytes handed to the file
    qint64 durable = 0;  // bytes of whole fragments the disk has confirmed
    qint64 limit = -1;
    int limitCode = 0;
    int errorCode = 0;
    QString failedCall;
};

// The Russian words for a write failure, for "Не удалось сохранить видео: %1" and the like.
QString writeFailureText(int code);
