/*
 * Remembers the added text in a dynamic property, so the next call can remove exactly that much
 * from the tooltip.
 */
#include "app/disabled_reason.h"

#include <QVariant>
#include <QWidget>

namespace {

const char* const kShown = "tessaDisabledReason";

}  // namespace

void showDisabledReason(QWidget* control, const QString& reason) {
    if (!control)
        return;
    const QString shown = control->property(kShown).toString();
    QString tip = control->toolTip();
    if (!shown.isEmpty() && tip.endsWith(shown))
        tip.chop(shown.size());
    // The tip "Zoom" with the reason "No camera" stores "\nNo camera", and the next call chops
    // those 10 characters.
    const QString wanted = control->isEnabled() || reason.isEmpty()
                               ? QString()
                               : (tip.isEmpty() ? reason : QStringLiteral("\n") + reason);
    control->setProperty(kShown, wanted);
    if (control->toolTip() != tip + wanted)
        control->setToolTip(tip + wanted);
}
