// The live view's tools: the zoom and its label, the objective and the scale bar, the mirror.
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>

#include "app/right_column.h"
#include "app/workbench.h"
#include "capture/preview.h"
#include "visual/line_icon.h"
#include "visual/palette.h"
#include "visual/scale_bar.h"

namespace {

// Two small drawings of their own: nothing in the icon set says "scale" or "mirror".
QIcon inkIcon(void (*draw)(QPainter&)) {
    // The lambda captures the function pointer by value, so it stays usable after inkIcon()
    // returns. The pen is set before draw() runs, so a drawing may derive its own pen from the
    // painter's.
    return drawnIcon([draw](QPainter& painter) {
        painter.setPen(
            QPen(QColor(Palette::iconInk), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        draw(painter);
    });
}

// Both drawings are centred on x = 12: here a line from 4 to 20 with 8-unit ticks at its ends and
// a 4-unit tick in the middle.
void drawScaleBar(QPainter& p) {
    p.drawLine(QPointF(4, 15), QPointF(20, 15));
    p.drawLine(QPointF(4, 11), QPointF(4, 19));
    p.drawLine(QPointF(20, 11), QPointF(20, 19));
    p.drawLine(QPointF(12, 13), QPointF(12, 17));
}

void drawMirror(QPainter& p) {
    QPen axis = p.pen();
    // Dash lengths count in pen widths: 1.5 × 1.8 gives dashes and gaps of 2.7. The round caps
    // take 0.9 from each side of a gap, which leaves 0.9 visible.
    axis.setDashPattern({1.5, 1.5});
    p.save();
    p.setPen(axis);
    p.drawLine(QPointF(12, 3), QPointF(12, 21));
    // Brings back the solid pen, or the triangles would be dashed like the axis.
    p.restore();
    p.drawPolygon(QPolygonF({QPointF(9, 6), QPointF(9, 18), QPointF(3, 18)}));
    // The left triangle reflected about the axis, x becoming 24 − x: 9 turns into 15 and 3 into
    // 21.
    p.drawPolygon(QPolygonF({QPointF(15, 6), QPointF(15, 18), QPointF(21, 18)}));
}

QToolButton* viewTool(const QIcon& icon, const QString& text) {
    auto* b = new QToolButton;
    b->setIcon(icon);
    b->setIconSize(QSize(21, 21));
    b->setFixedHeight(40);
    // Only a minimum, unlike the height: a button with a menu arrow may need more than 40.
    b->setMinimumWidth(40);
    b->setToolTip(text);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setCheckable(true);
    return b;
}

}  // namespace

// Fills the first half of the view bar. The switches take their states from the settings here,
// before connectView() connects their signals, so building the bar writes nothing back. The
// objective box stays empty until refreshScale() fills it.
void RightColumn::buildViewTools(QBoxLayout* bar) {
    objectiveBox = new QComboBox;
    objectiveBox->setObjectName(QStringLiteral("viewObjective"));
    objectiveBox->setAccessibleName(QStringLiteral("Объектив"));
    objectiveBox->setToolTip(
        QStringLiteral("Объектив на микроскопе: по его калибровке рисуется масштабная линейка"));
    objectiveBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    objectiveBox->setCursor(Qt::PointingHandCursor);
    bar->addWidget(objectiveBox);

    scaleBarButton = viewTool(inkIcon(drawScaleBar), QStringLiteral("Масштабная линейка"));
    scaleBarButton->setObjectName(QStringLiteral("scaleBarButton"));
    // The main part of the button toggles the live bar; the arrow opens the menu with the photo
    // option.
    scaleBarButton->setPopupMode(QToolButton::MenuButtonPopup);
    scaleBarButton->setChecked(bench.settings().liveScaleBar());
    auto* scaleMenu = new QMenu(scaleBarButton);
    photoScaleBarAction = scaleMenu->addAction(QStringLiteral("Масштабная линейка на фото"));
    photoScaleBarAction->setCheckable(true);
    photoScaleBarAction->setChecked(bench.settings().photoScaleBar());
    scaleBarButton->setMenu(scaleMenu);
    bar->addWidget(scaleBarButton);

    mirrorButton = viewTool(inkIcon(drawMirror), QStringLiteral("Отразить изображение"));
    mirrorButton->setObjectName(QStringLiteral("mirrorButton"));
    // A press opens the menu and does not toggle the button. Its checked look is set by
    // applyMirror().
    mirrorButton->setPopupMode(QToolButton::InstantPopup);
    auto* mirrorMenu = new QMenu(mirrorButton);
    mirrorHorizontalAction = mirrorMenu->addAction(QStringLiteral("Отразить по горизонтали"));
    mirrorVerticalAction = mirrorMenu->addAction(QStringLiteral("Отразить по вертикали"));
    mirrorMenu->addSeparator();
    mirrorMediaAction = mirrorMenu->addAction(QStringLiteral("Применять к фото и видео"));
    for (QAction* action : {mirrorHorizontalAction, mirrorVerticalAction, mirrorMediaAction})
        action->setCheckable(true);
    mirrorHorizontalAction->setChecked(bench.settings().mirrorHorizontal());
    mirrorVerticalAction->setChecked(bench.settings().mirrorVertical());
    mirrorMediaAction->setChecked(bench.settings().mirrorMedia());
    mirrorButton->setMenu(mirrorMenu);
    bar->addWidget(mirrorButton);
}

// Must run last in the constructor: the closing refreshScale() ends in fitRows(), which measures
// the action buttons, the notice and the state group, so all of them must exist by then.
void RightColumn::connectView() {
    zoomLabel->setToolTip(QStringLiteral(
        "Доля пикселей камеры: при 100% один пиксель камеры занимает один пиксель экрана"));
    Settings& settings = bench.settings();
    applyMirror();
    preview->setScaleBarShown(settings.liveScaleBar());

    connect(preview, &Preview::viewChanged, this, &RightColumn::updateZoomLabel);
    // click() does nothing on a disabled button, so the space key obeys the same condition as the
    // mouse.
    connect(preview, &Preview::spacePressed, photoButton, &QPushButton::click);
    // Connected after the frame handler in connectParts(), so the preview already holds the new
    // image when the label is computed from it.
    connect(&bench.capture(), &Capture::frame, this, [this](const QImage& image) {
        // Only a new frame size changes the scale or the share of camera pixels.
        const QSize frameSize = image.isNull() ? QSize() : bench.capture().frameSize();
        // A null image counts as an empty size: null frames before the first picture change
        // nothing, while one after a picture resets the label to a dash.
        if (frameSize == scaledFrameSize)
            return;
        scaledFrameSize = frameSize;
        refreshScale(false);
        updateZoomLabel();
    });
    // The calibration file may be saved by another instance at any time.
    scaleTimer.setInterval(1000);
    // Without force a tick costs little while nothing has changed: refreshScale() builds its key,
    // finds it equal and returns.
    connect(&scaleTimer, &QTimer::timeout, this, [this] { refreshScale(false); });
    scaleTimer.start();
    connect(pages, &QStackedWidget::currentChanged, this, [this] {
        // Calling showGuide() with the guide already in front changes no page, so imageLost() is
        // not repeated, though pageShown() is.
        if (pages->currentWidget() != preview)
            emit imageLost();
    });

    // The bar only writes the settings; what it shows follows the settings' own change signal,
    // so a choice made elsewhere (the measuring window, the wizard) shows here as well.
    connect(objectiveBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        // activated() comes only from the user's choice, so refilling the box never writes the
        // setting. The number is read from the item's data because the text may carry a remark.
        bench.settings().setMeasurementObjective(objectiveBox->itemData(index).toInt());
    });
    connect(scaleBarButton, &QToolButton::toggled, this,
            [this](bool on) { bench.settings().setLiveScaleBar(on); });
    connect(photoScaleBarAction, &QAction::toggled, this,
            [this](bool on) { bench.settings().setPhotoScaleBar(on); });
    connect(mirrorHorizontalAction, &QAction::toggled, this,
            [this](bool on) { bench.settings().setMirrorHorizontal(on); });
    connect(mirrorVerticalAction, &QAction::toggled, this,
            [this](bool on) { bench.settings().setMirrorVertical(on); });
    connect(mirrorMediaAction, &QAction::toggled, this,
            [this](bool on) { bench.settings().setMirrorMedia(on); });
    connect(&bench.settings(), &Settings::changed, this, &RightColumn::settingChanged);
    // A calibration saved by the wizard shows at once, not at the next look at the file.
    connect(&bench.calibrations(), &CalibrationStore::saveFinished, this,
            [this] { refreshScale(true); });

    refreshScale(true);
    updateZoomLabel();
}

void RightColumn::settingChanged(const QString& key) {
    const Settings& settings = bench.settings();
    const auto show = [](QObject* control, auto&& set) {
        // Holds the control's signals while set() runs; otherwise setChecked() would emit
        // toggled() and write the setting again.
        const QSignalBlocker block(control);
        set();
    };
    if (key == QLatin1String("measurementObjective")) {
        refreshScale(true);
    } else if (key == QLatin1String("liveScaleBar")) {
        show(scaleBarButton, [&] { scaleBarButton->setChecked(settings.liveScaleBar()); });
        preview->setScaleBarShown(settings.liveScaleBar());
    } else if (key == QLatin1String("photoScaleBar")) {
        show(photoScaleBarAction,
             [&] { photoScaleBarAction->setChecked(settings.photoScaleBar()); });
    } else if (key == QLatin1String("viewMirrorHorizontal") ||
               key == QLatin1String("viewMirrorVertical") ||
               key == QLatin1String("mirrorPhotosAndVideo")) {
        show(mirrorHorizontalAction,
             [&] { mirrorHorizontalAction->setChecked(settings.mirrorHorizontal()); });
        show(mirrorVerticalAction,
             [&] { mirrorVerticalAction->setChecked(settings.mirrorVertical()); });
        show(mirrorMediaAction, [&] { mirrorMediaAction->setChecked(settings.mirrorMedia()); });
        // Has to follow the three updates above, since applyMirror() reads the actions and not the
        // settings.
        applyMirror();
    }
}

void RightColumn::updateZoomLabel() {
    // The share of camera pixels, not the preview's zoom factor: 0.5 shows as "50%", 0.333 as
    // "33%".
    const QString text = preview->image().isNull()
                             ? QStringLiteral("—")
                             : QStringLiteral("%1%").arg(std::lround(preview->pixelShare() * 100));
    zoomLabel->setText(text);
    emit zoomTextChanged(text);
}

void RightColumn::applyMirror() {
    const bool horizontal = mirrorHorizontalAction->isChecked();
    const bool vertical = mirrorVerticalAction->isChecked();
    preview->setMirror(horizontal, vertical);
    bench.setMirror(horizontal, vertical, mirrorMediaAction->isChecked());
    const QSignalBlocker block(mirrorButton);
    // Lit by either direction. The photo and video option alone leaves it unlit, as the view is
    // not mirrored.
    mirrorButton->setChecked(horizontal || vertical);
}

// The calibration file is read again only when something it depends on changed: the file
// itself (saved by the wizard or another instance), the objective (also chosen in the
// measurement window) or the frame size.
void RightColumn::refreshScale(bool force) {
    const MeasurementFrame frame = bench.scaleFrame();
    const CalibrationStore& store = bench.calibrations();
    const QFileInfo file(store.path());
    const int objective = bench.settings().measurementObjective();
    // Objective 10 with no calibration file and a valid 1920 by 1080 frame gives
    // "10|0|-1|1920x1080|1". The size -1 tells a missing file from an empty one.
    const QString lookup = QStringLiteral("%1|%2|%3|%4x%5|%6")
                               .arg(objective)
                               .arg(file.exists() ? file.lastModified().toMSecsSinceEpoch() : 0)
                               .arg(file.exists() ? file.size() : -1)
                               .arg(frame.image.width())
                               .arg(frame.image.height())
                               .arg(frame.valid());
    if (!force && lookup == scaleLookedUpFor)
        return;
    // Stored after a forced run too, so the next timer tick does not repeat the work.
    scaleLookedUpFor = lookup;

    // The chosen objective is added when the store does not list it: 4 and 10 with 40 chosen
    // become 4, 10, 40. So indexOf() below always finds it.
    QList<int> objectives = store.objectives();
    if (!objectives.contains(objective))
        objectives.append(objective);
    std::optional<Calibration> liveCalibration;
    const QSignalBlocker block(objectiveBox);
    objectiveBox->clear();
    for (int o : std::as_const(objectives)) {
        const std::optional<Calibration> found =
            frame.valid() ? store.find(o, frame) : std::nullopt;
        if (o == objective)
            liveCalibration = found;
        // Without a valid frame no lookup was made, so the "not calibrated" remark is left out.
        objectiveBox->addItem(found || !frame.valid()
                                  ? QStringLiteral("%1×").arg(o)
                                  : QStringLiteral("%1× · не откалиброван").arg(o),
                              o);
    }
    objectiveBox->setCurrentIndex(objectives.indexOf(objective));
    shownCalibration = liveCalibration;
    bench.setLiveCalibration(liveCalibration);
    // Zero stands for no calibration here, while the workbench gets the empty optional.
    preview->setMicronsPerPixel(liveCalibration ? liveCalibration->micronsPerPixel : 0);
    // The objective's text sets the bar's width; the layouts' own hints do not see it by
    // themselves.
    objectiveBox->updateGeometry();
    for (QLayout* row : viewBar->findChildren<QLayout*>())
        row->invalidate();
    viewBar->layout()->invalidate();
    viewBar->updateGeometry();
    // Measured again because a longer objective text can push the actions under the bar, and a
    // shorter one can bring them back.
    fitRows();
}
