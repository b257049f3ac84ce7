#pragma once

#include <QString>

class QLabel;

// The look shared by the measurement window and the calibration wizard: it gives the object
// names "title", "muted", "problem" and "primary" their styles.
QString measurementStyleSheet();

// A word-wrapped label.
QLabel* paragraph(const QString& text);
