/*
 * Checks the merging of a focus series into one sharp picture, and the two parts it is judged by:
 * the shift found between frames and the sharpness measure. The pictures are generated from fixed
 * seeds, so each run sees the same pixels and the true shifts and sharp bands are known
 * beforehand. Frames are made by blurring bands of one texture and, where needed, moving them; the
 * merge result is then compared with the known shifts or, through the sharpness measure, with the
 * frames that went in. That measure is itself tested here, and the merge checks mean little if its
 * own tests fail.
 */
#include <QtTest>

#include "stacking/focus_merge.h"
#include "stacking/image_plane.h"
#include "stacking/sharpness.h"
#include "stacking/stack_alignment.h"
#include "synthetic_stack.h"

Q_DECLARE_METATYPE(QPoint)

class FocusMergeTest : public QObject {
    Q_OBJECT

private slots:
    void alignmentFindsKnownShift_data();
    void alignmentFindsKnownShift();
    void alignmentChainsNeighbours();
    void sharpnessFallsWithBlur();
    void sharpnessTilesLocateTheDetail();
    void mergeBeatsEveryFrame();
    void mergeUndoesHandShift();
    void oddSizedFramesAreLeftOut();
    void mergeCancelsFromProgress();
    void fewFramesComeBackAsTheyAre();
};

void FocusMergeTest::alignmentFindsKnownShift_data() {
    QTest::addColumn<QPoint>("shift");
    QTest::addColumn<int>("blur");
    QTest::newRow("none") << QPoint(0, 0) << 0;
    QTest::newRow("small") << QPoint(3, -2) << 0;
    // Each shift has to lie within the search range that maxShiftFor gives for a 400 by 300
    // picture, or it could not be found.
    QTest::newRow("large") << QPoint(-15, 11) << 0;
    QTest::newRow("odd, defocused") << QPoint(7, 5) << 2;
    QTest::newRow("one pixel, defocused") << QPoint(-1, 1) << 3;
}

void FocusMergeTest::alignmentFindsKnownShift() {
    QFETCH(QPoint, shift);
    QFETCH(int, blur);
    const QImage sharp = SyntheticStack::texture(400, 300, 7);
    const QImage other = SyntheticStack::blurred(SyntheticStack::moved(sharp, shift), blur);
    // The result is the movement of the second plane against the first: a detail at p in the first
    // is at p + shift in the second. Swapping the arguments would turn the sign.
    const QPoint found = StackAlignment::shiftBetween(lumaPlane(sharp), lumaPlane(other),
                                                      StackAlignment::maxShiftFor(400, 300));
    QCOMPARE(found, shift);
}

void FocusMergeTest::alignmentChainsNeighbours() {
    // Steps between neighbours become positions relative to the first frame by running sums, so
    // three steps give four positions: (1, 0) + (2, -1) = (3, -1), and adding (-4, 0) gives (-1,
    // -1).
    const QVector<QPoint> chained =
        StackAlignment::chain({QPoint(1, 0), QPoint(2, -1), QPoint(-4, 0)});
    QCOMPARE(chained, (QVector<QPoint>{QPoint(0, 0), QPoint(1, 0), QPoint(3, -1), QPoint(-1, -1)}));
}

void FocusMergeTest::sharpnessFallsWithBlur() {
    const QImage sharp = SyntheticStack::texture(240, 180, 3);
    double previous = Sharpness::overall(sharp);
    QVERIFY(previous > 0);
    for (int radius : {1, 2, 4}) {
        const double now = Sharpness::overall(SyntheticStack::blurred(sharp, radius));
        // Each radius is held against the one before it, not against the sharp picture, so the
        // measure must keep falling by more than a fifth at every step.
        QVERIFY2(now < previous * 0.8, qPrintable(QStringLiteral("radius %1").arg(radius)));
        previous = now;
    }
    QImage flat(240, 180, QImage::Format_RGB32);
    flat.fill(qRgb(90, 120, 60));
    // Comparison with zero leaves no tolerance: a picture without detail must measure exactly 0.
    QCOMPARE(Sharpness::overall(flat), 0.0);
}

void FocusMergeTest::sharpnessTilesLocateTheDetail() {
    // Detail in the left half only: every left tile beats every right tile.
    QImage image = SyntheticStack::texture(200, 100, 5);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            image.setPixel(x, y, qRgb(128, 128, 128));
    // Tiles are 50 by 50 pixels and come row by row, so index row * 4 + column; columns 0 and 1
    // hold the detail.
    const QVector<double> tiles = Sharpness::tiles(image, 4, 2);
    QCOMPARE(tiles.size(), 8);
    for (int row = 0; row < 2; ++row) {
        const double rightMost = std::max(tiles[row * 4 + 2], tiles[row * 4 + 3]);
        // The weakest left tile is set against the strongest right one. The right side need not be
        // zero, since the border at x = 100 is an edge too.
        QVERIFY(std::min(tiles[row * 4], tiles[row * 4 + 1]) > 10 * rightMost);
    }
}

