#pragma once

#include <QDialog>
#include <QImage>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "panorama/panorama.h"

class Capture;
class PanoramaWorker;
class QLabel;
class QPushButton;

// «Панорама»: the user moves the slide by hand; the mosaic grows beside the live image, with the
// current field outlined, and says when the place on the slide is lost. Live frames are tracked
// on a thread of their own, the newest one whenever the last is done, so the window never waits
// for tracking. «Готово» blends the mosaic and saves it (or hands it to the saver) on a thread of
// its own, the window telling how far it is; «Измерить» opens it in the measuring window.
class PanoramaDialog : public QDialog {
    Q_OBJECT

public:
    using Saver = std::function<bool(const QImage& mosaic, QString* error)>;
    // The scale of the frames, that of the objective in use; the mosaic keeps it.
    struct Scale {
        double micronsPerPixel = 0;  // 0: not calibrated
        int objective = 0;
        QString calibratedAt;  // ISO 8601 UTC
    };
    // Opens a picture of the mosaic at its scale for measuring.
    using Measurer =
        std::function<void(const QImage& picture, double micronsPerPixel, int objective)>;

    // The measuring window gets the mosaic reduced to at most this many pixels a side.
    static constexpr int kMeasuredSide = 4096;

    explicit PanoramaDialog(Capture& capture, QWidget* parent = nullptr);
    ~PanoramaDialog() override;

    // When set, «Готово» hands the mosaic to it, on the blending thread; otherwise it saves a PNG
    // and a TIFF (where the scale is known) into the output folder.
    Saver saver;
    // Called on the blending thread before a blend starts (tests hold the thread there).
    std::function<void()> beforeBlending;
    // A blend for «Готово» or «Измерить», or the save after it, is under way.
    bool busy() const { return blender.joinable(); }
    // Closing asked the blend under way to stop; the window waits for it.
    bool stopping() const { return cancelled.load(); }
    // When set, «Измерить» hands the mosaic to it; otherwise the measuring window opens.
    Measurer measurer;
    void setScale(const Scale& scale) { frameScale = scale; }
    // Where «Готово» saves; the pictures folder until it is set.
    void setOutputFolder(const QString& folder) { outputFolder = folder; }
    bool saved() const { return wasSaved; }
    // The files «Готово» wrote.
    QStringList savedFiles() const { return files; }
    // Read it only while no live frame is being tracked (the camera stopped, or from track()).
    const Panorama& panorama() const { return mosaic; }
    // The placed frames' corners, at any time.
    QList<QPointF> placedPositions() const;
    // One live frame, tracked at once (tests call it directly; live frames go to the thread).
    void track(const QImage& frame);

    // The mosaic as "Tessa-panorama-<time>.png" with its scale in the PNG's keys and physical
    // size, and as ".tif" with the scale ImageJ reads, when the scale is known.
    static bool saveFiles(const QImage& mosaic, const QString& folder, const Scale& scale,
                          QStringList* written, QString* error);
    // The mosaic reduced to fit kMeasuredSide, and its scale then.
    static QImage forMeasuring(const QImage& mosaic, double micronsPerPixel,
                               double* measuredMicronsPerPixel);

    // What tracking tells the window after a frame.
    struct Snapshot {
        Panorama::State state = Panorama::State::Empty;
        int count = 0;
        QRect bounds;
        QRectF field;
        QImage preview;  // the mosaic fitted to the view, without the field
        QImage live;     // the frame as tracked, reduced
        QString problem;
        bool nearLimit = false;
        qint64 maxPixels = 0;
    };

    void reject() override;

private:
    void showSnapshot(const Snapshot& snapshot);
    void showMosaic();
    void finish();
    // Blends on the blending thread and runs `then` there on the mosaic (`thenText` telling it),
    // then `done` on the window's thread; nothing once closing stopped it.
    void inBackground(const std::function<bool(const QImage&, QString*)>& then,
                      const QString& thenText,
                      const std::function<void(bool ok, const QString& error)>& done);
    void finished(bool ok, const QString& error, const QStringList& written);
    void openMeasuring(const QImage& picture, double micronsPerPixel);
    void stopBlending();
    void setButtonsEnabled(bool on);
    void measure();
    QImage blended(QString* error, const Panorama::Progress& progress = {});
    Snapshot snapshot(const QImage& live, const Panorama::Step& step);
    friend class PanoramaWorker;

    Capture& capture;
    Panorama mosaic;
    // Held by whoever reads or changes the mosaic: the tracking thread for a frame, the window
    // for taking one back, blending and what it shows after.
    mutable QMutex lock;
    int changes = 0;  // frames placed or taken back
    QImage previewCache;
    int previewChanges = -1;
    std::unique_ptr<PanoramaWorker> worker;
    Scale frameScale;
    QString outputFolder;
    QStringList files;
    QImage lastBlend;
    int lastBlendChanges = -1;
    std::thread blender;
    std::atomic<bool> cancelled{false};
    int blends = 0;  // blends started, on the window's thread only
    QLabel* live = nullptr;
    QLabel* view = nullptr;
    QLabel* status = nullptr;
    QLabel* sizeLabel = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* measureButton = nullptr;
    QPushButton* doneButton = nullptr;
    bool wasSaved = false;
};
