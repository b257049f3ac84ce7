#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

#include "panorama/shift_tracker.h"

// A mosaic built while the user moves the slide: every frame is tracked against the placed frame
// nearest to where the view is, and placed itself once the view has moved on by a useful part of
// the field. Frames are held compressed; only their reduced luma stays open for tracking.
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
    };
    struct Options {
        // A frame is placed once the view is this share of the field's width or height away
        // from every placed frame.
        double placeShare = 1.0 / 3.0;
        // Frames less alike than this where their shift lays them over each other do not show
        // the same place.
        double minResponse = 0.5;
    };
    using Progress = std::function<bool(double done)>;

    static QString lostText() { return QStringLiteral("Медленнее: потеряно место на препарате"); }
    static QString returnText() { return QStringLiteral("Вернитесь к уже снятому месту"); }

    Panorama() = default;
    explicit Panorama(const Options& options) : options(options) {}

    // Tracks (and possibly places) one live frame. Frames of another size than the first are
    // ignored (a changed resolution starts nothing new in the middle of a mosaic).
    Step add(const QImage& frame);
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
    // The view in mosaic coordinates, as the last tracked frame showed it.
    QRectF field() const {
        return current == State::Tracking ? QRectF(where, QSizeF(size)) : QRectF();
    }

    // A quick look at the mosaic for the live view: frames laid over each other at `scale`, no
    // blending.
    QImage preview(double scale) const;
    // The finished mosaic: a gain per frame so that brightness steps between fields vanish,
    // seams feathered. Null (with a reason) when nothing was placed or it is cancelled.
    QImage blend(QString* error, const Progress& progress = {}) const;
    // Writes the mosaic as a PNG with the scale of the frames it was made from, which it keeps.
    static bool savePng(QImage mosaic, const QString& path, double micronsPerPixel, int objective,
                        const QString& calibratedAt, QString* error);

private:
    struct Placed {
        QPointF position;
        ShiftTracker::View view;
        QByteArray pixels;  // RGB888 rows, compressed
    };
    QImage frameOf(const Placed& p) const;
    std::vector<double> gainsFor(const QRect& bounds) const;
    int nearest(const QPointF& position) const;
    bool locate(const ShiftTracker::View& view, int reference, QPointF* position) const;

    Options options;
    QSize size;
    QList<Placed> placed;
    State current = State::Empty;
    QPointF where;
};
