/*
 * Runs a focus series as a small state machine fed by the capture's frame signal. In a stepped
 * series nextStep writes a focus value and starts the settle timer, the timeout arms the object,
 * and takeFrame keeps one frame, disarms and moves on; in a hand series a repeating timer does the
 * arming. A non-empty plan marks a stepped series, and the number of frames taken is also the
 * index of the current step. Stepping needs a successful openFocus, which also records the state
 * that restoreFocus writes back.
 */
#include "stacking/stack_series.h"

#include <cmath>

#include "camera_controls/camera_control_backend.h"
#include "capture/capture.h"
#include "stacking/stacking_log.h"

namespace {

std::optional<CameraControl> findFocus(const CameraControls& all) {
    for (const CameraControl& c : all)
        if (c.property == CameraProperty::Focus)
            return c;
    return std::nullopt;
}

}  // namespace

StackSeries::StackSeries(Capture& capture, std::unique_ptr<CameraControlBackend> controls,
                         QObject* parent)
    : QObject(parent), capture(capture), controls(std::move(controls)) {
    settle.setSingleShot(true);
    connect(&settle, &QTimer::timeout, this, [this] { armed = true; });
    // This timer repeats. A tick while still armed changes nothing, so a slow camera lowers the
    // rate and no requests pile up.
    connect(&handTimer, &QTimer::timeout, this, [this] { armed = true; });
    connect(&capture, &Capture::frame, this, &StackSeries::takeFrame);
}

StackSeries::~StackSeries() {
    restoreFocus();
}

bool StackSeries::openFocus(const QByteArray& device) {
    // Cleared first, so hasFocus() is false after each of the early returns below.
    focusRange.reset();
    QString error;
    if (!controls || !controls->open(device, &error)) {
        qCInfo(lcStacking) << "no image controls for the focus series:" << error;
        return false;
    }
    const std::optional<CameraControl> focus = findFocus(controls->controls());
    if (!focus || !focus->manualAvailable) {
        qCInfo(lcStacking, "camera offers no manual focus; the series is taken by hand");
        return false;
    }
    // Recorded before automatic focus is switched off, so that restoreFocus can bring back the
    // mode as well as the value.
    original = focus;
    if (focus->automatic && !controls->set(CameraProperty::Focus, focus->value, false, &error)) {
        qCWarning(lcStacking) << "cannot switch automatic focus off:" << error;
        return false;
    }
    focusRange = findFocus(controls->controls());
    qCInfo(lcStacking, "manual focus %d..%d step %d, was %d%s", focusRange->minimum,
           focusRange->maximum, focusRange->step, original->value,
           original->automatic ? " (automatic)" : "");
    return focusRange.has_value();
}

bool StackSeries::setFocus(int value, QString* error) {
    if (!focusRange)
        return false;
    if (!controls->set(CameraProperty::Focus, snapped(value), false, error))
        return false;
    // Reads the control back, so focusControl() tells what the camera reports, not what was asked
    // for.
    if (const std::optional<CameraControl> now = findFocus(controls->controls()))
        focusRange = now;
    return true;
}

int StackSeries::snapped(int value) const {
    if (!focusRange)
        return value;
    const CameraControl& c = *focusRange;
    // Counts in steps from the minimum: minimum 10, step 5 and value 23 give 2.6, so index 3. The
    // lower bound of 1 avoids dividing by a step of 0.
    const double position = (double(value) - c.minimum) / std::max(1, c.step);
    return c.valueAt(int(std::lround(position)));
}

void StackSeries::startStepped(int nearValue, int farValue, int steps, int settleMs) {
    if (running || !focusRange)
        return;
    // The lower limit also keeps the divisor steps - 1 above zero.
    steps = std::clamp(steps, minSteps, maxSteps);
    plan.clear();
    // Both ends are included: 0 to 100 in 5 steps plans 0, 25, 50, 75, 100 before snapping. The
    // far value may be the smaller one, and the plan then runs downwards.
    for (int i = 0; i < steps; ++i)
        plan.append(
            snapped(int(std::lround(nearValue + double(farValue - nearValue) * i / (steps - 1)))));
    frames.clear();
    running = true;
    armed = false;
    settle.setInterval(std::max(0, settleMs));
    qCInfo(lcStacking, "stepped series: %d steps from %d to %d, settling %d ms", steps,
           plan.first(), plan.last(), settleMs);
    nextStep();
}

void StackSeries::startHand(int intervalMs) {
    if (running)
        return;
    frames.clear();
    plan.clear();
    running = true;
    // Armed at once, so the first frame does not wait for an interval.
    armed = true;
    handTimer.start(std::max(1, intervalMs));
    qCInfo(lcStacking, "hand series: a frame every %d ms", intervalMs);
}

void StackSeries::nextStep() {
    QString error;
    const int value = plan.at(frames.size());
    if (!controls->set(CameraProperty::Focus, value, false, &error)) {
        qCWarning(lcStacking) << "focus" << value << "refused:" << error;
        fail(error);
        return;
    }
    armed = false;
    settle.start();
}

void StackSeries::takeFrame(const QImage& image) {
    if (!running)
        return;
    if (image.isNull()) {
        fail(QStringLiteral("Изображение пропало. Подключитесь снова и повторите серию."));
        return;
    }
    // A frame turned down by focusShown leaves the object armed, so the next one is tried for the
    // same step.
    if (!armed || (focusShown && !plan.isEmpty() && !focusShown(plan.at(frames.size()))))
        return;
    armed = false;
    // The signal carries the screen's picture, reduced; the series needs the camera's pixels.
    const QImage full = capture.latestFrame();
    frames.append(full.isNull() ? image : full);
    const bool stepped = !plan.isEmpty();
    emit frameTaken(int(frames.size()), stepped ? int(plan.size()) : 0);
    if (stepped) {
        if (frames.size() < plan.size()) {
            // This can end in fail(), which clears the frames, so nothing may follow it here.
            nextStep();
            return;
        }
        // Stopped and restored before the signal, so a receiver finds isRunning() false and
        // focusControl() already read back.
        running = false;
        restoreFocus();
        emit finished(frames);
    } else if (frames.size() >= maxHandFrames) {
        finish();
    }
}

void StackSeries::finish() {
    if (!running || !plan.isEmpty() || frames.size() < minHandFrames)
        return;
    running = false;
    handTimer.stop();
    emit finished(frames);
}

void StackSeries::cancel() {
    running = false;
    armed = false;
    settle.stop();
    handTimer.stop();
    frames.clear();
}

void StackSeries::fail(const QString& text) {
    // Stops everything before the signal, so a receiver may start a new series.
    cancel();
    emit failed(text);
}

void StackSeries::restoreFocus() {
    // The recorded state is kept afterwards, so a later call writes it again.
    if (!original || !controls)
        return;
    QString error;
    const bool ok = original->automatic
                        ? controls->set(CameraProperty::Focus, 0, true, &error)
                        : controls->set(CameraProperty::Focus, original->value, false, &error);
    if (!ok)
        qCWarning(lcStacking) << "cannot put the focus back:" << error;
    else if (const std::optional<CameraControl> now = findFocus(controls->controls()))
        focusRange = now;
}
