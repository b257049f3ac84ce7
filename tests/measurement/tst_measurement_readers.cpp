// The exported table read back by the programs a lab opens it with: Python's csv module and
// LibreOffice Calc set to Russian. Each is skipped only where it is not installed.
#include <QtTest>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "measurement/measurement_export.h"
#include "measurement/measurement_result.h"

namespace {

// One cell of a spreadsheet as Calc typed it.
struct Cell {
    // Each cell carries its type into the comparison, so a number that Calc took for text fails
    // even when its characters match.
    QString type;  // "float", "string" or empty
    // A number has the office:value attribute here, written with a decimal point whatever the
    // locale. A string has its paragraph text.
    QString value;
    bool operator==(const Cell& other) const { return type == other.type && value == other.value; }
};

QList<MeasurementResult> sampleResults(bool millimetres) {
    const QList<MeasurementMark> marks = {
        MeasurementMark{MeasurementMark::Distance, {0, 0}, {99.6, 0}, {}},
        MeasurementMark::path(MeasurementMark::Polygon,
                              {{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}}),
        MeasurementMark::path(MeasurementMark::Angle, {{10, 0}, {0, 0}, {0, 10}}),
        MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {2, 2}, {3, 3}}),
    };
    // Two frames, as the measuring window gives them: the second under another objective.
    QList<MeasurementResult> results = measurementResults(marks, 0.5, millimetres);
    // Numbering starts again in each frame: indexes 0 and 1 become numbers 1 and 2 of frame 1, and
    // indexes 2 and 3 become 1 and 2 of frame 2.
    for (int i = 0; i < results.size(); ++i) {
        results[i].frame = i < 2 ? 1 : 2;
        results[i].objective = i < 2 ? 10 : 40;
        results[i].number = i < 2 ? i + 1 : i - 1;
    }
    return results;
}

// A short write counts as failure too. The file closes when the function returns, so the bytes are
// flushed before another process opens it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The rows of the first sheet of a flat OpenDocument spreadsheet.
QList<QList<Cell>> fodsRows(const QString& path) {
    // One pass over the XML. The start of a cell sets its type, value and repeat count, a
    // paragraph inside may replace the value, and only the end of the cell appends it to the last
    // row.
    QFile file(path);
    // No rows at all differ from any expected table, so a file that was not produced fails in the
    // caller's comparison.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QList<Cell>> rows;
    QXmlStreamReader xml(&file);
    Cell cell;
    int repeat = 1;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.qualifiedName() == QLatin1String("table:table-row")) {
            // The row's own repeat attribute is not read, so a run of identical rows comes out as
            // one.
            rows.append(QList<Cell>());
        } else if (xml.isStartElement() &&
                   xml.qualifiedName() == QLatin1String("table:table-cell")) {
            const QXmlStreamAttributes a = xml.attributes();
            cell.type = a.value(QLatin1String("office:value-type")).toString();
            cell.value = a.value(QLatin1String("office:value")).toString();
            // A missing attribute converts to 0, and the maximum makes that one cell. A value of 3
            // appends the same cell three times, which keeps the later columns in place.
            repeat = std::max(1, a.value(QLatin1String("table:number-columns-repeated")).toInt());
        } else if (xml.isStartElement() && xml.qualifiedName() == QLatin1String("text:p") &&
                   cell.type == QLatin1String("string")) {
            // Only strings take the paragraph text. For a number it is the displayed form, with
            // the locale's comma, and would overwrite the plain value read above.
            cell.value = xml.readElementText();
        } else if (xml.isEndElement() && xml.qualifiedName() == QLatin1String("table:table-cell") &&
                   !rows.isEmpty()) {
            // The trailing run of empty cells to the sheet's edge says nothing.
            if (!(cell.type.isEmpty() && repeat > 100))
                for (int i = 0; i < repeat; ++i)
                    rows.last().append(cell);
            // Clearing the type keeps a paragraph that stands outside a cell from being taken for
            // text of the previous one.
            cell = Cell();
        }
    }
    // Only trailing blanks go. A blank in the middle, such as the perimeter of a distance, stays
    // and holds its column, while a row of nothing but blanks becomes an empty list.
    for (QList<Cell>& row : rows)
        while (!row.isEmpty() && row.last().type.isEmpty())
            row.removeLast();
    return rows;
}

}  // namespace

