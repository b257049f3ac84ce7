#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>

#include "measurement/measurement_result.h"

// What the table was measured under, for the file beside the CSV table.
struct MeasurementContext {
    QDateTime date;  // when the table was written, local time
    QString camera;  // the name the device reports, e.g. "USB Microscope"
    QSize frameSize;
    int objective = 0;
    double micronsPerPixel = 0;  // 0 without a calibration
    QDateTime calibratedAt;      // invalid without a calibration
};

// A number for files and the clipboard: the Russian decimal comma, no grouping, as many digits
// as the double needs to be read back exactly, never an exponent.
QString plainNumber(double value);

// The table as tab-separated text for the clipboard: the CSV's columns, numbers as on screen but
// without grouping, so that a spreadsheet takes every value as a number; after an empty line,
// the summary per tool with its own header.
QString measurementTsv(const QList<MeasurementResult>& results);

// The table as a CSV file that spreadsheet programs set to Russian and generic readers open as it
// is: UTF-8 with a byte order mark, ";" between fields, decimal commas without grouping, CRLF
// line ends; the header first, then one line per measurement at full precision. The conditions
// go to a file of their own (measurementContextCsv), so that every line here is a measurement.
QByteArray measurementCsv(const QList<MeasurementResult>& results);
// The summary per tool as a table of its own in the same dialect, beside the measurements:
// tool, unit, count, mean, standard deviation, minimum, maximum at full precision.
QByteArray measurementSummaryCsv(const QList<MeasurementResult>& results);
// Where the summary of the table at tablePath goes: beside it, "-сводка" before the suffix.
QString measurementSummaryPath(const QString& tablePath);
// The conditions as a one-row table in the same dialect: a header and the values.
QByteArray measurementContextCsv(const MeasurementContext& context);
// Where the conditions of the table at tablePath go: beside it, "-условия" before the suffix.
QString measurementContextPath(const QString& tablePath);