void FocusMergeTest::mergeBeatsEveryFrame() {
    const QList<QImage> frames = SyntheticStack::series(SyntheticStack::texture(320, 240, 11), 4);
    const FocusMergeResult merged = FocusMerge::merge(frames);
    QVERIFY(!merged.cancelled);
    QCOMPARE(merged.image.size(), frames.first().size());
    // Four bands of 60 rows match the four tile rows, so each tile lies wholly in one band and is
    // sharp in one frame.
    const QVector<double> mergedTiles = Sharpness::tiles(merged.image, 4, 4);
    double bestOverall = 0;
    QVector<double> bestTiles(16, 0.0);
    for (const QImage& f : frames) {
        bestOverall = std::max(bestOverall, Sharpness::overall(f));
        const QVector<double> t = Sharpness::tiles(f, 4, 4);
        for (int i = 0; i < 16; ++i)
            bestTiles[i] = std::max(bestTiles[i], t[i]);
    }
    for (int i = 0; i < 16; ++i)
        QVERIFY2(mergedTiles[i] >= 0.95 * bestTiles[i],
                 qPrintable(QStringLiteral("tile %1: %2 against %3")
                                .arg(i)
                                .arg(mergedTiles[i])
                                .arg(bestTiles[i])));
    // A single frame is sharp in one band of four, so the merge must win clearly over the whole
    // picture even though it only has to match the best frame tile by tile.
    QVERIFY(Sharpness::overall(merged.image) >= 1.5 * bestOverall);
    // The depth map names the band's own frame in the middle of each band.
    for (int b = 0; b < 4; ++b)
        QCOMPARE(qGray(merged.depthMap.pixel(160, b * 60 + 30)), b * 255 / 3);
}

void FocusMergeTest::mergeUndoesHandShift() {
    QList<QImage> frames = SyntheticStack::series(SyntheticStack::texture(320, 240, 13), 4);
    // Positions relative to the first frame, not steps between neighbours: from frame 1 to frame 2
    // the step is (-5, 6). The first entry must be zero, as that frame is the reference.
    const QVector<QPoint> hand{QPoint(0, 0), QPoint(3, -2), QPoint(-2, 4), QPoint(5, 1)};
    for (int i = 1; i < frames.size(); ++i)
        frames[i] = SyntheticStack::moved(frames[i], hand[i]);
    const FocusMergeResult merged = FocusMerge::merge(frames);
    QCOMPARE(merged.shifts, hand);
    const FocusMergeResult still = FocusMerge::merge(frames, {2, false});
    // With alignment off there is still one shift per frame, all zero.
    QCOMPARE(still.shifts, QVector<QPoint>(4));
    // Unaligned, the bands' edges are doubled and the merge gains less over the best frame.
    QVERIFY(Sharpness::overall(merged.image) > Sharpness::overall(still.image));
}

void FocusMergeTest::oddSizedFramesAreLeftOut() {
    // A 720p first frame among 1080p ones (scaled down here): the common size is kept, whatever
    // comes first, and the odd frames are counted.
    QList<QImage> frames = SyntheticStack::series(SyntheticStack::texture(192, 108, 19), 4);
    const QImage odd = SyntheticStack::texture(128, 72, 20);
    frames.prepend(odd);
    // The list is now odd, two of the series, the smaller odd one, then the other two. Shifts are
    // reported for the four kept frames only.
    frames.insert(3, odd.scaled(96, 54));
    const FocusMergeResult merged = FocusMerge::merge(frames, {2, false});
    QCOMPARE(merged.image.size(), QSize(192, 108));
    QCOMPARE(merged.shifts.size(), 4);
    QCOMPARE(merged.leftOut, 2);
    // Equally common: the earliest size seen.
    const FocusMergeResult tie = FocusMerge::merge({odd, frames[1], odd, frames[2]}, {1, false});
    QCOMPARE(tie.image.size(), odd.size());
    QCOMPARE(tie.leftOut, 2);
}

void FocusMergeTest::mergeCancelsFromProgress() {
    const QList<QImage> frames = SyntheticStack::series(SyntheticStack::texture(160, 120, 17), 3);
    int calls = 0;
    const FocusMergeResult result = FocusMerge::merge(frames, {2, true}, [&](double) {
        ++calls;
        return false;
    });
    QVERIFY(result.cancelled);
    QVERIFY(result.image.isNull());
    // Once the callback has returned false it must not be called again.
    QCOMPARE(calls, 1);

    QList<double> seen;
    const FocusMergeResult whole = FocusMerge::merge(frames, {1, true}, [&](double done) {
        seen.append(done);
        return true;
    });
    QVERIFY(!whole.cancelled);
    // Equal neighbours pass as sorted, so progress may repeat a value but not go back.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(seen.last(), 1.0);
}

void FocusMergeTest::fewFramesComeBackAsTheyAre() {
    const QImage one = SyntheticStack::texture(64, 48, 1);
    QCOMPARE(FocusMerge::merge({one}).image, one);
    QVERIFY(FocusMerge::merge({}).image.isNull());
    // A frame of another size is left out rather than merged.
    QCOMPARE(FocusMerge::merge({one, one.scaled(32, 24)}).image, one);
    // One frame of each size is a tie, which the earlier size wins, leaving a single frame to
    // return.
    QCOMPARE(FocusMerge::merge({one, one.scaled(32, 24)}).leftOut, 1);
}

// Images need no window system, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(FocusMergeTest)
#include "tst_focus_merge.moc"
