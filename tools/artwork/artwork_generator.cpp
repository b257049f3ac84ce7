// Paints the program's raster artwork procedurally: the microcosm backdrop (1536 x 1024,
// transparent, coloured single-celled organisms) and the 128-pixel application icon, the latter
// also as SVG for the desktop's icon theme (Qt's SVG writer drops the field's clip, so the
// organisms' hairs may reach a little over its rim there).
//
// Usage: tessa-artwork <output folder>
//
// The backdrop is tiled by the program after cutting off its top 96 and bottom 64 rows, so the
// organisms are placed on a torus of that cropped band (1536 x 864) and drawn again wherever they
// cross an edge: the tiled field then shows no seams.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgGenerator>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1536;
constexpr int kHeight = 1024;
constexpr int kBandTop = 96;
// Leaves 1024 − 96 − 64 = 864 rows, image rows 96 to 959. The 96 here is kBandTop written out, so
// the two must change together.
constexpr int kBandHeight = kHeight - 96 - 64;

// One seeded stream of random numbers. It is passed by reference because each draw advances it:
// adding, removing or reordering a draw in a painting function changes everything drawn later from
// the same stream. The standard fixes the engine's output but not that of the distributions, so
// another standard library may give a different picture from the same seed.
class Rng {
public:
    explicit Rng(unsigned seed) : engine(seed) {}
    double uniform(double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(engine);
    }
    // Both ends are included, unlike uniform(), whose upper end is left out.
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(engine); }
    bool chance(double p) { return uniform(0, 1) < p; }

private:
    std::mt19937 engine;
};

QColor hsv(double h, double s, double v, int alpha) {
    // Callers add offsets to a hue freely, and this brings it back into 0 to 360: −20 becomes 340
    // and 390 becomes 30. Only one turn is added, so a hue must not lie below −360.
    h = std::fmod(h + 360.0, 360.0);
    QColor c =
        QColor::fromHsvF(float(h / 360.0), float(qBound(0.0, s, 1.0)), float(qBound(0.0, v, 1.0)));
    c.setAlpha(alpha);
    return c;
}

QPen pen(const QColor& c, double w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// A smooth closed outline through points given in polar form around the origin.
QPainterPath blob(const std::vector<double>& radii) {
    // The given points serve as control points, and the curve passes through the midpoints between
    // neighbours. Two adjoining pieces share the direction of the edge they meet on, so there are
    // no corners. The index wraps, so the last piece, i = n, ends at the midpoint of points 0 and
    // 1 where the path began. The list must not be empty, since the index is taken modulo n.
    const int n = int(radii.size());
    auto pt = [&](int i) {
        const double a = 2 * M_PI * i / n;
        const double r = radii[(i % n + n) % n];
        return QPointF(r * std::cos(a), r * std::sin(a));
    };
    QPainterPath path;
    path.moveTo((pt(0) + pt(1)) / 2);
    for (int i = 1; i <= n; ++i)
        path.quadTo(pt(i), (pt(i) + pt(i + 1)) / 2);
    path.closeSubpath();
    return path;
}

void cilia(QPainter& p, const QPainterPath& outline, int count, double length, const QColor& c) {
    p.setPen(pen(c, 1.1));
    for (int i = 0; i < count; ++i) {
        // Half-step offsets spread the hairs evenly along the outline without doubling one at the
        // start and end: a count of 4 gives 0.125, 0.375, 0.625 and 0.875.
        const double t = (i + 0.5) / count;
        const QPointF at = outline.pointAtPercent(t);
        const double angle = qDegreesToRadians(outline.angleAtPercent(t));
        // Outward normal of a counter-clockwise (screen: y down) outline.
        const QPointF normal(std::sin(angle), std::cos(angle));
        QPointF outward = normal;
        // Steps 2 units back against the normal. If that point is not inside, the normal was
        // pointing inwards and is flipped, so the outline may run in either direction.
        if (!outline.contains(at - normal * 2.0))
            outward = -normal;
        p.drawLine(at, at + outward * length);
    }
}

// Picks points in the bounding box and keeps those inside the outline. The limit of 20 tries per
// grain ends the loop for a thin shape, which then gets fewer grains than asked for. Only the
// centre is tested, so a grain can reach over the edge unless the caller clips. The pen and brush
// set here stay set for the caller.
void granules(QPainter& p, Rng& rng, const QPainterPath& inside, int count, double r0, double r1,
              const QColor& c) {
    const QRectF box = inside.boundingRect();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0, tries = 0; i < count && tries < count * 20; ++tries) {
        const QPointF at(rng.uniform(box.left(), box.right()),
                         rng.uniform(box.top(), box.bottom()));
        if (!inside.contains(at))
            continue;
        const double r = rng.uniform(r0, r1);
        p.drawEllipse(at, r, r);
        ++i;
    }
}

