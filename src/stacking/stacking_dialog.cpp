/*
 * Leads the user through a focus series on three stacked pages: shooting, merging and judging the
 * result. StackSeries delivers the frames, its finished signal passes them to StackWorker, and
 * mergeFinished shows the merged image or goes back to the first page. The slider, end marks and
 * spin boxes exist only when the camera's focus can be stepped, so code shared with the hand mode
 * checks before using them. Saving goes through the saver callback, and the dialog is accepted
 * only after that reports success.
 */
#include "stacking/stacking_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "camera_controls/camera_control_backend.h"
#include "capture/capture.h"
#include "stacking/stack_series.h"
#include "stacking/stack_worker.h"
#include "stacking/stacking_log.h"

namespace {

// A hand on the knob covers the depth in some seconds; this gives 2 to 3 frames per second.
constexpr int kHandIntervalMs = 400;

QLabel* wrapped(const QString& text, const QString& objectName) {
    // Created without a parent; the layout it is added to gives it to the page.
    auto* l = new QLabel(text);
    l->setObjectName(objectName);
    l->setWordWrap(true);
    return l;
}

QPushButton* button(const QString& text, const QString& objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

StackingDialog::StackingDialog(Capture& capture, std::unique_ptr<CameraControlBackend> controls,
                               const QByteArray& device, const Options& options, QWidget* parent)
    : QDialog(parent), capture(capture) {
    setWindowTitle(QStringLiteral("Резкость по глубине — Бравик Duz — Тесса"));
    setMinimumWidth(560);
    // Both helpers are children of the dialog and must exist before the pages, whose builders ask
    // for the focus and connect buttons to them.
    takeSeries = new StackSeries(capture, std::move(controls), this);
    merger = new StackWorker(this);
    // The result is not needed here because the page builder asks hasFocus(). It has to run first,
    // since the layout of the first page is settled once, when it is built.
    takeSeries->openFocus(device);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(12);
    column->addWidget(wrapped(QStringLiteral("Резкость по глубине"), QStringLiteral("heading")));
    pages = new QStackedWidget;
    // The order of these three must match the values of Page, because showPage() and page()
    // convert between the enum and the stack index.
    pages->addWidget(buildSeriesPage(options));
    pages->addWidget(buildMergingPage());
    pages->addWidget(buildResultPage());
    column->addWidget(pages, 1);

    connect(takeSeries, &StackSeries::frameTaken, this, [this](int taken, int total) {
        seriesStatus->setText(total > 0
                                  ? QStringLiteral("Снято кадров: %1 из %2").arg(taken).arg(total)
                                  : QStringLiteral("Снято кадров: %1").arg(taken));
        // A total of 0 means a hand series, the only kind the user ends; the button waits until
        // finish() would accept the number of frames.
        doneButton->setEnabled(total == 0 && taken >= StackSeries::minHandFrames);
    });
    connect(takeSeries, &StackSeries::finished, this, &StackingDialog::seriesFinished);
    connect(takeSeries, &StackSeries::failed, this, [this](const QString& text) {
        seriesStatus->setText(text);
        startButton->setEnabled(true);
        doneButton->setEnabled(false);
    });
    // The progress bar is created in buildMergingPage(), so this connection has to come after the
    // pages are built.
    connect(merger, &StackWorker::progress, progress, &QProgressBar::setValue);
    connect(merger, &StackWorker::finished, this, &StackingDialog::mergeFinished);
    showPage(Page::Series);
}

// The series and the worker go down with the dialog as its children: the first puts the focus
// back, the second stops a running merge and waits for its thread.
StackingDialog::~StackingDialog() = default;

QWidget* StackingDialog::buildSeriesPage(const Options& options) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool stepped = takeSeries->hasFocus();
    explanation = wrapped(
        stepped ? QStringLiteral("Программа сама передвинет фокус от ближнего края образца к "
                                 "дальнему, сделает снимок на каждом шаге и соберёт из них одно "
                                 "изображение, резкое по всей глубине. Наведите фокус на ближний "
                                 "край и нажмите «ближе», затем на дальний — и нажмите «дальше».")
                : QStringLiteral("У этой камеры нет управления фокусом. Нажмите «Начать» и "
                                 "медленно поворачивайте винт фокуса от ближнего края образца к "
                                 "дальнему. Когда пройдёте всю глубину, нажмите «Готово»."),
        QStringLiteral("body"));
    column->addWidget(explanation);

    if (stepped) {
        const CameraControl focus = takeSeries->focusControl();
        // Both ends start at the current focus, so a stepped series cannot be started until the
        // user has marked two different values.
        nearValue = farValue = focus.value;
        auto* focusRow = new QHBoxLayout;
        focusRow->addWidget(new QLabel(QStringLiteral("Фокус")));
        focusSlider = new QSlider(Qt::Horizontal);
        focusSlider->setObjectName(QStringLiteral("stackFocus"));
        focusSlider->setAccessibleName(QStringLiteral("Фокус камеры"));
        // The range goes in before the value, because a slider cuts its value to the range it has
        // at that moment.
        focusSlider->setRange(focus.minimum, focus.maximum);
        focusSlider->setSingleStep(std::max(1, focus.step));
        focusSlider->setValue(focus.value);
        focusRow->addWidget(focusSlider, 1);
        focusValue = new QLabel(QString::number(focus.value));
        focusValue->setMinimumWidth(48);
        focusRow->addWidget(focusValue);
        column->addLayout(focusRow);
        // Connected after the initial value is set, so building the page writes nothing to the
        // camera. From then on each change of the slider moves the focus live; the label shows the
        // slider's number, while setFocus() snaps it to the camera's step grid.
        connect(focusSlider, &QSlider::valueChanged, this, [this](int value) {
            focusValue->setText(QString::number(value));
            QString error;
            if (!takeSeries->setFocus(value, &error))
                seriesStatus->setText(error);
        });

        auto* ends = new QHBoxLayout;
        nearButton = button(QStringLiteral("ближе"), QStringLiteral("stackNear"));
        nearButton->setAccessibleName(QStringLiteral("Ближний край: текущий фокус"));
        farButton = button(QStringLiteral("дальше"), QStringLiteral("stackFar"));
        farButton->setAccessibleName(QStringLiteral("Дальний край: текущий фокус"));
        ends->addWidget(nearButton);
        ends->addWidget(farButton);
        rangeLabel = wrapped(QString(), QStringLiteral("muted"));
        ends->addWidget(rangeLabel, 1);
        column->addLayout(ends);
        // The ends can be marked in either order, and near may be the larger number; the series
        // then runs downwards.
        connect(nearButton, &QPushButton::clicked, this, [this] {
            nearValue = focusSlider->value();
            updateRange();
        });
        connect(farButton, &QPushButton::clicked, this, [this] {
            farValue = focusSlider->value();
            updateRange();
        });

        auto* numbers = new QHBoxLayout;
        numbers->addWidget(new QLabel(QStringLiteral("Шагов")));
        stepsBox = new QSpinBox;
        stepsBox->setObjectName(QStringLiteral("stackSteps"));
        stepsBox->setAccessibleName(QStringLiteral("Число шагов фокуса"));
        // Limits first, then the value: a step count outside 3..30 in the options is pulled to the
        // nearest limit.
        stepsBox->setRange(StackSeries::minSteps, StackSeries::maxSteps);
        stepsBox->setValue(options.steps);
        numbers->addWidget(stepsBox);
        numbers->addSpacing(16);
        numbers->addWidget(new QLabel(QStringLiteral("Пауза после шага")));
        settleBox = new QSpinBox;
        settleBox->setObjectName(QStringLiteral("stackSettle"));
        settleBox->setAccessibleName(QStringLiteral("Пауза после шага фокуса, миллисекунды"));
        // Without this range a pause such as 300 would be cut to 99, the default maximum of a spin
        // box.
        settleBox->setRange(0, 5000);
        settleBox->setSingleStep(50);
        settleBox->setSuffix(QStringLiteral(" мс"));
        settleBox->setValue(options.settleMs);
        numbers->addWidget(settleBox);
        numbers->addStretch();
        column->addLayout(numbers);
        updateRange();
    }

    seriesStatus = wrapped(QString(), QStringLiteral("muted"));
    column->addWidget(seriesStatus);
    column->addStretch();
    auto* row = new QHBoxLayout;
    startButton = button(stepped ? QStringLiteral("Снять серию") : QStringLiteral("Начать"),
                         QStringLiteral("stackStart"));
    row->addWidget(startButton);
    doneButton = button(QStringLiteral("Готово"), QStringLiteral("stackDone"));
    // Hidden for a stepped series, which ends by itself and for which finish() does nothing.
    doneButton->setVisible(!stepped);
    doneButton->setEnabled(false);
    row->addWidget(doneButton);
    row->addStretch();
    QPushButton* close = button(QStringLiteral("Закрыть"), QStringLiteral("stackClose"));
    row->addWidget(close);
    column->addLayout(row);
    connect(startButton, &QPushButton::clicked, this, &StackingDialog::startSeries);
    connect(doneButton, &QPushButton::clicked, takeSeries, &StackSeries::finish);
    // Uses the overridden reject(), so this button stops the same work as the Escape key.
    connect(close, &QPushButton::clicked, this, &StackingDialog::reject);
    return page;
}

QWidget* StackingDialog::buildMergingPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapped(QStringLiteral("Собираем резкое изображение из снятых кадров…"),
                              QStringLiteral("body")));
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("stackProgress"));
    progress->setAccessibleName(QStringLiteral("Ход сборки изображения"));
    progress->setRange(0, 100);
    column->addWidget(progress);
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* cancel = button(QStringLiteral("Отменить"), QStringLiteral("stackCancelMerge"));
    row->addWidget(cancel);
    column->addLayout(row);
    // This only asks the merge to stop. The page stays until mergeFinished() receives the
    // cancelled result.
    connect(cancel, &QPushButton::clicked, merger, &StackWorker::cancel);
    return page;
}

