#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>

#include "measurement/measurement_result.h"

// What the table was measured under, for the head of the CSV file.
struct MeasurementContext {
    QDateTime date;  // when the table was written, local time
    QString camera;  // e.g. "USB"
    QSize frameSize;
    int objective = 0;
    double micronsPerPixel = 0;  // 0 without a calibration
    QDateTime calibratedAt;      // invalid without a calibration
};

// The table as tab-separated text with a header line, numbers as on screen, for the clipboard.
QString measurementTsv(const QList<MeasurementResult>& results);

// The table as a CSV file that spreadsheet programs set to Russian open as it is: UTF-8 with a
// byte order mark, ";" between fields, decimal commas without grouping, CRLF line ends; the
// context block first, an empty line, then the header and one line per measurement.
QByteArray measurementCsv(const MeasurementContext& context,
                          const QList<MeasurementResult>& results);
