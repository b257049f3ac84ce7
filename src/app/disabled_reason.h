#pragma once

#include <QString>

class QWidget;

// A control that is off says why in its tooltip: `reason` is added below the control's own tip
// while it is disabled, and the previous reason is taken away first, so the control's own tip
// may be set or changed at any time.
void showDisabledReason(QWidget* control, const QString& reason);