QWidget* StackingDialog::buildResultPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    resultView = new QLabel;
    resultView->setObjectName(QStringLiteral("stackResult"));
    resultView->setAccessibleName(QStringLiteral("Собранное изображение"));
    resultView->setAlignment(Qt::AlignCenter);
    resultView->setMinimumSize(480, 270);
    column->addWidget(resultView, 1);
    resultStatus = wrapped(QString(), QStringLiteral("muted"));
    column->addWidget(resultStatus);
    auto* row = new QHBoxLayout;
    QPushButton* keepButton = button(QStringLiteral("Сохранить"), QStringLiteral("stackKeep"));
    keepButton->setAccessibleName(QStringLiteral("Сохранить собранное изображение"));
    QPushButton* discard = button(QStringLiteral("Отказаться"), QStringLiteral("stackDiscard"));
    discard->setAccessibleName(QStringLiteral("Не сохранять собранное изображение"));
    row->addWidget(keepButton);
    row->addStretch();
    row->addWidget(discard);
    column->addLayout(row);
    connect(keepButton, &QPushButton::clicked, this, &StackingDialog::keep);
    connect(discard, &QPushButton::clicked, this, [this] {
        // Lets go of the full-size image before going back. The ends, step count and pause stay as
        // they were, so the series can be repeated with the same settings.
        merged = FocusMergeResult();
        seriesStatus->setText(QStringLiteral("Результат не сохранён. Можно снять серию заново."));
        showPage(Page::Series);
    });
    return page;
}

