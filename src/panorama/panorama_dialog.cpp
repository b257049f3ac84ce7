#include "panorama/panorama_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "capture/capture.h"

namespace {

// Tracking costs some milliseconds a frame; a few frames a second follow a hand on the slide.
constexpr int kTrackIntervalMs = 100;
constexpr QSize kViewSize(520, 360);

QPushButton* button(const QString& text, const QString& objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

PanoramaDialog::PanoramaDialog(Capture& capture, QWidget* parent)
    : QDialog(parent), capture(capture) {
    setWindowTitle(QStringLiteral("Панорама — Бравик Duz — Тесса"));
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Панорама"));
    heading->setObjectName(QStringLiteral("heading"));
    column->addWidget(heading);
    auto* body = new QLabel(QStringLiteral(
        "Медленно передвигайте препарат: программа сама добавляет новые места в панораму."));
    body->setObjectName(QStringLiteral("body"));
    body->setWordWrap(true);
    column->addWidget(body);

    auto* pictures = new QHBoxLayout;
    live = new QLabel;
    live->setObjectName(QStringLiteral("panoramaLive"));
    live->setAccessibleName(QStringLiteral("Изображение с микроскопа"));
    live->setMinimumSize(kViewSize / 2);
    live->setAlignment(Qt::AlignCenter);
    view = new QLabel;
    view->setObjectName(QStringLiteral("panoramaMosaic"));
    view->setAccessibleName(QStringLiteral("Панорама"));
    view->setMinimumSize(kViewSize);
    view->setAlignment(Qt::AlignCenter);
    pictures->addWidget(live, 1);
    pictures->addWidget(view, 2);
    column->addLayout(pictures, 1);

    status = new QLabel;
    status->setObjectName(QStringLiteral("panoramaStatus"));
    status->setWordWrap(true);
    column->addWidget(status);
    sizeLabel = new QLabel;
    sizeLabel->setObjectName(QStringLiteral("muted"));
    column->addWidget(sizeLabel);

    auto* buttons = new QHBoxLayout;
    undoButton = button(QStringLiteral("Отменить последний"), QStringLiteral("panoramaUndo"));
    undoButton->setAccessibleName(QStringLiteral("Убрать последний добавленный кадр"));
    doneButton = button(QStringLiteral("Готово"), QStringLiteral("panoramaDone"));
    doneButton->setAccessibleName(QStringLiteral("Собрать и сохранить панораму"));
    QPushButton* close = button(QStringLiteral("Закрыть"), QStringLiteral("panoramaClose"));
    buttons->addWidget(undoButton);
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(doneButton);
    column->addLayout(buttons);

    connect(undoButton, &QPushButton::clicked, this, [this] {
        mosaic.undoLast();
        showMosaic();
    });
    connect(doneButton, &QPushButton::clicked, this, &PanoramaDialog::finish);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&ticker, &QTimer::timeout, this, [this] { track(this->capture.latestFrame()); });
    ticker.start(kTrackIntervalMs);
    showMosaic();
}

void PanoramaDialog::track(const QImage& frame) {
    if (frame.isNull())
        return;
    live->setPixmap(QPixmap::fromImage(
        frame.scaled(live->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    const Panorama::State before = mosaic.state();
    const Panorama::Step step = mosaic.add(frame);
    if (step.placed || step.state != before || step.state == Panorama::State::Tracking)
        showMosaic();
}

void PanoramaDialog::showMosaic() {
    const QRect bounds = mosaic.bounds();
    undoButton->setEnabled(mosaic.count() > 0);
    doneButton->setEnabled(mosaic.count() > 0);
    if (mosaic.state() == Panorama::State::Lost)
        status->setText(Panorama::lostText() + QLatin1Char('\n') + Panorama::returnText());
    else if (mosaic.count() == 0)
        status->setText(QStringLiteral("Панорама пуста."));
    else
        status->setText(QStringLiteral("Кадров в панораме: %1").arg(mosaic.count()));
    if (bounds.isEmpty()) {
        view->clear();
        sizeLabel->clear();
        return;
    }
    sizeLabel->setText(QStringLiteral("Размер: %1 × %2 пикселей (%3 Мпикс)")
                           .arg(bounds.width())
                           .arg(bounds.height())
                           .arg(bounds.width() * double(bounds.height()) / 1e6, 0, 'f', 1));
    const double scale = std::min(double(kViewSize.width()) / bounds.width(),
                                  double(kViewSize.height()) / bounds.height());
    QImage picture = mosaic.preview(scale);
    const QRectF field = mosaic.field();
    if (!field.isNull()) {
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(255, 196, 0), 2));
        painter.drawRect(
            QRectF((field.topLeft() - QPointF(bounds.topLeft())) * scale, field.size() * scale));
    }
    view->setPixmap(QPixmap::fromImage(picture));
}

void PanoramaDialog::finish() {
    ticker.stop();
    status->setText(QStringLiteral("Собираем панораму…"));
    QString error;
    const QImage blended = mosaic.blend(&error);
    if (blended.isNull() || !saver || !saver(blended, &error)) {
        status->setText(error.isEmpty() ? QStringLiteral("Панораму не удалось сохранить.") : error);
        ticker.start(kTrackIntervalMs);
        return;
    }
    wasSaved = true;
    accept();
}
