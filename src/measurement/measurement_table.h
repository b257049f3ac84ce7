#pragma once

#include <QList>
#include <QTableWidget>

#include "measurement/measurement_result.h"

// The list of measurements beside the canvas: number, tool, value with its unit and, for areas,
// the perimeter. Selecting a row selects the mark; Delete removes it.
class MeasurementTable : public QTableWidget {
    Q_OBJECT
public:
    explicit MeasurementTable(QWidget* parent = nullptr);

    void setResults(const QList<MeasurementResult>& results);
    const QList<MeasurementResult>& results() const { return shownResults; }
    // Follows the canvas without echoing the change back; -1 clears the selection.
    void showSelected(int index);

signals:
    void rowSelected(int index);
    void deleteRequested();
    void copyRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<MeasurementResult> shownResults;
    bool following = false;
};