void StackingDialog::updateRange() {
    rangeLabel->setText(
        QStringLiteral("Ближний край: %1 · дальний край: %2").arg(nearValue).arg(farValue));
    // The first call comes while the page is still being built, before there is a start button;
    // showPage() sets the button's state at the end of construction.
    if (startButton) {
        startButton->setEnabled(nearValue != farValue);
        startButton->setToolTip(sameEndsTip(nearValue == farValue));
    }
}

QString StackingDialog::sameEndsTip(bool same) {
    // A greyed-out start says why: a series between one focus and itself has no depth.
    return same ? QStringLiteral(
                      "Ближний и дальний края совпадают: отметьте их при разной "
                      "резкости.")
                : QString();
}

void StackingDialog::showPage(Page page) {
    pages->setCurrentIndex(int(page));
    if (page == Page::Series) {
        // A hand series can start at any time, while a stepped one needs two different ends.
        startButton->setEnabled(!takeSeries->hasFocus() || nearValue != farValue);
        startButton->setToolTip(sameEndsTip(takeSeries->hasFocus() && nearValue == farValue));
        doneButton->setEnabled(false);
        // Undoes the lock that startSeries() puts on the slider; in hand mode there is no slider.
        if (focusSlider)
            focusSlider->setEnabled(true);
    }
}