// Both tests compare what a foreign program read with literals, never with the exporter's own
// output. They share one temporary folder and keep apart by file name.
class TestMeasurementReaders : public QObject {
    Q_OBJECT
private slots:
    void pythonDictReader();
    void libreOfficeCalc_data();
    void libreOfficeCalc();

private:
    // Holds the tables, the converted sheet and LibreOffice's profile, and removes them all when
    // the test object is destroyed.
    QTemporaryDir dir;
};

// Writes the table, its conditions and its summary, lets one Python script read all three by
// column name, and compares the printed lines. A renamed column raises KeyError there and shows up
// on standard error.
void TestMeasurementReaders::pythonDictReader() {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const QString table = dir.filePath(QStringLiteral("table.csv"));
    QVERIFY(writeFile(table, measurementCsv(sampleResults(true))));
    MeasurementContext context;
    context.date = QDateTime(QDate(2025, 3, 14), QTime(18, 30));
    // The semicolon is also the delimiter, so the name comes back whole only if the export quotes
    // it.
    context.camera = QStringLiteral("USB; Microscope");
    context.frameSize = QSize(1280, 720);
    context.objective = 10;
    context.micronsPerPixel = 0.5;
    QVERIFY(writeFile(measurementContextPath(table), measurementContextCsv(context)));
    QVERIFY(writeFile(measurementSummaryPath(table), measurementSummaryCsv(sampleResults(true))));

    // The header is the first line as it is, every value column reads as a number once the
    // comma is a point, and the conditions come back as one row of their own.
    const QString script = QStringLiteral(R"(
import csv, sys
def rows(path):
    with open(path, encoding='utf-8-sig', newline='') as f:
        return list(csv.DictReader(f, delimiter=';'))
number = lambda text: float(text.replace(',', '.')) if text else None
for row in rows(sys.argv[1]):
    print(row['№'], row['Инструмент'], repr(number(row['Значение'])), row['Единица'],
          repr(number(row['Периметр, мм'])), row['Кадр'], row['Объектив, ×'],
          repr(number(row['мкм на пиксель'])), sep='|')
context = rows(sys.argv[2])
print(len(context), context[0]['Камера'], context[0]['Ширина кадра, пикс'],
      repr(number(context[0]['мкм на пиксель'])), context[0]['Калибровка'], sep='|')
for row in rows(sys.argv[3]):
    print(row['Инструмент'], row['Единица'], row['Количество'], repr(number(row['Среднее'])),
          repr(number(row['Стандартное отклонение'])), sep='|')
)");
    QProcess process;
    // With -c the script sees these paths as sys.argv[1] to sys.argv[3], so their order must match
    // the script's.
    process.start(python, {QStringLiteral("-c"), script, table, measurementContextPath(table),
                           measurementSummaryPath(table)});
    // Also false when the interpreter could not be started, not only when the time runs out.
    QVERIFY(process.waitForFinished(60000));
    // Checked before the exit code, so that a failure shows Python's traceback and not just a
    // number.
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    // Empty fields print as None: a distance has no perimeter, and one sample has no standard
    // deviation. The empty string at the end is what split leaves after the last newline.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')),
             (QStringList{"1|Расстояние|0.0498|мм|None|1|10|0.5",
                          "2|Площадь|6.25|мм²|10.0|1|10|0.5", "1|Угол|90.0|°|None|2|40|0.5",
                          "2|Счётчик|3.0|шт.|None|2|40|0.5", "1|USB; Microscope|1280|0.5|нет",
                          "Расстояние|мм|1|0.0498|None", "Площадь|мм²|1|6.25|None",
                          "Угол|°|1|90.0|None", "Счётчик|шт.|1|3.0|None", ""}));
}

void TestMeasurementReaders::libreOfficeCalc_data() {
    QTest::addColumn<QString>("suffix");
    // The import filter takes the separator as a character code, so the rows hold 59 for the
    // semicolon and 9 for the tab.
    QTest::addColumn<int>("separator");
    QTest::newRow("CSV file") << "csv" << int(';');
    QTest::newRow("copied text") << "tsv" << int('\t');
}

