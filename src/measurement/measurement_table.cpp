/*
 * Shows measurement results as rows and reports what the user does with them, without changing any
 * mark itself. setResults fills the cells from a list, and results() hands that same list back.
 * The selection runs both ways: a user's choice goes out as rowSelected, while showSelected brings
 * one in. The following flag is raised during changes made by code, so that these do not come back
 * as if the user had made them.
 */
#include "measurement/measurement_table.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QSignalBlocker>

MeasurementTable::MeasurementTable(QWidget* parent) : QTableWidget(0, 6, parent) {
    setObjectName(QStringLiteral("measurementTable"));
    setAccessibleName(QStringLiteral("Таблица замеров"));
    setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("Инструмент"),
                               QStringLiteral("Значение"), QStringLiteral("Периметр"),
                               QStringLiteral("Кадр"), QStringLiteral("Объектив")});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    // The frame beside the number and the objective beside the value, where the narrow table
    // shows them; the perimeter, which only areas have, comes last on screen.
    QHeaderView* header = horizontalHeader();
    // Only the visual order changes; the logical column numbers used in setResults stay as they
    // are. The screen order becomes 0, 4, 1, 2, 5, 3: number, frame, tool, value, objective,
    // perimeter.
    header->moveSection(header->visualIndex(4), 1);
    header->moveSection(header->visualIndex(5), header->visualIndex(3));
    connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
        if (following)
            return;
        const QList<QTableWidgetItem*> items = selectedItems();
        // Rows are selected whole and one at a time, so any selected item gives the row; -1
        // reports an empty selection.
        emit rowSelected(items.isEmpty() ? -1 : items.first()->row());
    });
}

void MeasurementTable::setResults(const QList<MeasurementResult>& results) {
    // Read before the row count changes, because removing rows can move the current cell.
    const int selected = currentRow();
    following = true;
    shownResults = results;
    setRowCount(results.size());
    for (int row = 0; row < results.size(); ++row) {
        const MeasurementResult& r = results.at(row);
        // Each row tells what it was computed with: rows of other frames, or made before an
        // objective change or a calibration, keep their own. Short in the cell, whole in its
        // tooltip.
        const QString scale = r.micronsPerPixel > 0
                                  ? QLocale(QLocale::Russian).toString(r.micronsPerPixel, 'g', 4)
                                  : QStringLiteral("—");
        // In the logical order of the header labels, not the order on screen. A frame or objective
        // of 0 leaves its cell blank.
        const QStringList cells = {
            QString::number(r.number),
            toolText(r),
            valueText(r),
            perimeterText(r),
            r.frame > 0 ? QString::number(r.frame) : QString(),
            r.objective > 0 ? QStringLiteral("%1× · %2").arg(r.objective).arg(scale) : QString()};
        const QString origin =
            r.objective <= 0 ? QString()
            : r.micronsPerPixel > 0
                ? QStringLiteral("Объектив %1×, %2 мкм/пикс").arg(r.objective).arg(scale)
                : QStringLiteral("Объектив %1×, без калибровки").arg(r.objective);
        for (int column = 0; column < cells.size(); ++column) {
            // Cells are reused between calls, so text, tooltip and alignment are all set anew each
            // time; otherwise a cell could keep the tooltip of an earlier result.
            QTableWidgetItem* cell = item(row, column);
            if (!cell) {
                cell = new QTableWidgetItem;
                setItem(row, column, cell);
            }
            cell->setText(cells.at(column));
            cell->setToolTip(column == 5 ? origin : QString());
            cell->setTextAlignment(column == 0 || (column >= 2 && column != 5)
                                       ? Qt::AlignRight | Qt::AlignVCenter
                                       : Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    following = false;
    // The selection stays with the row number, not with the mark. If row 2 was current and two
    // results remain, 2 >= 2 clears it, without a rowSelected signal.
    if (selected >= results.size())
        showSelected(-1);
}

void MeasurementTable::showSelected(int index) {
    following = true;
    if (index >= 0 && index < rowCount()) {
        selectRow(index);
        scrollToItem(item(index, 0));
    } else {
        clearSelection();
        // clearSelection leaves the current cell in place, and currentRow() would go on naming the
        // old row to setResults.
        setCurrentCell(-1, -1);
    }
    following = false;
}

void MeasurementTable::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        // Sent whether or not a row is selected; the rows stay until setResults is called with a
        // new list.
        emit deleteRequested();
        event->accept();
        return;
    }
    // The whole table, not the one cell the view would copy by itself.
    if (event->matches(QKeySequence::Copy)) {
        emit copyRequested();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}