StackingDialog::Page StackingDialog::page() const {
    return Page(pages->currentIndex());
}

void StackingDialog::startSeries() {
    // Checked before anything is disabled, so the user can connect the camera and press the same
    // button again.
    if (!capture.hasCurrentFrame()) {
        seriesStatus->setText(
            QStringLiteral("Нет изображения. Подключите микроскоп и начните "
                           "просмотр."));
        return;
    }
    // Disabled before the series starts, because a refused first focus write emits failed() from
    // inside startStepped(), and its handler enables the button again. The status text is set
    // ahead of the call for the same reason: set later, it would cover the error message.
    startButton->setEnabled(false);
    if (takeSeries->hasFocus()) {
        // Moving the slider during the series would write a focus value of its own in the middle
        // of a step.
        focusSlider->setEnabled(false);
        seriesStatus->setText(QStringLiteral("Снято кадров: 0 из %1").arg(stepsBox->value()));
        // The spin boxes are read only here, so changing them later does not affect the running
        // series.
        takeSeries->startStepped(nearValue, farValue, stepsBox->value(), settleBox->value());
    } else {
        seriesStatus->setText(QStringLiteral("Снято кадров: 0"));
        takeSeries->startHand(kHandIntervalMs);
    }
}

void StackingDialog::seriesFinished(const QList<QImage>& frames) {
    if (focusSlider) {
        // The series has already put the focus back, and the slider only follows it. With its
        // signals on, setValue() would write to the camera once more.
        const QSignalBlocker block(focusSlider);
        focusSlider->setValue(takeSeries->focusControl().value);
        // The blocked signal would normally update this label, so it is set by hand.
        focusValue->setText(QString::number(focusSlider->value()));
    }
    // Clears what the bar may still show from an earlier merge.
    progress->setValue(0);
    showPage(Page::Merging);
    merger->start(frames);
}

void StackingDialog::mergeFinished(const FocusMergeResult& result) {
    // An empty image takes the same way back as a cancel, so the result page is not opened without
    // a picture.
    if (result.cancelled || result.image.isNull()) {
        seriesStatus->setText(QStringLiteral("Сборка отменена. Можно снять серию заново."));
        showPage(Page::Series);
        return;
    }
    // The full-size result is kept for saving; only the picture on the page is scaled.
    merged = result;
    // Fits the picture into 640 × 360 without distortion: 1920 × 1080 fills it, 1600 × 1200
    // becomes 480 × 360, and a smaller image is enlarged.
    resultView->setPixmap(QPixmap::fromImage(
        result.image.scaled(QSize(640, 360), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QString status = QStringLiteral("Изображение собрано из %1 кадров.").arg(result.shifts.size());
    // Frames of another size (the resolution changed during the series) cannot be merged.
    if (result.leftOut > 0)
        status += QStringLiteral(" Не вошли кадры другого размера: %1.").arg(result.leftOut);
    resultStatus->setText(status);
    showPage(Page::Result);
}

void StackingDialog::keep() {
    QString error;
    // Without a callback, or when it reports failure, the dialog stays open with the merged image
    // still in place, so the user can try again or discard it.
    if (!saver || !saver(merged, &error)) {
        qCWarning(lcStacking) << "merged image not saved:" << error;
        resultStatus->setText(error);
        return;
    }
    // Set before accept(), which emits the dialog's signals, so that a receiver already sees it.
    wasSaved = true;
    accept();
}

void StackingDialog::reject() {
    // Both calls do no harm when nothing is running, so closing works from each page. Neither
    // waits for the merge thread; that is left to the worker's destructor.
    takeSeries->cancel();
    merger->cancel();
    QDialog::reject();
}

StackingDialog::Options StackingDialog::options() const {
    Options o;
    // Without manual focus there are no spin boxes, and the defaults of Options are returned.
    if (stepsBox)
        o.steps = stepsBox->value();
    if (settleBox)
        o.settleMs = settleBox->value();
    return o;
}