void TestMeasurementReaders::libreOfficeCalc() {
    QFETCH(QString, suffix);
    QFETCH(int, separator);
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice Calc (libreoffice-calc-nogui) is not installed");
    // Micrometres here, millimetres in the Python test, so both unit choices get read back.
    const QList<MeasurementResult> results = sampleResults(false);
    // Both data rows convert to the same calc.fods, so the second run replaces the sheet of the
    // first.
    const QString input = dir.filePath(QStringLiteral("calc.") + suffix);
    QVERIFY(writeFile(input, suffix == QLatin1String("csv") ? measurementCsv(results)
                                                            : measurementTsv(results).toUtf8()));
    // The filter as a Russian user has it: the separator, quotes, UTF-8, from the first line,
    // the Russian locale (1049) for the decimal comma.
    QProcess process;
    // A profile of its own keeps the user's settings and an already running LibreOffice out of the
    // conversion. For the CSV row the filter reads CSV:59,34,76,1,,1049.
    process.start(soffice,
                  {QStringLiteral("-env:UserInstallation=file://") + dir.filePath("profile"),
                   QStringLiteral("--headless"),
                   QStringLiteral("--infilter=CSV:%1,34,76,1,,1049").arg(separator),
                   QStringLiteral("--convert-to"), QStringLiteral("fods"),
                   QStringLiteral("--outdir"), dir.path(), input});
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 0);

    const QList<QList<Cell>> rows = fodsRows(dir.filePath(QStringLiteral("calc.fods")));
    // These two build the expected cells with the type Calc should have given them.
    const auto text = [](const QString& s) { return Cell{QStringLiteral("string"), s}; };
    const auto number = [](const QString& s) { return Cell{QStringLiteral("float"), s}; };
    // The table writes a decimal comma, yet 49.8 is expected as a float with a point: that is how
    // the sheet stores a number Calc understood. Cell() marks a perimeter that does not apply.
    const QList<QList<Cell>> expected = {
        {text("№"), text("Инструмент"), text("Значение"), text("Единица"), text("Периметр, мкм"),
         text("Кадр"), text("Объектив, ×"), text("мкм на пиксель")},
        {number("1"), text("Расстояние"), number("49.8"), text("мкм"), Cell(), number("1"),
         number("10"), number("0.5")},
        {number("2"), text("Площадь"), number("6250000"), text("мкм²"), number("10000"),
         number("1"), number("10"), number("0.5")},
        {number("1"), text("Угол"), number("90"), text("°"), Cell(), number("2"), number("40"),
         number("0.5")},
        {number("2"), text("Счётчик"), number("3"), text("шт."), Cell(), number("2"), number("40"),
         number("0.5")},
    };
    // The CSV file holds the table alone, so all its rows are compared and an extra one fails.
    if (suffix == QLatin1String("csv")) {
        QCOMPARE(rows, expected);
        return;
    }
    // The copy carries the summary under an empty line, its numbers numbers too.
    QCOMPARE(rows.mid(0, 5), expected);
    // value() also gives an empty list when the row does not exist. The comparison of the rows
    // after it catches a sheet that ends early.
    QCOMPARE(rows.value(5), QList<Cell>());
    // Each tool measured once, so mean, minimum and maximum are the same number and the standard
    // deviation stays blank.
    const QList<QList<Cell>> summary = {
        {text("Инструмент"), text("Единица"), text("Количество"), text("Среднее"),
         text("Стандартное отклонение"), text("Минимум"), text("Максимум")},
        {text("Расстояние"), text("мкм"), number("1"), number("49.8"), Cell(), number("49.8"),
         number("49.8")},
        {text("Площадь"), text("мкм²"), number("1"), number("6250000"), Cell(), number("6250000"),
         number("6250000")},
        {text("Угол"), text("°"), number("1"), number("90"), Cell(), number("90"), number("90")},
        {text("Счётчик"), text("шт."), number("1"), number("3"), Cell(), number("3"), number("3")},
    };
    QCOMPARE(rows.mid(6), summary);
}

QTEST_GUILESS_MAIN(TestMeasurementReaders)
#include "tst_measurement_readers.moc"
