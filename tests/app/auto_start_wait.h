#pragma once

// Waiting for the workbench's decision about starting by itself: a test that expects nothing to
// happen waits for the decision that nothing happens, instead of for a time it would have taken.
#include <QSignalSpy>

#include <optional>

#include "app/workbench.h"

// The oldest decision not yet taken from `decided`, once there is one.
inline std::optional<Workbench::AutoStart> nextAutoStart(QSignalSpy& decided, int timeout = 15000) {
    if (decided.isEmpty() && !decided.wait(timeout))
        return std::nullopt;
    return decided.takeFirst().at(0).value<Workbench::AutoStart>();
}