void vacuole(QPainter& p, QPointF at, double r, const QColor& rim) {
    p.setPen(pen(rim, 1.0));
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(at, r, r);
    // Seven short rays run from the rim out to 1.9 times the radius, so the figure needs nearly
    // twice the room of its circle.
    for (int k = 0; k < 7; ++k) {
        const double a = 2 * M_PI * k / 7;
        p.drawLine(at + QPointF(std::cos(a), std::sin(a)) * r,
                   at + QPointF(std::cos(a), std::sin(a)) * r * 1.9);
    }
}

// Like the other organisms, it is painted around the origin with its length along x, and the
// caller translates and rotates the painter first. W scales the control points, so it is not the
// exact height of the body.
void paramecium(QPainter& p, Rng& rng, double size) {
    const double L = size, W = size * 0.36;
    const double hue = rng.uniform(150, 190);
    QPainterPath body;
    body.moveTo(L / 2, 0);
    body.cubicTo(L / 2, W * 0.62, -L * 0.25, W * 0.62, -L / 2, W * 0.12);
    // This piece arrives at (0, −0.36 W) heading into the body and the next one leaves heading out
    // again, which makes the dent in the side where the groove ends up.
    body.cubicTo(-L * 0.56, -W * 0.35, -L * 0.2, -W * 0.58, 0, -W * 0.36);
    body.cubicTo(L * 0.18, -W * 0.55, L / 2, -W * 0.5, L / 2, 0);

    QRadialGradient fill(QPointF(-L * 0.05, -W * 0.1), L * 0.55);
    fill.setColorAt(0, hsv(hue, 0.18, 0.98, 200));
    fill.setColorAt(1, hsv(hue, 0.45, 0.82, 190));
    // Drawn before the body so that the body's outline covers the roots of the hairs. The number
    // follows the length: 64 units give 24 hairs.
    cilia(p, body, int(L / 2.6), 6.5, hsv(hue, 0.5, 0.55, 150));
    p.setPen(pen(hsv(hue, 0.6, 0.48, 230), 2.0));
    p.setBrush(fill);
    p.drawPath(body);

    // Oral groove running to the mouth in the middle.
    p.setPen(pen(hsv(hue, 0.55, 0.5, 170), 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath groove;
    groove.moveTo(L * 0.38, -W * 0.18);
    groove.quadTo(L * 0.1, -W * 0.05, -L * 0.02, W * 0.08);
    p.drawPath(groove);

    p.save();
    // Trims grains whose centre is inside but whose edge is not. In paintIcon() this replaces the
    // clip of the round field, and restore() brings that one back.
    p.setClipPath(body);
    granules(p, rng, body, int(L / 6), 2.0, 4.5, hsv(hue + 40, 0.45, 0.75, 150));
    p.restore();
    p.setPen(pen(hsv(hue + 180, 0.35, 0.5, 170), 1.2));
    p.setBrush(hsv(hue + 200, 0.35, 0.72, 150));
    p.drawEllipse(QPointF(-L * 0.04, W * 0.05), L * 0.13, W * 0.22);
    vacuole(p, QPointF(L * 0.3, W * 0.05), W * 0.1, hsv(hue, 0.5, 0.5, 190));
    vacuole(p, QPointF(-L * 0.32, W * 0.02), W * 0.1, hsv(hue, 0.5, 0.5, 190));
}

void amoeba(QPainter& p, Rng& rng, double size) {
    const double R = size / 2;
    const double hue = rng.uniform(290, 350);
    std::vector<double> radii(72);
    double phase[6];
    for (double& f : phase)
        f = rng.uniform(0, 2 * M_PI);
    const int lobes = rng.integer(3, 5);
    std::vector<double> lobeAngle(lobes), lobeSize(lobes);
    for (int k = 0; k < lobes; ++k) {
        lobeAngle[k] = rng.uniform(0, 2 * M_PI);
        lobeSize[k] = rng.uniform(0.25, 0.6);
    }
    for (int i = 0; i < 72; ++i) {
        const double a = 2 * M_PI * i / 72;
        // The waves have whole numbers of periods per turn, so the radius at the last point runs
        // on into the first without a step. Together they keep the base between 0.48 and 0.76
        // before the lobes are added.
        double r = 0.62 + 0.06 * std::sin(2 * a + phase[0]) + 0.05 * std::sin(3 * a + phase[1]) +
                   0.03 * std::sin(5 * a + phase[2]);
        for (int k = 0; k < lobes; ++k) {
            // The remainder is the shortest signed angle to the lobe, so a lobe near angle 0 also
            // swells the points just before a full turn. For a = 6.2 and a lobe at 0.1 it gives
            // −0.18 instead of 6.1, and the point gets about half of the lobe's size. Lobes that
            // overlap add up.
            double d = std::remainder(a - lobeAngle[k], 2 * M_PI);
            r += lobeSize[k] * std::exp(-d * d / 0.05);
        }
        radii[i] = R * r;
    }
    const QPainterPath body = blob(radii);
    QRadialGradient fill(QPointF(0, 0), R);
    fill.setColorAt(0, hsv(hue, 0.35, 0.88, 175));
    fill.setColorAt(1, hsv(hue, 0.22, 0.97, 140));
    p.setPen(pen(hsv(hue, 0.55, 0.55, 220), 1.8));
    p.setBrush(fill);
    p.drawPath(body);

    // Granular endoplasm, kept a little inside the clear ectoplasm.
    std::vector<double> inner(radii);
    // Scaling every radius by the same factor keeps the shape and holds it inside the body, lobes
    // included.
    for (double& r : inner)
        r *= 0.78;
    const QPainterPath endo = blob(inner);
    p.setPen(Qt::NoPen);
    p.setBrush(hsv(hue, 0.3, 0.82, 90));
    p.drawPath(endo);
    granules(p, rng, endo, int(size / 2.5), 1.2, 3.0, hsv(hue - 20, 0.5, 0.55, 150));
    p.setPen(pen(hsv(hue - 40, 0.5, 0.45, 200), 1.4));
    p.setBrush(hsv(hue - 40, 0.35, 0.75, 170));
    p.drawEllipse(QPointF(R * 0.1, -R * 0.08), R * 0.17, R * 0.15);
    vacuole(p, QPointF(-R * 0.25, R * 0.2), R * 0.09, hsv(hue, 0.5, 0.5, 180));
    for (int k = 0; k < 3; ++k) {
        p.setPen(pen(hsv(40 + 30 * k, 0.5, 0.6, 170), 1.0));
        p.setBrush(hsv(40 + 30 * k, 0.45, 0.85, 150));
        p.drawEllipse(QPointF(rng.uniform(-R * 0.35, R * 0.3), rng.uniform(-R * 0.3, R * 0.35)),
                      R * 0.08, R * 0.08);
    }
}

// The sideways swing grows with t, so the thread starts exactly at its root and whips widest at
// the tip, after 1.6 waves. A negative wave mirrors the swing.
void flagellum(QPainter& p, QPointF from, double angle, double length, double wave,
               const QColor& c) {
    QPainterPath path;
    path.moveTo(from);
    const QPointF dir(std::cos(angle), std::sin(angle)), side(-dir.y(), dir.x());
    for (int i = 1; i <= 40; ++i) {
        const double t = i / 40.0;
        path.lineTo(from + dir * (length * t) + side * (wave * t * std::sin(t * 3.2 * M_PI)));
    }
    p.setPen(pen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void euglena(QPainter& p, Rng& rng, double size) {
    const double L = size, W = size * 0.2;
    const double hue = rng.uniform(95, 130);
    QPainterPath body;
    body.moveTo(L / 2, 0);
    body.cubicTo(L * 0.5, W * 0.9, -L * 0.1, W * 1.1, -L / 2, W * 0.05);
    // A short straight edge, 0.1 W high, closes the blunt tail between the two long curves.
    body.lineTo(-L / 2, -W * 0.05);
    body.cubicTo(-L * 0.1, -W * 1.1, L * 0.5, -W * 0.9, L / 2, 0);
    flagellum(p, QPointF(L / 2, 0), rng.uniform(-0.3, 0.3), L * 0.75, W * 0.9,
              hsv(hue, 0.5, 0.45, 170));
    QLinearGradient fill(QPointF(0, -W), QPointF(0, W));
    fill.setColorAt(0, hsv(hue, 0.35, 0.95, 190));
    fill.setColorAt(1, hsv(hue, 0.6, 0.78, 190));
    p.setPen(pen(hsv(hue, 0.7, 0.45, 230), 1.7));
    p.setBrush(fill);
    p.drawPath(body);
    p.save();
    p.setClipPath(body);
    const QRectF box = body.boundingRect();
    // Only accepted spots advance i, and 400 tries bound the loop. A length of 110 asks for 15
    // plates and one of 150 for 21.
    for (int i = 0, tries = 0; i < int(L / 7) && tries < 400; ++tries) {
        const QPointF at(rng.uniform(box.left(), box.right()),
                         rng.uniform(box.top(), box.bottom()));
        // The front stays free of plates, since the red spot at 0.36 L and the pale one at 0.4 L
        // are painted there afterwards.
        if (!body.contains(at) || at.x() > L * 0.3)
            continue;
        p.save();
        p.translate(at);
        p.rotate(rng.uniform(-40, 40));
        p.setPen(pen(hsv(hue + 10, 0.8, 0.45, 150), 0.8));
        p.setBrush(hsv(hue + 10, 0.75, 0.62, 170));
        p.drawEllipse(QPointF(0, 0), W * 0.28, W * 0.14);
        p.restore();
        ++i;
    }
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 60, 45, 220));
    p.drawEllipse(QPointF(L * 0.36, -W * 0.12), W * 0.13, W * 0.11);
    p.setBrush(hsv(hue, 0.2, 0.98, 160));
    p.drawEllipse(QPointF(L * 0.4, W * 0.05), W * 0.12, W * 0.12);
}

void pennateDiatom(QPainter& p, Rng& rng, double size) {
    const double L = size, W = size * rng.uniform(0.14, 0.2);
    const double hue = rng.uniform(35, 50);
    QPainterPath body;
    body.moveTo(L / 2, 0);
    // With both inner control points at 1.35 W the curve peaks at 0.75 × 1.35 W, about 1.01 W, so
    // W is close to the real half-width.
    body.cubicTo(L * 0.3, W * 1.35, -L * 0.3, W * 1.35, -L / 2, 0);
    body.cubicTo(-L * 0.3, -W * 1.35, L * 0.3, -W * 1.35, L / 2, 0);
    QLinearGradient fill(QPointF(0, -W), QPointF(0, W));
    fill.setColorAt(0, hsv(hue, 0.35, 0.97, 190));
    fill.setColorAt(0.5, hsv(hue, 0.6, 0.85, 200));
    fill.setColorAt(1, hsv(hue, 0.35, 0.97, 190));
    p.setPen(pen(hsv(hue, 0.8, 0.45, 235), 1.8));
    p.setBrush(fill);
    p.drawPath(body);
    p.save();
    p.setClipPath(body);
    p.setPen(pen(hsv(hue, 0.7, 0.5, 130), 1.0));
    // The stripes are drawn at full height and the clip cuts them to the leaf shape. Their spacing
    // does not scale, so a larger cell gets more stripes rather than wider gaps.
    for (double x = -L / 2 + 4; x < L / 2; x += 4.2)
        p.drawLine(QPointF(x, -W), QPointF(x, W));
    p.restore();
    p.setPen(pen(hsv(hue, 0.85, 0.4, 200), 1.4));
    p.drawLine(QPointF(-L * 0.42, 0), QPointF(-L * 0.04, 0));
    p.drawLine(QPointF(L * 0.04, 0), QPointF(L * 0.42, 0));
    // The central disc has a radius of 0.042 to 0.06 L, enough to cover the inner ends of both
    // lines at 0.04 L.
    p.setBrush(hsv(hue, 0.5, 0.95, 220));
    p.drawEllipse(QPointF(0, 0), W * 0.3, W * 0.3);
}

void centricDiatom(QPainter& p, Rng& rng, double size) {
    const double R = size / 2;
    const double hue = rng.uniform(30, 48);
    QRadialGradient fill(QPointF(0, 0), R);
    fill.setColorAt(0, hsv(hue, 0.25, 1.0, 200));
    fill.setColorAt(0.8, hsv(hue, 0.55, 0.88, 200));
    fill.setColorAt(1, hsv(hue, 0.7, 0.7, 210));
    p.setPen(pen(hsv(hue, 0.8, 0.42, 235), 2.0));
    p.setBrush(fill);
    p.drawEllipse(QPointF(0, 0), R, R);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(hsv(hue, 0.7, 0.5, 160), 1.1));
    p.drawEllipse(QPointF(0, 0), R * 0.82, R * 0.82);
    p.drawEllipse(QPointF(0, 0), R * 0.25, R * 0.25);
    const int spokes = rng.integer(24, 36);
    for (int k = 0; k < spokes; ++k) {
        const double a = 2 * M_PI * k / spokes;
        const QPointF d(std::cos(a), std::sin(a));
        p.drawLine(d * R * 0.27, d * R * 0.8);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hsv(hue, 0.75, 0.5, 150));
    for (int ring = 1; ring <= 3; ++ring) {
        // The dots lie on circles of 0.46, 0.62 and 0.78 R, within the spokes' reach of 0.8 R. The
        // half step in the angle below puts them between the spokes.
        const double rr = R * (0.3 + 0.16 * ring);
        for (int k = 0; k < spokes; ++k) {
            const double a = 2 * M_PI * (k + 0.5) / spokes;
            p.drawEllipse(QPointF(std::cos(a), std::sin(a)) * rr, 1.1, 1.1);
        }
    }
}

void volvox(QPainter& p, Rng& rng, double size) {
    const double R = size / 2;
    const double hue = rng.uniform(100, 125);
    QRadialGradient fill(QPointF(-R * 0.25, -R * 0.25), R * 1.1);
    fill.setColorAt(0, hsv(hue, 0.12, 1.0, 120));
    fill.setColorAt(1, hsv(hue, 0.35, 0.9, 120));
    p.setPen(pen(hsv(hue, 0.6, 0.5, 200), 1.6));
    p.setBrush(fill);
    p.drawEllipse(QPointF(0, 0), R, R);
    // Surface cells: uniform on the sphere, so they crowd towards the rim as a real colony does.
    p.setPen(Qt::NoPen);
    p.setBrush(hsv(hue, 0.75, 0.6, 190));
    for (int i = 0; i < int(R * 3.2); ++i) {
        // Equal steps in z cover equal areas of a sphere, so a uniform z is all it takes. Half of
        // the cells have |z| below 0.5 and so land beyond 0.87 of the drawn radius.
        const double z = rng.uniform(-1, 1), a = rng.uniform(0, 2 * M_PI);
        const double s = std::sqrt(1 - z * z);
        p.drawEllipse(QPointF(std::cos(a) * s, std::sin(a) * s) * R * 0.95, 1.6, 1.6);
    }
    const int daughters = rng.integer(2, 4);
    for (int d = 0; d < daughters; ++d) {
        const double a = 2 * M_PI * d / daughters + rng.uniform(-0.4, 0.4);
        // The farthest centre plus the largest radius is 0.5 + 0.26 = 0.76 R, so a daughter stays
        // clear of the rim. The random shift of the angle can still make two of them overlap.
        const QPointF c = QPointF(std::cos(a), std::sin(a)) * R * rng.uniform(0.3, 0.5);
        const double r = R * rng.uniform(0.18, 0.26);
        p.setPen(pen(hsv(hue + 8, 0.7, 0.45, 210), 1.2));
        p.setBrush(hsv(hue + 8, 0.6, 0.72, 190));
        p.drawEllipse(c, r, r);
        p.setPen(Qt::NoPen);
        p.setBrush(hsv(hue + 8, 0.85, 0.42, 200));
        for (int k = 0; k < 10; ++k) {
            const double b = 2 * M_PI * k / 10;
            p.drawEllipse(c + QPointF(std::cos(b), std::sin(b)) * r * 0.7, 1.3, 1.3);
        }
    }
}

void vorticella(QPainter& p, Rng& rng, double size) {
    const double H = size;
    const double hue = rng.uniform(185, 215);
    // Contracted stalk as a tight zigzag spring under the bell.
    QPainterPath stalk;
    stalk.moveTo(0, H * 0.05);
    // Sixty short segments trace 4.5 waves. The top of the stalk, at 0.05 H, lies under the bell's
    // lower end at 0.06 H, because the bell is painted later.
    for (int i = 1; i <= 60; ++i) {
        const double t = i / 60.0;
        stalk.lineTo(std::sin(t * 9 * M_PI) * H * 0.045, H * (0.05 + 0.5 * t));
    }
    p.setPen(pen(hsv(hue, 0.45, 0.5, 190), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stalk);
    QPainterPath bell;
    bell.moveTo(-H * 0.22, -H * 0.42);
    bell.cubicTo(-H * 0.2, -H * 0.1, -H * 0.1, H * 0.05, 0, H * 0.06);
    bell.cubicTo(H * 0.1, H * 0.05, H * 0.2, -H * 0.1, H * 0.22, -H * 0.42);
    bell.quadTo(0, -H * 0.5, -H * 0.22, -H * 0.42);
    QRadialGradient fill(QPointF(0, -H * 0.25), H * 0.35);
    fill.setColorAt(0, hsv(hue, 0.12, 1.0, 190));
    fill.setColorAt(1, hsv(hue, 0.4, 0.85, 180));
    p.setPen(pen(hsv(hue, 0.6, 0.45, 230), 1.7));
    p.setBrush(fill);
    p.drawPath(bell);
    p.setPen(pen(hsv(hue, 0.5, 0.45, 160), 1.0));
    // Thirteen hairs stand evenly from −0.21 H to 0.21 H, and the factor 1.25 on the tips makes
    // them fan out from the middle.
    for (int k = 0; k < 13; ++k) {
        const double x = -H * 0.21 + H * 0.42 * k / 12;
        p.drawLine(QPointF(x, -H * 0.45), QPointF(x * 1.25, -H * 0.55));
    }
    p.setPen(pen(hsv(hue + 150, 0.35, 0.5, 170), 1.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath nucleus;
    nucleus.moveTo(-H * 0.12, -H * 0.3);
    nucleus.quadTo(0, -H * 0.05, H * 0.12, -H * 0.28);
    p.drawPath(nucleus);
    granules(p, rng, bell, 8, 1.5, 3.0, hsv(hue + 40, 0.4, 0.7, 150));
}

void chlamydomonas(QPainter& p, Rng& rng, double size) {
    const double L = size, W = size * 0.75;
    const double hue = rng.uniform(85, 115);
    flagellum(p, QPointF(L / 2, -W * 0.08), -0.5, L * 0.95, L * 0.12, hsv(hue, 0.5, 0.45, 170));
    // The opposite angle and the opposite wave together make this thread an exact mirror image of
    // the first.
    flagellum(p, QPointF(L / 2, W * 0.08), 0.5, L * 0.95, -L * 0.12, hsv(hue, 0.5, 0.45, 170));
    p.setPen(pen(hsv(hue, 0.65, 0.45, 230), 1.5));
    p.setBrush(hsv(hue, 0.3, 0.95, 190));
    p.drawEllipse(QPointF(0, 0), L / 2, W / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(hsv(hue, 0.7, 0.68, 200));
    QPainterPath cup;
    cup.moveTo(L * 0.25, -W * 0.42);
    // The outer curve swings back to about −0.43 L and the inner one only to −0.09 L, which leaves
    // a crescent open towards the threads.
    cup.cubicTo(-L * 0.65, -W * 0.6, -L * 0.65, W * 0.6, L * 0.25, W * 0.42);
    cup.cubicTo(-L * 0.2, W * 0.2, -L * 0.2, -W * 0.2, L * 0.25, -W * 0.42);
    p.drawPath(cup);
    p.setBrush(QColor(215, 55, 40, 220));
    p.drawEllipse(QPointF(L * 0.18, -W * 0.3), L * 0.06, L * 0.05);
    p.setBrush(hsv(hue + 40, 0.4, 0.9, 200));
    p.drawEllipse(QPointF(-L * 0.15, 0), L * 0.09, L * 0.09);
}

void bacteria(QPainter& p, Rng& rng, double size) {
    // One hue, blue or orange with even odds, is shared by the whole cluster.
    const double hue = rng.uniform(0, 1) < 0.5 ? rng.uniform(200, 240) : rng.uniform(10, 30);
    const int count = rng.integer(4, 9);
    for (int i = 0; i < count; ++i) {
        p.save();
        p.translate(rng.uniform(-size / 2, size / 2), rng.uniform(-size / 2, size / 2));
        // Half a turn covers every position, since a rod looks the same after 180 degrees.
        p.rotate(rng.uniform(0, 180));
        p.setPen(pen(hsv(hue, 0.7, 0.45, 220), 1.2));
        p.setBrush(hsv(hue, 0.4, 0.9, 190));
        const double l = rng.uniform(12, 22), w = rng.uniform(5, 7);
        p.drawRoundedRect(QRectF(-l / 2, -w / 2, l, w), w / 2, w / 2);
        p.restore();
    }
}

// How one sort of organism is drawn and spread over the field. The draw function paints around the
// origin, and its last argument is a size between minSize and maxSize.
struct Kind {
    std::function<void(QPainter&, Rng&, double)> draw;
    double minSize, maxSize;
    int count;            // how many of this kind the field holds
    double radiusFactor;  // footprint radius relative to the size, for spacing
};

void paintBackdrop(QImage& image) {
    // Listed from the largest to the smallest: the big cells claim their room first and the
    // small ones fill the gaps.
    const std::vector<Kind> kinds = {
        {paramecium, 140, 190, 6, 0.55},  {amoeba, 120, 170, 4, 0.6},
        {euglena, 110, 150, 5, 0.6},      {volvox, 95, 140, 3, 0.55},
        {pennateDiatom, 90, 150, 6, 0.5}, {vorticella, 80, 110, 3, 0.5},
        {centricDiatom, 50, 80, 7, 0.55}, {bacteria, 40, 60, 8, 0.6},
        {chlamydomonas, 26, 38, 12, 0.9},
    };

    // The fixed seed repeats the layout from run to run. Any change to the list above shifts the
    // draws and so moves the organisms placed after it.
    Rng rng(26);
    // An accepted organism. The position is in band coordinates, with y from 0 to 864, and
    // kBandTop is added only when painting. The kind is an index into the list above.
    struct Placed {
        int kind;
        QPointF at;
        double size, radius, angle;
    };
    std::vector<Placed> placed;
    auto torusDistance = [](QPointF a, QPointF b) {
        double dx = std::fabs(a.x() - b.x()), dy = std::fabs(a.y() - b.y());
        // Takes the shorter way round: x = 10 and x = 1530 are 16 apart, not 1520. Without this,
        // organisms could collide across an edge of the tile.
        dx = std::min(dx, kWidth - dx);
        dy = std::min(dy, kBandHeight - dy);
        return std::hypot(dx, dy);
    };
    for (int kind = 0; kind < int(kinds.size()); ++kind) {
        // After 4000 attempts a kind is left with however many found room, so count is an upper
        // limit and a crowded field still ends.
        for (int n = 0, attempt = 0; n < kinds[kind].count && attempt < 4000; ++attempt) {
            const double size = rng.uniform(kinds[kind].minSize, kinds[kind].maxSize);
            // The fixed 22 units on each side keep 44 between the scaled radii of two neighbours,
            // whatever their sizes.
            const double radius = size * kinds[kind].radiusFactor + 22;
            const QPointF at(rng.uniform(0, kWidth), rng.uniform(0, kBandHeight));
            bool free = true;
            for (const Placed& other : placed)
                if (torusDistance(at, other.at) < radius + other.radius)
                    free = false;
            if (!free)
                continue;
            placed.push_back({kind, at, size, radius, rng.uniform(0, 360)});
            ++n;
        }
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Placed& item : placed) {
        // The same seed per organism so that every wrapped copy is identical.
        const unsigned seed = unsigned(item.at.x() * 131 + item.at.y() * 7919);
        for (int dx = -1; dx <= 1; ++dx) {
            // The image also shows 96 rows above the band and 64 below it, which hold the
            // neighbouring tiles' content. An organism at y = 800 is painted at 896 and, for dy =
            // −1, again at 32 in the upper strip.
            for (int dy = -2; dy <= 2; ++dy) {
                const QPointF at = item.at + QPointF(dx * kWidth, kBandTop + dy * kBandHeight);
                if (at.x() + item.radius < 0 || at.x() - item.radius > kWidth ||
                    at.y() + item.radius < 0 || at.y() - item.radius > kHeight)
                    continue;
                // Created anew for every copy, because a shared stream would be further along at
                // the second one.
                Rng local(seed);
                p.save();
                p.translate(at);
                p.rotate(item.angle);
                kinds[item.kind].draw(p, local, item.size);
                p.restore();
            }
        }
    }
}

// Takes any paint device, so the PNG and the SVG come from the same drawing code. All coordinates
// assume a field of 128 × 128.
void paintIcon(QPaintDevice& device) {
    QPainter p(&device);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(4, 4, 120, 120);
    QLinearGradient bg(face.topLeft(), face.bottomRight());
    bg.setColorAt(0, QColor("#3a9a80"));
    bg.setColorAt(1, QColor("#1d5a55"));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(face, 28, 28);

    // The eyepiece view: a bright round field with a slipper animalcule and a small flagellate.
    const QPointF centre(64, 64);
    p.setBrush(QColor("#cfe8dc"));
    p.drawEllipse(centre, 47, 47);
    QRadialGradient field(centre + QPointF(-10, -12), 50);
    field.setColorAt(0, QColor("#ffffff"));
    field.setColorAt(1, QColor("#e3f1e8"));
    p.setBrush(field);
    p.drawEllipse(centre, 41, 41);
    QPainterPath clip;
    clip.addEllipse(centre, 41, 41);
    p.setClipPath(clip);
    // Both organisms draw from this one stream, so a change in the draws of the first also alters
    // the second.
    Rng rng(7);
    p.save();
    p.translate(centre + QPointF(-2, 4));
    p.rotate(-28);
    paramecium(p, rng, 64);
    p.restore();
    p.save();
    p.translate(centre + QPointF(16, -22));
    p.rotate(20);
    chlamydomonas(p, rng, 14);
    p.restore();
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 90), 3));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: the glint
    // runs from 100 to 160 degrees, at the upper left.
    p.drawArc(QRectF(centre.x() - 36, centre.y() - 36, 72, 72), 100 * 16, 60 * 16);
}

bool save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which reads the variable when it is created. The
    // offscreen platform lets the tool run without a display, and a value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        // Wrong usage returns 2, while a failed write returns 1 at the end.
        return 2;
    }
    // The folder must already exist, as nothing here creates it.
    const QDir out(QString::fromLocal8Bit(argv[1]));

    QImage backdrop(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is blended
    // onto it.
    backdrop.fill(Qt::transparent);
    paintBackdrop(backdrop);

    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    paintIcon(icon);

    const QString svgPath = out.filePath(QStringLiteral("app-icon.svg"));
    // Removes the result of an earlier run, which would otherwise pass the size check below even
    // if nothing was written this time.
    QFile::remove(svgPath);
    {
        // The enclosing block destroys the generator before the file's size is read.
        QSvgGenerator svg;
        svg.setFileName(svgPath);
        svg.setSize(QSize(128, 128));
        svg.setViewBox(QRect(0, 0, 128, 128));
        svg.setTitle(QStringLiteral("Бравик Duz — Тесса"));
        svg.setDescription(QString());
        paintIcon(svg);
    }
    // The SVG writer reports no failure of its own.
    const bool svgOk = QFileInfo(svgPath).size() > 0;
    std::fprintf(svgOk ? stdout : stderr, svgOk ? "wrote %s\n" : "cannot write %s\n",
                 qPrintable(svgPath));

    // Stops at the first failure: without the SVG neither PNG is written, and without the backdrop
    // the icon is not.
    const bool ok = svgOk &&
                    save(backdrop.convertToFormat(QImage::Format_ARGB32),
                         out.filePath(QStringLiteral("microcosm-v1.png"))) &&
                    save(icon.convertToFormat(QImage::Format_ARGB32),
                         out.filePath(QStringLiteral("app-icon.png")));
    return ok ? 0 : 1;
}
