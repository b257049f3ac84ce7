#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "panorama/shift_tracker.h"

// A mosaic built while the user moves the slide: every frame is tracked against the placed frame
// nearest to where the view is, and placed itself once the view has moved on by a useful part of
// the field. Placed frames wait compressed on the disk, in a folder of their own in the program's
// cache folder, removed with the mosaic; in memory stay only their reduced luma for tracking and
// a small picture for the live look and the gains.
class Panorama {
public:
    enum class State {
        Empty,     // nothing placed yet
        Tracking,  // the view's place on the mosaic is known
        Lost,      // moved too fast or over an empty area: waiting for a covered place
    };
    struct Step {
        State state = State::Empty;
        bool placed = false;  // this frame went into the mosaic
        bool found = false;   // the place was found again after being lost
        QRectF field;         // the view in mosaic coordinates (null while lost)
        // The frame was due to be placed but was not: the mosaic would have grown past its
        // limit, or the frame could not be kept (problem() says why).
        bool refused = false;
    };
    struct Options {
        // A frame is placed once the view is this share of the field's width or height away
        // from every placed frame.
        double placeShare = 1.0 / 3.0;
        // Frames less alike than this where their shift lays them over each other do not show
        // the same place.
        double minResponse = 0.5;
        // The largest mosaic, in pixels of its bounds: blending keeps the whole result open
        // (3 bytes a pixel) beside a band of its rows.
        qint64 maxPixels = 150'000'000;
        // What a band being blended may hold (the blender's sums, weights and result, 17 bytes a
        // pixel of the mosaic's width); the result is the same whatever the band.
        qint64 bandBytes = 256ll << 20;
        // Where the placed frames wait; empty for a folder of this mosaic's own in the program's
        // cache folder.
        QString tileFolder;
    };
    using Progress = std::function<bool(double done)>;

    static QString lostText() { return QStringLiteral("Медленнее: потеряно место на препарате"); }
    static QString returnText() { return QStringLiteral("Вернитесь к уже снятому месту"); }
    // Told from nine tenths of the limit on, and once it is reached.
    static QString nearLimitText(qint64 maxPixels);
    static QString limitText(qint64 maxPixels);
    // A share of the limit from which nearLimitText() is told.
    static constexpr double kNearLimit = 0.9;

    Panorama();
    explicit Panorama(const Options& options);
    ~Panorama();
    Panorama(const Panorama&) = delete;
    Panorama& operator=(const Panorama&) = delete;

    // Tracks (and possibly places) one live frame. Frames of another size than the first are
    // ignored (a changed resolution starts nothing new in the middle of a mosaic).
    Step add(const QImage& frame);
    // The same for a frame given as a reduced picture of it (a JPEG decoded at a half, a quarter
    // or an eighth of its size, which tracking needs and costs a fraction of a full decode) of a
    // frame of `frameSize`; `full` gives the frame itself and is asked only when it is placed.
    Step add(const QImage& reduced, QSize frameSize, const std::function<QImage()>& full);
    // Takes back the last placed frame; tracking goes on from the one before.
    bool undoLast();
    void clear();

    State state() const { return current; }
    int count() const { return int(placed.size()); }
    QSize frameSize() const { return size; }
    // Every placed frame's top left corner; the first frame's is (0, 0).
    QList<QPointF> positions() const;
    // What the placed frames cover, in mosaic pixels (whole pixels around them).
    QRect bounds() const;
    // Pixels of the bounds against the limit: nearLimit() from kNearLimit of it on.
    qint64 pixels() const { return qint64(bounds().width()) * bounds().height(); }
    qint64 maxPixels() const { return options.maxPixels; }
    bool nearLimit() const { return pixels() >= kNearLimit * options.maxPixels; }
    // Why the last frame due to be placed was refused; empty when none was.
    QString problem() const { return trouble; }
    // The folder the placed frames wait in (it exists while a frame is placed).
    QString tileFolder() const { return folder; }
    // Removes what mosaics of programs that ended without cleaning up (a crash) left in the
    // cache folder; mosaics of programs still running are left alone.
    static void removeLeftovers();

    // The view in mosaic coordinates, as the last tracked frame showed it.
    QRectF field() const {
        return current == State::Tracking ? QRectF(where, QSizeF(size)) : QRectF();
    }

    // A quick look at the mosaic for the live view: the frames' small pictures laid over each
    // other at `scale` (at most the small pictures' own), no blending.
    QImage preview(double scale) const;
    // The finished mosaic: a gain per frame so that brightness steps between fields vanish,
    // seams feathered. Null (with a reason) when nothing was placed or it is cancelled. Blended
    // in bands of rows, each frame read from the disk for the bands it reaches, so that beside
    // the result only one band is open.
    QImage blend(QString* error, const Progress& progress = {}) const;
    // Writes the mosaic as a PNG with the scale of the frames it was made from, which it keeps.
    static bool savePng(QImage mosaic, const QString& path, double micronsPerPixel, int objective,
                        const QString& calibratedAt, QString* error);
    // And as a TIFF with its scale that ImageJ reads, through the measuring window's writer.
    static bool saveTiff(const QImage& mosaic, const QString& path, double micronsPerPixel,
                         QString* error);

private:
    struct Placed {
        QPointF position;
        ShiftTracker::View view;
        QImage small;  // the frame at smallScale, RGB888
        QString file;  // RGB888 rows, compressed
    };
    QImage frameOf(const Placed& p) const;
    bool keep(const QImage& frame, QString* file);
    std::vector<double> gainsFor(const QRect& bounds) const;
    int nearest(const QPointF& position) const;
    bool locate(const ShiftTracker::View& view, int reference, QPointF* position) const;
    bool fits(const QPointF& position) const;
    void removeTiles();

    Options options;
    QSize size;
    double smallScale = 1;
    QList<Placed> placed;
    State current = State::Empty;
    QPointF where;
    QString folder;
    int tilesMade = 0;
    QString trouble;
};
