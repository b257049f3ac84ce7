/*
 * Lets the user set up a time-lapse series in a dialog, starts or stops it with one button and
 * shows its progress beside or under that button. A click opens the dialog filled from the
 * settings; accepting it stores the choice, turns it into a bounded plan and hands that to
 * TimeLapse. The panel keeps no progress of its own: a timer, resizing and signals from TimeLapse
 * and Capture lead to one refresh that reads the state anew. The dialog likewise recomputes its
 * summary and disk estimate from its fields after an edit.
 */
#include "app/series_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/spoken_state.h"
#include "app/styled_label.h"
#include "capture/capture.h"
#include "visual/line_icon.h"
#include "visual/palette.h"

namespace {

// Seconds per unit of the interval and duration lists.
constexpr int kIntervalUnits[] = {1, 60, 3600};
// Both tables are indexed by a combo box's current index, so their order must match the items
// added in the dialog's constructor.
constexpr int kDurationUnits[] = {60, 3600};

// A number of seconds in the largest unit that divides it.
void splitSeconds(int seconds, const int* units, int unitCount, int* value, int* unit) {
    *unit = 0;
    // Goes from the largest unit down: with the interval units 7200 becomes 2 h, while 5400 is no
    // whole number of hours and becomes 90 min. If no unit divides the value, the smallest is used
    // and the remainder is dropped: 90 s in the duration units gives 1 min.
    for (int i = unitCount - 1; i >= 0; --i)
        if (seconds >= units[i] && seconds % units[i] == 0) {
            *unit = i;
            break;
        }
    *value = std::max(1, seconds / units[*unit]);
}

// Units are powers of 1024 and the number is written the Russian way, with a decimal comma:
// 1572864 bytes give "1,5 МБ".
QString bytesText(qint64 bytes) {
    const QLocale ru(QLocale::Russian);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg(ru.toString(double(bytes) / 1024, 'f', 0));
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 МБ").arg(ru.toString(double(bytes) / (1024 * 1024), 'f', 1));
    return QStringLiteral("%1 ГБ").arg(ru.toString(double(bytes) / (1024.0 * 1024 * 1024), 'f', 2));
}

// "0:07", "12:00", "1:02:03".
QString countdownText(qint64 ms) {
    // Rounds up, so 6001 ms shows as 0:07 and 0:00 appears only once no time is left.
    const qint64 seconds = (ms + 999) / 1000;
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Creates all the fields first, connects them next and loads the default choice last.
// updateState() reads nearly every field, so no change signal may reach it before they all exist.
SeriesDialog::SeriesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Серия снимков"));
    setObjectName(QStringLiteral("seriesDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(12);
    column->addWidget(styledLabel(QStringLiteral("Серия снимков через равные промежутки: рост "
                                                 "кристалла, высыхание капли, движение культуры."),
                                  QStringLiteral("body")));
    auto* form = new QFormLayout;
    form->setSpacing(10);

    auto* intervalRow = new QHBoxLayout;
    interval = new QSpinBox;
    interval->setRange(1, 3600);
    interval->setAccessibleName(QStringLiteral("Интервал между снимками"));
    intervalUnit = new QComboBox;
    intervalUnit->addItems({QStringLiteral("с"), QStringLiteral("мин"), QStringLiteral("ч")});
    intervalUnit->setAccessibleName(QStringLiteral("Единица интервала"));
    SpokenState::labelForReaders(intervalUnit, QStringLiteral("Единица интервала"));
    intervalRow->addWidget(interval, 1);
    intervalRow->addWidget(intervalUnit);
    // A row of two fields is named by its label through the first of them.
    auto* intervalLabel = new QLabel(QStringLiteral("Снимок каждые"));
    intervalLabel->setBuddy(interval);
    form->addRow(intervalLabel, intervalRow);

    limit = new QComboBox;
    limit->addItems(
        {QStringLiteral("Число снимков"), QStringLiteral("Время"), QStringLiteral("До остановки")});
    limit->setAccessibleName(QStringLiteral("Окончание серии"));
    form->addRow(QStringLiteral("Закончить"), limit);
    count = new QSpinBox;
    count->setRange(1, 100000);
    count->setAccessibleName(QStringLiteral("Число снимков"));
    form->addRow(QStringLiteral("Снимков"), count);
    auto* durationRow = new QHBoxLayout;
    duration = new QSpinBox;
    duration->setRange(1, 10000);
    duration->setAccessibleName(QStringLiteral("Продолжительность серии"));
    durationUnit = new QComboBox;
    durationUnit->addItems({QStringLiteral("мин"), QStringLiteral("ч")});
    durationUnit->setAccessibleName(QStringLiteral("Единица продолжительности"));
    SpokenState::labelForReaders(durationUnit, QStringLiteral("Единица продолжительности"));
    durationRow->addWidget(duration, 1);
    durationRow->addWidget(durationUnit);
    auto* durationLabel = new QLabel(QStringLiteral("Продолжительность"));
    durationLabel->setBuddy(duration);
    form->addRow(durationLabel, durationRow);

    output = new QComboBox;
    output->addItems(
        {QStringLiteral("Фото PNG"), QStringLiteral("Видео MP4"), QStringLiteral("Фото и видео")});
    output->setAccessibleName(QStringLiteral("Что сохранять"));
    form->addRow(QStringLiteral("Сохранять"), output);
    rate = new QSpinBox;
    rate->setRange(int(TimeLapse::minRate), int(TimeLapse::maxRate));
    rate->setSuffix(QStringLiteral(" кадров/с"));
    rate->setAccessibleName(QStringLiteral("Скорость видео серии"));
    form->addRow(QStringLiteral("Видео"), rate);
    column->addLayout(form);

    summary = styledLabel(QString(), QStringLiteral("muted"));
    summary->setObjectName(QStringLiteral("seriesSummary"));
    column->addWidget(summary);
    target = styledLabel(QString(), QStringLiteral("muted"));
    target->setObjectName(QStringLiteral("seriesTarget"));
    // A folder path is arbitrary text; with automatic format detection a name that looks like
    // markup would be rendered as rich text.
    target->setTextFormat(Qt::PlainText);
    column->addWidget(target);

    auto* buttons = new QDialogButtonBox;
    QPushButton* go =
        buttons->addButton(QStringLiteral("Начать серию"), QDialogButtonBox::AcceptRole);
    go->setObjectName(QStringLiteral("startSeries"));
    go->setDefault(true);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    // setChoice() fires these signals too, so updateState() also runs while the fields are only
    // partly filled; its last run is the one that counts.
    for (QSpinBox* box : {interval, count, duration, rate})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &SeriesDialog::updateState);
    for (QComboBox* box : {intervalUnit, limit, durationUnit, output})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &SeriesDialog::updateState);
    setChoice(Settings::Series());
}

// The interval comes from the bounded plan, the other fields from the stored values with their own
// limits. Settings holding an unusable value therefore still open as a valid choice.
void SeriesDialog::setChoice(const Settings::Series& s) {
    int value = 0, unit = 0;
    const TimeLapseSchedule::Plan bounded = plan(s);
    splitSeconds(int(bounded.intervalMs / 1000), kIntervalUnits, 3, &value, &unit);
    interval->setValue(value);
    intervalUnit->setCurrentIndex(unit);
    // The stored number is a list index; clamping keeps a value outside 0 to 2 from leaving the
    // box with no selection.
    limit->setCurrentIndex(std::clamp(s.limit, 0, 2));
    count->setValue(std::max(1, s.count));
    // A minute is the smallest unit here, so shorter durations are raised to 60 s. 5400 s shows as
    // 90 min, and 5430 s does too, losing its 30 s.
    splitSeconds(std::max(60, s.durationSeconds), kDurationUnits, 2, &value, &unit);
    duration->setValue(value);
    durationUnit->setCurrentIndex(unit);
    output->setCurrentIndex(std::clamp(s.output, 0, 2));
    rate->setValue(s.playbackRate);
    // The setters signal only real changes; this call brings the texts and enabled states up to
    // date even when the values were the same.
    updateState();
}

Settings::Series SeriesDialog::choice() const {
    Settings::Series s;
    // The number and its unit are limited separately, so their product can exceed an hour: 90 min
    // is 5400 s and is cut to 3600.
    s.intervalSeconds = int(std::clamp<qint64>(
        qint64(interval->value()) * kIntervalUnits[intervalUnit->currentIndex()], 1, 3600));
    s.limit = limit->currentIndex();
    s.count = count->value();
    // At most 10000 h, which is 36000000 s and still fits an int.
    s.durationSeconds = duration->value() * kDurationUnits[durationUnit->currentIndex()];
    s.output = output->currentIndex();
    s.playbackRate = rate->value();
    return s;
}

TimeLapseSchedule::Plan SeriesDialog::plan(const Settings::Series& s) {
    TimeLapseSchedule::Plan p;
    // Widened before multiplying: the longest duration the dialog allows, 36000000 s, would
    // overflow a 32-bit int once in milliseconds.
    p.intervalMs = qint64(s.intervalSeconds) * 1000;
    // Follows the order of the "Закончить" list; a number other than 1 or 2 falls back to a shot
    // count.
    p.limit = s.limit == 1   ? TimeLapseSchedule::Limit::Duration
              : s.limit == 2 ? TimeLapseSchedule::Limit::UntilStopped
                             : TimeLapseSchedule::Limit::Count;
    p.count = s.count;
    p.durationMs = qint64(s.durationSeconds) * 1000;
    return TimeLapseSchedule::bounded(p);
}

void SeriesDialog::updateState() {
    // Fields that do not apply are only disabled. Their values stay in choice() and are saved with
    // it, so switching the ending back brings them up again.
    count->setEnabled(limit->currentIndex() == 0);
    duration->setEnabled(limit->currentIndex() == 1);
    durationUnit->setEnabled(limit->currentIndex() == 1);
    rate->setEnabled(output->currentIndex() != 0);
    const Settings::Series s = choice();
    // With 0 as the second argument, endMs() can be read below as the length of the whole series.
    const TimeLapseSchedule schedule(plan(s), 0);
    QString text =
        QStringLiteral("Снимок каждые %1").arg(TimeLapse::intervalText(schedule.plan().intervalMs));
    // planned() is empty for a series without an end. Both it and endMs() are dereferenced only
    // inside this branch.
    if (schedule.planned()) {
        text += QStringLiteral(", всего %1, последний через %2")
                    .arg(*schedule.planned())
                    .arg(TimeLapse::intervalText(*schedule.endMs()));
        // The clip's length is shots divided by playback rate: 300 shots at 10 frames a second
        // make 30,0 s.
        if (s.output != 0)
            text += QStringLiteral(". Видео длительностью %1 с")
                        .arg(QLocale(QLocale::Russian)
                                 .toString(double(*schedule.planned()) / s.playbackRate, 'f', 1));
    } else {
        text += QStringLiteral(", пока вы не остановите серию");
    }
    summary->setText(text + QLatin1Char('.'));
    // Until setTarget() has given a folder there is nothing to say about the disk; the summary
    // above is already set by then.
    if (folder.isEmpty()) {
        target->hide();
        return;
    }
    const qint64 bytes = estimatedBytes(s, frameSize);
    QString where = QStringLiteral("Папка: %1 (в ней будет папка серии).").arg(folder);
    // An estimate of 0 means the frame size is unknown, and the disk line is left out rather than
    // showing zero.
    if (bytes > 0)
        where += schedule.planned()
                     ? QStringLiteral("\nНа диске займёт около %1.").arg(bytesText(bytes))
                     : QStringLiteral("\nНа диске: около %1 за каждый час.").arg(bytesText(bytes));
    target->setText(where);
    target->show();
}

// Both values are kept, since later edits of the fields recompute the estimate from them.
void SeriesDialog::setTarget(const QString& targetFolder, const QSize& size) {
    folder = targetFolder;
    frameSize = size;
    updateState();
}

qint64 SeriesDialog::estimatedBytes(const Settings::Series& s, const QSize& size) {
    if (!size.isValid() || size.isEmpty())
        return 0;
    const TimeLapseSchedule schedule(plan(s), 0);
    // One factor is widened first, so the product is computed in 64 bits. A 1920×1080 frame has
    // 2073600 pixels: 3110400 bytes as a photo, 207360 as a video frame, and the sum of the two
    // when both are saved.
    const qint64 pixels = qint64(size.width()) * size.height();
    // Measured on microscope pictures: a PNG takes about one and a half bytes a pixel, a frame
    // of the series' video about a tenth of a byte.
    const qint64 perShot = (s.output != 1 ? pixels * 3 / 2 : 0) + (s.output != 0 ? pixels / 10 : 0);
    // An endless series is counted for one hour: every 10 s makes 360 shots, so photos of that
    // frame take 1119744000 bytes, shown as "1,04 ГБ". The inner qMax guards the division against
    // a zero interval, the outer one counts at least one shot.
    const qint64 shots =
        schedule.planned()
            ? qint64(*schedule.planned())
            : qMax<qint64>(1, 3600 * 1000 / qMax<qint64>(1, schedule.plan().intervalMs));
    return perShot * shots;
}

// The series, capture and settings are held by reference and must outlive the panel. Inside the
// body photoDir names the parameter, already moved from; the folder can be asked for only through
// the member, as clicked() and begin() do.
SeriesPanel::SeriesPanel(TimeLapse& series, Capture& capture, Settings& settings,
                         std::function<QString()> photoDir, QWidget* parent)
    : QWidget(parent),
      capture(capture),
      settings(settings),
      photoDir(std::move(photoDir)),
      timeLapse(series) {
    row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    button = new QPushButton(lineIcon(QStringLiteral("play"), QColor(Palette::iconInk), 24),
                             QStringLiteral("Серия"));
    button->setObjectName(QStringLiteral("seriesButton"));
    button->setAccessibleName(QStringLiteral("Серия снимков"));
    button->setToolTip(QStringLiteral("Снимки через равные промежутки: фото, видео или оба"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(54);
    button->setMinimumWidth(120);
    row->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    status = new QLabel;
    status->setObjectName(QStringLiteral("seriesStatus"));
    status->setAccessibleName(QStringLiteral("Ход серии"));
    status->setStyleSheet(Palette::styleSheet(QStringLiteral("font-size:12px;color:@body;")));
    // Only as wide as the row leaves it: the text is shortened to fit instead.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setMinimumWidth(0);
    status->hide();
    row->addWidget(status, 1);

    // A child of the panel, created once and reused for each opening; clicked() therefore has to
    // refill it.
    choices = new SeriesDialog(this);
    connect(button, &QPushButton::clicked, this, &SeriesPanel::clicked);
    connect(choices, &QDialog::accepted, this, &SeriesPanel::begin);
    connect(&timeLapse, &TimeLapse::message, this, &SeriesPanel::message);
    connect(&timeLapse, &TimeLapse::reconnectWanted, this, &SeriesPanel::reconnectWanted);
    connect(&timeLapse, &TimeLapse::changed, this, &SeriesPanel::refresh);
    connect(&capture, &Capture::liveChanged, this, &SeriesPanel::refresh);
    // The countdown moves on by itself.
    ticker.setInterval(500);
    // Two ticks a second keep the seconds from visibly skipping. The timer also runs with no
    // series going, so refresh() must stay cheap and harmless to repeat.
    connect(&ticker, &QTimer::timeout, this, &SeriesPanel::refresh);
    ticker.start();
    refresh();
}

// One button has two roles, chosen by the live state rather than by its label. Stopping needs no
// confirmation and does not open the dialog.
void SeriesPanel::clicked() {
    if (timeLapse.isRunning()) {
        timeLapse.stop();
        return;
    }
    // Refilled from the settings on each opening, which drops edits from a dialog that was
    // cancelled. The folder and frame size are asked for anew as well, as they may have changed
    // since.
    choices->setChoice(settings.series());
    choices->setTarget(photoDir(), capture.frameSize());
    // open() returns at once; the flow goes on in begin() when the dialog is accepted.
    choices->open();
}

void SeriesPanel::begin() {
    const Settings::Series s = choices->choice();
    // Stored before the start is tried, so the choice is remembered even if the series fails to
    // start.
    settings.setSeries(s);
    TimeLapse::Request request;
    request.plan = SeriesDialog::plan(s);
    // The list index is cast straight to the enum, so the order of the "Сохранять" items has to
    // match TimeLapse::Output.
    request.output = TimeLapse::Output(std::clamp(s.output, 0, 2));
    request.playbackRate = s.playbackRate;
    request.photoDir = photoDir();
    QString error;
    // A refusal reaches the user only through this signal; the panel shows no error itself.
    if (!timeLapse.start(request, &error))
        emit message(error, true);
    refresh();
}

// The first variant is the fullest text. An empty result means there is nothing to report, and
// refresh() hides the label on it.
QString SeriesPanel::statusText() const {
    const QStringList variants = statusVariants();
    return variants.isEmpty() ? QString() : variants.first();
}

QStringList SeriesPanel::statusVariants() const {
    // After the last shot the series may still be saving; that state has one fixed text, and an
    // idle panel has none.
    if (!timeLapse.isRunning())
        return !timeLapse.isFinishing() ? QStringList()
               : timeLapse.hasVideo() ? QStringList{QStringLiteral("Сохраняем видео серии…")}
                                      : QStringList{QStringLiteral("Сохраняем снимки серии…")};
    const QLocale ru(QLocale::Russian);
    const QString taken =
        timeLapse.planned()
            ? QStringLiteral("%1 из %2").arg(timeLapse.taken()).arg(*timeLapse.planned())
            : QString::number(timeLapse.taken());
    const QString skipped = timeLapse.skipped() > 0
                                ? QStringLiteral(" · пропущено %1").arg(timeLapse.skipped())
                                : QString();
    const QString bytes = QStringLiteral(" · %1").arg(bytesText(timeLapse.bytesWritten()));
    // Without a current frame the countdown would promise a shot that cannot be taken yet, so the
    // texts below say that the camera is awaited.
    const bool waiting = !capture.hasCurrentFrame();
    const QString countdown = countdownText(timeLapse.msToNextShot());
    QString end;
    // The date is added only when the end falls on another day than today.
    if (const std::optional<QDateTime> at = timeLapse.estimatedEnd())
        end = QStringLiteral("конец ≈ %1")
                  .arg(ru.toString(*at, at->date() == QDate::currentDate()
                                            ? QStringLiteral("HH:mm")
                                            : QStringLiteral("d MMM HH:mm")));
    const auto joined = [](const QString& a, const QString& b) {
        return b.isEmpty() ? a : a + QStringLiteral(" · ") + b;
    };
    const QString next = waiting ? QStringLiteral("Ждём камеру")
                                 : QStringLiteral("Следующий через %1").arg(countdown);
    const QString shortNext =
        waiting ? QStringLiteral("Ждём камеру") : QStringLiteral("Через %1").arg(countdown);
    // The narrowest variant has room for one item in its second line: the end, capitalised because
    // it now opens the line, or the next shot when no end is known.
    const QString endFirst = end.isEmpty() ? shortNext : end.left(1).toUpper() + end.mid(1);
    const QString first = QStringLiteral("Снято ") + taken;
    // Ordered from fullest to shortest, because fittedStatusText() takes the first that fits.
    // "Снято 5 из 20 · пропущено 1 · 3,0 МБ" shrinks step by step to "5 из 20". All five have two
    // lines, so changing between them does not change the number of lines.
    return {first + skipped + bytes + QLatin1Char('\n') + joined(next, end),
            first + skipped + bytes + QLatin1Char('\n') + joined(shortNext, end),
            first + bytes + QLatin1Char('\n') + joined(shortNext, end),
            first + QLatin1Char('\n') + joined(shortNext, end),
            taken + QLatin1Char('\n') + endFirst};
}

QString SeriesPanel::fittedStatusText(int width, bool* fits) const {
    const QStringList variants = statusVariants();
    status->ensurePolished();  // the style sheet's font size
    const QFontMetrics metrics(status->font());
    // The lines are measured one by one, as the widest decides whether a variant fits.
    for (const QString& text : variants) {
        bool whole = true;
        for (const QString& line : text.split(QLatin1Char('\n')))
            whole = whole && metrics.horizontalAdvance(line) <= width;
        if (whole) {
            if (fits)
                *fits = true;
            return text;
        }
    }
    // When even the shortest variant is too wide it is still returned, with fits set to false, so
    // the caller must be ready for text that gets cut. An idle panel also reports false, with an
    // empty string.
    if (fits)
        *fits = false;
    return variants.isEmpty() ? QString() : variants.last();
}

// The choice of variant and of layout direction depends on the width, so both are worked out again
// for the new size.
void SeriesPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

// Rebuilds the whole look from the current state, so callers need not say what changed. The order
// matters: the label sets the button's width, the width sets the room for the status, and that
// room sets the direction of the row.
void SeriesPanel::refresh() {
    const bool running = timeLapse.isRunning();
    const bool finishing = timeLapse.isFinishing();
    button->setText(running ? QStringLiteral("Стоп серии") : QStringLiteral("Серия"));
    SpokenState::setName(button, SpokenState::seriesName(running, finishing));
    button->setIcon(lineIcon(running ? QStringLiteral("stop") : QStringLiteral("play"),
                             QColor(Palette::iconInk), 24));
    // A running series can be stopped even with the camera gone; starting one needs a current USB
    // frame and the previous series fully saved.
    button->setEnabled(running || (!finishing && capture.hasCurrentUsbFrame()));
    // The button's words are never cut; the status takes what is left of the row.
    button->setMinimumWidth(qMax(120, button->sizeHint().width()));
    const QString text = statusText();
    // Beside the button where the row leaves room for the status with its estimated end;
    // otherwise under it, across the panel.
    bool fitsBeside = false;
    // Relies on the minimum width set just above for the new label. With a panel 500 wide, a
    // button of 130 and spacing 8, the status has 362 pixels; a negative remainder counts as 0.
    QString shown =
        fittedStatusText(qMax(0, width() - button->minimumWidth() - row->spacing()), &fitsBeside);
    // With no status text nothing fits, so the row turns vertical, which does not show because the
    // label is hidden.
    const QBoxLayout::Direction direction =
        fitsBeside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (row->direction() != direction)
        row->setDirection(direction);
    // Under the button the status has the full width, so a fuller variant may fit than the one
    // tried beside it.
    if (!fitsBeside)
        shown = fittedStatusText(width());
    status->setText(shown);
    // The tooltip appears only when something was left out of the visible text.
    status->setToolTip(shown == text ? QString() : text);
    status->setVisible(!text.isEmpty());
    // Screen readers get the full text whatever was shortened on screen.
    SpokenState::setDescription(status, text);
}
