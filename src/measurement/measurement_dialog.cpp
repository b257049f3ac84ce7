/*
 * Runs the window in which frozen frames are measured: it ties a canvas to a results table, finds
 * the scale and saves photos, tables and TIFFs. The shown frame's marks live in the canvas, those
 * of the other frames in sheets; keepShownSheet() copies the canvas into its sheet and has to run
 * before sheets is read for the shown frame or another frame replaces it. Edits on the canvas lead
 * to refreshScale(), which looks up the calibration and brings the buttons, status line, table and
 * summary in line. Measuring needs the objective in the list to equal the one stamped on the
 * frame. Closing passes through done(), while closeForSignal() leaves a draft that offerDraft()
 * gives back.
 */
#include "measurement/measurement_dialog.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include "files/durable_file.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_draft.h"
#include "measurement/measurement_export.h"
#include "measurement/measurement_log.h"
#include "measurement/measurement_result.h"
#include "measurement/measurement_style.h"
#include "measurement/measurement_table.h"
#include "measurement/measurement_tiff.h"
#include "visual/scale_bar.h"

namespace {

// Used twice: as the hint of the distance tool and as the first text of the hint line, because the
// window opens with that tool chosen.
const QString distanceHint =
    QStringLiteral("Отметьте две точки. Чтобы исправить замер, потяните за его конец.");

// One tool button: the kind handed to the canvas on a click, the button's object name and caption,
// and the text the hint line then shows.
struct Tool {
    MeasurementMark::Kind kind;
    const char* objectName;
    QString text;
    QString hint;
};

// The list is built at the first call and kept; its order is the order of the buttons in the row.
const QList<Tool>& tools() {
    static const QList<Tool> list = {
        {MeasurementMark::Distance, "distanceTool", QStringLiteral("Расстояние"), distanceHint},
        {MeasurementMark::Diameter, "diameterTool", QStringLiteral("Диаметр"),
         QStringLiteral("Отметьте два противоположных края окружности — это её диаметр.")},
        {MeasurementMark::Angle, "angleTool", QStringLiteral("Угол"),
         QStringLiteral("Отметьте три точки: конец первой стороны, вершину и конец второй "
                        "стороны.")},
        {MeasurementMark::Polyline, "polylineTool", QStringLiteral("Ломаная"),
         QStringLiteral("Отмечайте точки вдоль линии; двойной щелчок или Enter завершает "
                        "ломаную.")},
        {MeasurementMark::Polygon, "polygonTool", QStringLiteral("Площадь"),
         QStringLiteral("Обведите контур по точкам; двойной щелчок, Enter или щелчок по первой "
                        "точке замыкает его.")},
        {MeasurementMark::Counter, "counterTool", QStringLiteral("Счётчик"),
         QStringLiteral("Щёлкайте по каждому объекту — точки нумеруются по порядку. Enter "
                        "завершает счёт. Передвинуть точку — потяните её с нажатой Shift.")},
    };
    return list;
}

// Appends without clearing, so a caller that refills the list has to clear it first. The number is
// stored as the item's data, which objective() reads back; the caption with × is for the eye.
void addObjectives(QComboBox* list, const QList<int>& objectives, int selected) {
    for (int objective : objectives)
        list->addItem(QStringLiteral("%1×").arg(objective), objective);
    // findData() gives -1 for an objective that is not in the list, and the first entry is then
    // chosen. The caller therefore can't assume that the objective it asked for is the one now
    // selected.
    const int index = list->findData(selected);
    list->setCurrentIndex(index >= 0 ? index : 0);
}

QLabel* mutedParagraph(const QString& text) {
    QLabel* label = paragraph(text);
    label->setObjectName(QStringLiteral("muted"));
    return label;
}

// Empty while the calibration file is fine.
QString calibrationFileProblem(const CalibrationStore& store) {
    return store.fileProblem();
}

// "Tessa-measure-" and the moment, with a random part so that two saves in one millisecond differ.
QString measureBaseName(const QDateTime& now) {
    // The first eight characters of the UUID are its leading group of hexadecimal digits, which
    // ends right before the first hyphen, so the random part adds no hyphen of its own.
    return QStringLiteral("Tessa-measure-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
           QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// Written whole or not at all. On failure, problem gets the technical reason for the developer
// log.
bool saveFile(const QByteArray& bytes, const QString& path, QString* problem) {
    // mkpath() also succeeds when the folder is already there, so a first save into a new photo
    // folder and later ones take the same way.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *problem = QStringLiteral("folder %1 cannot be created").arg(folder);
        return false;
    }
    // The writer's message goes into a local string first, so that the reported problem can name
    // the path along with it.
    QString writeError;
    if (!writeFileAtomically(path, bytes, &writeError)) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(path, writeError);
        return false;
    }
    return true;
}

// Encoded first, so that a failure of any kind leaves no file behind.
bool savePng(const QImage& image, const QString& folder, const QString& name, QString* problem) {
    // The image is encoded into memory and the file is touched last, by saveFile(). The checks on
    // the way give separate reasons for the log: no image, a failed encoding, no folder.
    QByteArray png;
    QBuffer buffer(&png);
    // The canvas's annotated() gives a null image when it has nothing to draw; callers pass that
    // on unchecked and it ends here as an ordinary failure.
    if (image.isNull()) {
        *problem = QStringLiteral("the annotated image could not be made");
        return false;
    }
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        *problem = QStringLiteral("PNG encoding of a %1x%2 image failed")
                       .arg(image.width())
                       .arg(image.height());
        return false;
    }
    // QDir takes an empty path for the current folder, so without this check the photo would land
    // wherever the process was started.
    if (folder.isEmpty()) {
        *problem = QStringLiteral("no photo folder is set");
        return false;
    }
    return saveFile(png, QDir(folder).filePath(name), problem);
}

// A folder that does not exist yet would send a file dialog to the process's working folder; the
// nearest one that does is closer to where the photos will go.
QString proposalInExistingFolder(const QString& proposed) {
    // Climbs from the proposed folder to the nearest existing parent and keeps the file name. With
    // /data present but /data/photos/new missing, /data/photos/new/a.csv goes through /data/photos
    // to /data and gives /data/a.csv.
    QFileInfo folder(QFileInfo(proposed).absolutePath());
    // The two root checks end the climb when even the root does not exist, such as a drive that is
    // not there; the home folder is proposed then.
    while (!folder.isDir() && !folder.isRoot() && folder.absoluteFilePath() != QDir::rootPath())
        folder.setFile(folder.absolutePath());
    const QString name = QFileInfo(proposed).fileName();
    return folder.isDir() ? QDir(folder.absoluteFilePath()).filePath(name)
                          : QDir::home().filePath(name);
}

// For the photo captions. An invalid moment, such as a stored time that could not be parsed, gives
// an empty text.
QString localMinutes(const QDateTime& moment) {
    return moment.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

}  // namespace

// The order of the steps matters: the rows create the widgets, then the lists and the canvas get
// their first state, then connectEditors() joins them. Joined earlier, filling the objective list
// would already run changeObjective() on a half-built window.
MeasurementDialog::MeasurementDialog(CalibrationStore& store, FrameSource frameSource,
                                     const MeasurementFrame& frame, const QString& photoDir,
                                     int objective, QWidget* parent)
    : QDialog(parent),
      store(store),
      frameSource(std::move(frameSource)),
      frozenFrame(frame),
      photoDir(photoDir) {
    // No is the default button, so that a stray Enter does not clear marks or recompute them.
    // Callers compare the answer with Yes; offerDraft() also tells No from a box that closed
    // without an answer.
    askQuestion = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
    };
    // Built by hand instead of with the static question() because the three buttons get captions
    // of their own. Escape counts as Cancel, and done() keeps the window open for it.
    askToSave = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
        box.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Остаться"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        // exec() returns the number of the standard button that was clicked, hence the conversion.
        return QMessageBox::StandardButton(box.exec());
    };
    // Gives an empty path when the user cancels; saveTable() then stops without a message. A name
    // typed without a suffix gets one there, not here.
    chooseTableFile = [](QWidget* parent, const QString& title, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, title, proposalInExistingFolder(proposed),
                                            QStringLiteral("Таблица CSV (*.csv)"));
    };
    // The same agreement as for the table: an empty path means cancelled, and saveTiff() adds a
    // missing suffix.
    chooseTiffFile = [](QWidget* parent, const QString& title, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, title, proposalInExistingFolder(proposed),
                                            QStringLiteral("TIFF с масштабом (*.tif *.tiff)"));
    };

    setWindowTitle(QStringLiteral("Измерения — Бравик Тесса"));
    setStyleSheet(measurementStyleSheet());
    // Every number of the program is written the Russian way; the fields follow suit, whatever
    // the system locale, so that "0,5" is read as a half.
    setLocale(QLocale(QLocale::Russian));
    resize(1080, 760);
    setMinimumSize(760, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    QLabel* title = paragraph(QStringLiteral("Измерим ваше открытие"));
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    // Stays hidden until showCalibrationFileProblem() has something to tell.
    problemLine = paragraph(QString());
    problemLine->setObjectName(QStringLiteral("problem"));
    problemLine->hide();
    layout->addWidget(problemLine);
    layout->addLayout(buildToolRow());
    statusLine = paragraph(QString());
    layout->addWidget(statusLine);
    frameLine = mutedParagraph(
        QStringLiteral("Стоп-кадр · %1 · выберите объектив, установленный на приборе")
            .arg(contextText(frozenFrame)));
    // The frames frozen so far, beside the line that names the one shown; the action row has
    // no room left at the window's smallest width.
    auto* frameRow = new QHBoxLayout;
    frameRow->addWidget(frameLine, 1);
    frameList = new QComboBox;
    frameList->setObjectName(QStringLiteral("measurementFrameList"));
    frameList->setAccessibleName(QStringLiteral("Показанный кадр"));
    frameList->setToolTip(QStringLiteral("Вернуться к замерам другого кадра"));
    frameList->hide();  // until there is a second frame
    frameRow->addWidget(frameList);
    layout->addLayout(frameRow);
    // The work area alone has a stretch factor among the rows, so it takes the height gained when
    // the window grows.
    layout->addLayout(buildWorkArea(), 1);
    layout->addLayout(buildZoomRow());
    hintLine = mutedParagraph(distanceHint);
    layout->addWidget(hintLine);
    layout->addLayout(buildCalibrationRow());
    layout->addLayout(buildActionRow());

    // Fills the list before its signal is connected. An objective unknown to the store falls back
    // to the first entry, which is why the stamp below is read from the list with
    // this->objective() and not from the constructor's parameter of the same name.
    addObjectives(objectiveList, store.objectives(), objective);
    canvas->setTool(MeasurementMark::Distance, false);
    canvas->setImage(frozenFrame.image);
    // The initial frame is taken to show this objective; its marks are made with it.
    canvas->setStamp(this->objective());
    // The first frame's sheet starts with empty marks and a stamp of 0, although the canvas is
    // already stamped; keepShownSheet() brings it up to date before it is read.
    sheets.append(Sheet{frozenFrame, {}, QString()});
    updateFrameList();

    // Comes after the lists and the canvas have their first state, so that none of the settings
    // above counts as an edit by the user.
    connectEditors();
    // The default way to calibrate. The runner returns the objective that was calibrated, which
    // calibrate() selects afterwards, or nothing when the wizard was not completed.
    setWizardRunner([](CalibrationStore& store, const FrameSource& source, int objective,
                       QWidget* parent) -> std::optional<int> {
        // This one objective only; the rest of the set stays as it is.
        CalibrationWizard wizard(store, source, objective, parent,
                                 CalibrationWizard::Scope::SingleObjective);
        if (wizard.exec() != QDialog::Accepted)
            return std::nullopt;
        return wizard.objective();
    });
    fitToScreen();
    showCalibrationFileProblem();
    // The setup above ran with no signals connected, so this first call gives the buttons, the
    // status line and the table their state.
    refreshScale();
}

// The objective and the unit, and under them the measuring tools: six tools do not fit beside
// the two lists in the window's smallest width.
QLayout* MeasurementDialog::buildToolRow() {
    // Runs before buildWorkArea() creates the canvas. The tool buttons therefore reach the canvas
    // from lambdas that run on a click, and the class colours wait in counterColours until
    // connectEditors() hands them over.
    auto* rows = new QVBoxLayout;
    auto* objectiveRow = new QHBoxLayout;
    auto* objectiveLabel = new QLabel(QStringLiteral("Объектив:"));
    objectiveRow->addWidget(objectiveLabel);
    objectiveList = new QComboBox;
    objectiveLabel->setBuddy(objectiveList);
    objectiveList->setObjectName(QStringLiteral("measurementObjective"));
    objectiveList->setAccessibleName(QStringLiteral("Установленный объектив"));
    objectiveRow->addWidget(objectiveList);
    objectiveRow->addStretch();
    auto* unitLabel = new QLabel(QStringLiteral("Единицы:"));
    objectiveRow->addWidget(unitLabel);
    unitList = new QComboBox;
    unitLabel->setBuddy(unitList);
    // The position carries the meaning: index 1 is taken for millimetres wherever the unit is
    // read, so the order of these two entries must stay.
    unitList->addItem(QStringLiteral("мкм"));
    unitList->addItem(QStringLiteral("мм"));
    objectiveRow->addWidget(unitList);
    // Counters of several kinds of object, each a class with its name and colour; the name can
    // be typed over.
    auto* classLabel = new QLabel(QStringLiteral("Класс:"));
    objectiveRow->addWidget(classLabel);
    counterClassList = new QComboBox;
    counterClassList->setObjectName(QStringLiteral("counterClass"));
    counterClassList->setAccessibleName(QStringLiteral("Класс счётчика"));
    counterClassList->setToolTip(
        QStringLiteral("Счётчик считает отдельно по классам; название можно исправить"));
    counterClassList->setEditable(true);
    // Without NoInsert, Enter would add the typed name as a new entry. An entry's index is the
    // class number and the index of its colour, so the list must not grow; renaming is done in
    // connectEditors().
    counterClassList->setInsertPolicy(QComboBox::NoInsert);
    classLabel->setBuddy(counterClassList);
    QList<QColor> colours;
    // The swatch in the list and the colour on the canvas come from the same string, and both
    // lists are filled in step, so index i means the same class in each.
    for (const char* colour : {"#81f2df", "#ff9ecf", "#ffd166"}) {
        QPixmap swatch(12, 12);
        swatch.fill(QColor(QLatin1String(colour)));
        // count() is read before the entry is added: 0 for the first one, which gives «Класс 1».
        counterClassList->addItem(QIcon(swatch),
                                  QStringLiteral("Класс %1").arg(counterClassList->count() + 1));
        colours.append(QColor(QLatin1String(colour)));
    }
    objectiveRow->addWidget(counterClassList);
    rows->addLayout(objectiveRow);

    auto* toolRow = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const Tool& tool : tools()) {
        auto* button = new QPushButton(tool.text);
        button->setObjectName(QLatin1String(tool.objectName));
        button->setCheckable(true);
        // The distance button starts pressed, matching the tool the constructor sets on the
        // canvas.
        button->setChecked(tool.kind == MeasurementMark::Distance);
        group->addButton(button);
        toolRow->addWidget(button);
        // The lambda keeps a copy of the tool, since the loop's reference ends with its pass. The
        // second argument, false, means ordinary measuring, not the reference segment of a
        // calibration.
        connect(button, &QPushButton::clicked, this, [this, tool] {
            canvas->setTool(tool.kind, false);
            hintLine->setText(tool.hint);
        });
    }
    toolRow->addStretch();
    rows->addLayout(toolRow);
    counterColours = colours;
    return rows;
}

// The canvas and, beside it, the results table with its two ways out.
QLayout* MeasurementDialog::buildWorkArea() {
    auto* area = new QHBoxLayout;
    area->setSpacing(10);
    canvas = new MeasurementCanvas;
    canvas->setObjectName(QStringLiteral("measurementCanvas"));
    area->addWidget(canvas, 1);

    auto* side = new QVBoxLayout;
    side->setSpacing(6);
    table = new MeasurementTable;
    table->setFixedWidth(360);  // the widest values and a perimeter without scrolling
    side->addWidget(table, 1);
    // Under the rows, one line per tool: how many, the mean, the spread and the range.
    summaryLine = mutedParagraph(QString());
    summaryLine->setObjectName(QStringLiteral("measurementSummary"));
    summaryLine->setAccessibleName(QStringLiteral("Сводка по инструментам"));
    summaryLine->setFixedWidth(360);
    summaryLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summaryLine->hide();
    side->addWidget(summaryLine);
    auto* tableButtons = new QHBoxLayout;
    copyButton = new QPushButton(QStringLiteral("Копировать"));
    copyButton->setToolTip(QStringLiteral("Скопировать таблицу (Ctrl+C)"));
    saveTableButton = new QPushButton(QStringLiteral("Сохранить таблицу…"));
    saveTableButton->setObjectName(QStringLiteral("saveTableButton"));
    tableButtons->addWidget(copyButton);
    tableButtons->addWidget(saveTableButton, 1);
    side->addLayout(tableButtons);
    area->addLayout(side);

    connect(copyButton, &QPushButton::clicked, this, [this] { copyTable(); });
    connect(saveTableButton, &QPushButton::clicked, this, [this] { saveTable(); });
    connect(table, &MeasurementTable::copyRequested, this, [this] { copyTable(); });
    // The table passes on no row here: choosing a row has already selected its mark on the canvas,
    // and that selection is what gets removed.
    connect(table, &MeasurementTable::deleteRequested, canvas, &MeasurementCanvas::removeSelected);
    // A row of another frame brings that frame back with its marks.
    connect(table, &MeasurementTable::rowSelected, this, [this](int row) {
        // The table lists the marks of the frames one after another, so a row number has to be
        // turned into a frame and a mark. With two marks on the first frame and three on the
        // second, row 3 belongs to the pair (1, 1): the second mark of the second frame.
        QList<QPair<int, int>> owners;
        allResults(&owners);
        if (row < 0 || row >= owners.size()) {
            canvas->setSelectedIndex(-1);
            return;
        }
        // The frame is switched before the mark is selected, because showFrame() puts another
        // sheet on the canvas and refills the table. The owners read above still hold: the switch
        // changes which frame is shown, not the order of rows.
        if (owners.at(row).first != shown)
            showFrame(owners.at(row).first);
        canvas->setSelectedIndex(owners.at(row).second);
    });
    connect(canvas, &MeasurementCanvas::selectionChanged, table, [this](int index) {
        QList<QPair<int, int>> owners;
        allResults(&owners);
        // The way back from mark to row. A selection of -1 is in no pair, so indexOf() gives -1
        // and the table shows no row as selected.
        table->showSelected(int(owners.indexOf(qMakePair(shown, index))));
    });

    // Anywhere in the window, not only where the table or the canvas has the focus.
    auto* copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this, [this] { copyTable(); });
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    connect(undo, &QShortcut::activated, this, [this] {
        // The shortcut works in the whole window, so it has to check the canvas itself: while the
        // canvas is disabled, because the frame waits for another objective, undo is held back
        // too.
        if (!canvas->canUndo() || !canvas->isEnabled())
            return;
        // Kept to tell the two kinds of undo apart by the count: from 3 marks to 4 a removed one
        // came back, from 3 to 3 the marks got their former objective and scale.
        const QList<MeasurementMark> before = canvas->marks();
        canvas->undo();
        // A step of an objective change gives the values back, not a mark.
        hintLine->setText(canvas->marks().size() == before.size()
                              ? QStringLiteral("Прежние значения возвращены.")
                              : QStringLiteral("Замер возвращён."));
    });
    return area;
}

// Zoom of the canvas, and removal of marks.
QLayout* MeasurementDialog::buildZoomRow() {
    auto* zoomRow = new QHBoxLayout;
    auto* zoomOut = new QPushButton(QStringLiteral("−"));
    zoomLabel = new QLabel(QStringLiteral("100%"));
    zoomLabel->setMinimumWidth(45);
    auto* zoomIn = new QPushButton(QStringLiteral("+"));
    auto* fit = new QPushButton(QStringLiteral("Вписать"));
    auto* removeMark = new QPushButton(QStringLiteral("Удалить замер"));
    removeMark->setToolTip(QStringLiteral("Удалить выбранный замер (Delete); вернуть — Ctrl+Z"));
    auto* clearMarks = new QPushButton(QStringLiteral("Очистить"));
    // A crowded frame reads better with the numbers alone; the table keeps the values.
    auto* numbersOnly = new QCheckBox(QStringLiteral("Только номера"));
    numbersOnly->setObjectName(QStringLiteral("numbersOnly"));
    numbersOnly->setToolTip(QStringLiteral("Подписывать замеры на кадре только номерами"));
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(zoomLabel);
    zoomRow->addWidget(zoomIn);
    zoomRow->addWidget(fit);
    zoomRow->addWidget(numbersOnly);
    zoomRow->addStretch();
    zoomRow->addWidget(removeMark);
    zoomRow->addWidget(clearMarks);

    // The buttons multiply and divide by the same factor, so one step in and one step out cancel
    // each other.
    connect(zoomOut, &QPushButton::clicked, this,
            [this] { canvas->setZoom(canvas->zoom() / 1.25); });
    connect(zoomIn, &QPushButton::clicked, this,
            [this] { canvas->setZoom(canvas->zoom() * 1.25); });
    // A zoom of 1 is the frame fitted to the canvas, not one image pixel per screen pixel.
    connect(fit, &QPushButton::clicked, this, [this] { canvas->setZoom(1); });
    connect(removeMark, &QPushButton::clicked, this, [this] {
        const bool had = !canvas->marks().isEmpty() && !canvas->hasPendingPoint();
        canvas->removeSelected();
        if (had)
            hintLine->setText(QStringLiteral("Замер удалён. Вернуть его — Ctrl+Z."));
    });
    // Written with this-> because the local button has the same name as the method and hides it.
    connect(clearMarks, &QPushButton::clicked, this, [this] { this->clearMarks(); });
    connect(numbersOnly, &QCheckBox::toggled, canvas, &MeasurementCanvas::setNumbersOnly);
    return zoomRow;
}

QLayout* MeasurementDialog::buildCalibrationRow() {
    auto* calibrationRow = new QHBoxLayout;
    calibrationRow->addWidget(
        mutedParagraph(QStringLiteral("Заменили микроскоп? Выполните калибровку заново.")), 1);
    recalibrateButton = new QPushButton(QStringLiteral("Перекалибровать"));
    recalibrateButton->setObjectName(QStringLiteral("recalibrateButton"));
    recalibrateButton->setEnabled(false);  // until a wizard runner is given
    calibrationRow->addWidget(recalibrateButton);

    connect(recalibrateButton, &QPushButton::clicked, this, [this] { calibrate(); });
    return calibrationRow;
}

QLayout* MeasurementDialog::buildActionRow() {
    auto* actionRow = new QHBoxLayout;
    auto* newFrame = new QPushButton(QStringLiteral("Новый кадр"));
    saveButton = new QPushButton(QStringLiteral("Сохранить с размерами"));
    saveButton->setObjectName(QStringLiteral("primary"));
    tiffButton = new QPushButton(QStringLiteral("Сохранить TIFF с масштабом"));
    tiffButton->setObjectName(QStringLiteral("saveTiffButton"));
    tiffButton->setToolTip(
        QStringLiteral("Кадр в формате TIFF, который ImageJ и Fiji открывают с масштабом"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    actionRow->addWidget(newFrame);
    actionRow->addStretch();
    actionRow->addWidget(tiffButton);
    actionRow->addWidget(saveButton);
    actionRow->addWidget(close);

    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(tiffButton, &QPushButton::clicked, this, [this] { saveTiff(); });
    connect(newFrame, &QPushButton::clicked, this, [this] { takeNewFrame(); });
    // accept() leads to done(), so this button asks about unsaved measurements just as Escape
    // does.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    return actionRow;
}

// The objective and unit lists and the canvas, connected once their initial state is set.
void MeasurementDialog::connectEditors() {
    connect(canvas, &MeasurementCanvas::zoomChanged, this, [this](double zoom) {
        // The label follows the canvas's own report, so that the wheel and the buttons both update
        // it. A zoom of 1.5625, two steps in from 1, reads 156%.
        zoomLabel->setText(QString::number(qRound(zoom * 100)) + QLatin1Char('%'));
    });
    // Code that sets this list for its own ends has to block its signals; otherwise
    // changeObjective() restamps the marks on the canvas.
    connect(objectiveList, &QComboBox::currentIndexChanged, this, [this] { changeObjective(); });
    connect(unitList, &QComboBox::currentIndexChanged, this, [this] { refreshScale(); });
    connect(frameList, &QComboBox::activated, this, [this](int index) { showFrame(index); });
    canvas->setCounterColours(counterColours);
    // The index is -1 when no entry is current, and the first class is used then.
    connect(counterClassList, &QComboBox::currentIndexChanged, this,
            [this](int index) { canvas->setCounterGroup(std::max(0, index)); });
    connect(counterClassList, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // The signal also fires when another class is picked or a name is set from code. The text
        // then equals the entry's own and nothing is done. A blank text keeps the former name, so
        // a class is not left nameless while the user retypes it.
        const int index = counterClassList->currentIndex();
        if (index < 0 || text.trimmed().isEmpty() || counterClassList->itemText(index) == text)
            return;
        // The name is stored with the entry, where counterClasses() reads it; the refresh that
        // follows carries it into the table's rows and the summary.
        counterClassList->setItemText(index, text.trimmed());
        refreshScale();
    });
    connect(canvas, &MeasurementCanvas::changed, this, [this] {
        // showFrame() raises showingSheet while it loads a sheet, so that putting a frame back on
        // the canvas does not count as a new measurement to be saved.
        if (!showingSheet)
            unsaved = true;
        refreshScale();
    });
}

// Shrinks the window to the free part of the screen, with a margin for its frame. A free area of
// 1024 by 768 gives 994 by 723; the minimum size set in the constructor still holds on a smaller
// one.
void MeasurementDialog::fitToScreen() {
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        resize(std::min(1080, available.width() - 30), std::min(760, available.height() - 45));
    }
}

// Called at the start and again after the wizard, since the state of the file can change in
// between; an empty problem hides the line again.
void MeasurementDialog::showCalibrationFileProblem() {
    const QString problem = calibrationFileProblem(store);
    problemLine->setText(problem);
    problemLine->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        qCWarning(lcMeasurement).noquote()
            << "Calibration file" << store.path() << "is not readable:" << problem;
}

// The objective chosen in the list, which may differ from the one stamped on the frame. An empty
// list gives 0.
int MeasurementDialog::objective() const {
    return objectiveList->currentData().toInt();
}

// An empty runner is allowed: it disables the button, and calibrate() returns at once.
void MeasurementDialog::setWizardRunner(WizardRunner runner) {
    runWizard = std::move(runner);
    recalibrateButton->setEnabled(bool(runWizard));
}

void MeasurementDialog::setScaleBarPainter(MeasurementCanvas::ScaleBarPainter painter) {
    // A copy is kept beside the canvas's own because annotatedSheet() needs it for the temporary
    // canvases that draw other frames.
    scaleBarPainter = painter;
    canvas->setScaleBarPainter(std::move(painter));
}

// The objective the shown frame was taken with, as the canvas stamps it on new marks. It is 0
// after a calibration, when the frame showed the ruler and must not be measured.
int MeasurementDialog::frameObjective() const {
    return canvas->stampObjective();
}

QString MeasurementDialog::statusText() const {
    return statusLine->text();
}

QString MeasurementDialog::frameText() const {
    return frameLine->text();
}

QString MeasurementDialog::hintText() const {
    return hintLine->text();
}

QString MeasurementDialog::problemText() const {
    return problemLine->text();
}

// The names in class order: the index in this list is the class number of a counter.
QStringList MeasurementDialog::counterClasses() const {
    QStringList classes;
    for (int i = 0; i < counterClassList->count(); ++i)
        classes.append(counterClassList->itemText(i));
    return classes;
}

QList<MeasurementResult> MeasurementDialog::currentResults() const {
    return allResults();
}

// The shown frame is read from the canvas because its entry in sheets may lag behind the latest
// edits. An index outside the list gives no marks.
QList<MeasurementMark> MeasurementDialog::marksOf(int sheet) const {
    return sheet == shown ? canvas->marks() : sheets.value(sheet).marks.marks;
}

// Looks through the frames, not just the shown one, since the table and its copies hold rows of
// them all.
bool MeasurementDialog::hasMarks() const {
    for (int i = 0; i < sheets.size(); ++i)
        if (!marksOf(i).isEmpty())
            return true;
    return false;
}

// Joins the rows of the frames in their order. When owners is given, it gets one pair of frame
// index and mark index per row, appended in step with the rows; it has to arrive empty for row
// numbers to match. This relies on measurementResults() giving one row per mark, in the marks'
// order.
QList<MeasurementResult> MeasurementDialog::allResults(QList<QPair<int, int>>* owners) const {
    const QStringList classes = counterClasses();
    QList<MeasurementResult> results;
    for (int i = 0; i < sheets.size(); ++i) {
        const QList<MeasurementMark> marks = marksOf(i);
        // Marks carry their own scale; the canvas's applies only to the frame it shows.
        QList<MeasurementResult> rows = measurementResults(marks, i == shown ? canvas->scale() : 0,
                                                           canvas->millimetres(), classes);
        // Rows carry the frame number as the user reads it, from 1, while the owners keep the
        // index from 0.
        for (int k = 0; k < rows.size(); ++k) {
            rows[k].frame = i + 1;
            if (owners)
                owners->append(qMakePair(i, k));
        }
        results += rows;
    }
    return results;
}

// The calibration for the selected objective in the shown frame's conditions, and nothing when the
// frame was taken with another objective, even if that calibration exists.
std::optional<Calibration> MeasurementDialog::applicableCalibration() const {
    const int selected = objective();
    return frameObjective() == selected ? store.find(selected, frozenFrame) : std::nullopt;
}

void MeasurementDialog::refreshScale() {
    // Undo may have given the frame its former objective back.
    if (frameObjective() > 0 && frameObjective() != objective()) {
        // An objective that has left the list gives -1. The selection then stays as it is, and the
        // mismatch disables the canvas further down.
        const int index = objectiveList->findData(frameObjective());
        if (index >= 0) {
            // Without the blocker this change would run changeObjective() and restamp the very
            // marks that undo has just given back.
            const QSignalBlocker blocker(objectiveList);
            objectiveList->setCurrentIndex(index);
        }
    }
    const int selected = objective();
    // A frame stamped 0 after a calibration does not match a real objective either, so the canvas
    // stays disabled until a new frame is taken.
    const bool frameMatches = frameObjective() == selected;
    const std::optional<Calibration> calibration = applicableCalibration();
    canvas->setEnabled(frameMatches);
    const bool millimetres = unitList->currentIndex() == 1;
    // Two questions on purpose: the photo button depends on marks on the shown frame, the copy and
    // table buttons on marks on any frame, because the table lists them together.
    const bool hasMarks = !canvas->marks().isEmpty();
    const bool anyMarks = this->hasMarks();
    if (calibration) {
        canvas->setScale(calibration->micronsPerPixel, millimetres);
        saveButton->setEnabled(hasMarks);
        tiffButton->setEnabled(!frozenFrame.demo);
        // The scale is written with four significant digits and a decimal comma: 0.34567 reads
        // 0,3457. The three texts go into one arg() call, so a percent sign inside the context
        // text is not mistaken for a placeholder.
        statusLine->setText(
            QStringLiteral("Объектив %1× откалиброван · %2 · %3 мкм/пикс")
                .arg(QString::number(calibration->objective), contextText(frozenFrame),
                     QLocale(QLocale::Russian).toString(calibration->micronsPerPixel, 'g', 4)));
    } else {
        // A scale of 0 tells the canvas that there is none; marks that carry a scale of their own
        // keep their values.
        canvas->setScale(0, millimetres);
        saveButton->setEnabled(false);
        tiffButton->setEnabled(false);
        statusLine->setText(QStringLiteral("Для объектива %1× нужна калибровка в этих условиях. "
                                           "Нажмите «Перекалибровать».")
                                .arg(selected));
    }
    // Set last because it overrides both texts above: while the objectives differ, the useful step
    // is a new frame, not a calibration.
    if (!frameMatches)
        statusLine->setText(
            QStringLiteral("Установите выбранный объектив и нажмите «Новый кадр»."));
    // The table is filled anew, so the selected row is found again from the canvas's selection
    // afterwards. The summary is worked out from the same rows and thus covers the marks of all
    // frames.
    QList<QPair<int, int>> owners;
    const QList<MeasurementResult> results = allResults(&owners);
    table->setResults(results);
    table->showSelected(int(owners.indexOf(qMakePair(shown, canvas->selectedIndex()))));
    QStringList summaries;
    for (const MeasurementSummary& summary : measurementSummaries(results))
        summaries.append(summaryText(summary));
    summaryLine->setText(summaries.join(QLatin1Char('\n')));
    summaryLine->setVisible(!summaries.isEmpty());
    copyButton->setEnabled(anyMarks);
    saveTableButton->setEnabled(anyMarks);
}

// Runs when the user picks another objective for the frame on the canvas. Marks on other frames
// keep theirs.
void MeasurementDialog::changeObjective() {
    // The frame that showed the ruler takes no objective: it waits for a new frame.
    if (frameObjective() == 0) {
        refreshScale();
        return;
    }
    const int selected = objective();
    // Without a calibration for these conditions the marks are stamped with a scale of 0. The last
    // argument of restamp(), false, takes in the marks that already had a scale as well.
    const std::optional<Calibration> calibration = store.find(selected, frozenFrame);
    // The marks stay where they are; their values follow the objective now on the frame.
    const int changed =
        canvas->restamp(selected, calibration ? calibration->micronsPerPixel : 0, false);
    if (changed > 0)
        hintLine->setText(QStringLiteral("Объектив кадра изменён на %1×: замеры пересчитаны. "
                                         "Вернуть прежние — Ctrl+Z.")
                              .arg(selected));
}

// Copies the canvas and the photo name into the shown frame's sheet. With shown at -1, as
// offerDraft() sets it, nothing is stored, so the restored frames are not overwritten.
void MeasurementDialog::keepShownSheet() {
    if (shown >= 0 && shown < sheets.size()) {
        sheets[shown].marks = canvas->sheet();
        sheets[shown].photoName = photoName;
    }
}

// Entries are named by position alone, so the list is simply rebuilt; the blocker keeps the
// clearing and refilling from being taken for a choice.
void MeasurementDialog::updateFrameList() {
    const QSignalBlocker blocker(frameList);
    frameList->clear();
    for (int i = 0; i < sheets.size(); ++i)
        frameList->addItem(QStringLiteral("Кадр %1").arg(i + 1));
    frameList->setCurrentIndex(shown);
    frameList->setVisible(sheets.size() > 1);
    // One frame needs no frame column.
    table->setColumnHidden(4, sheets.size() <= 1);
}

// Puts a stored sheet on the canvas. For another index the present canvas is stored first; for the
// index already shown it is not, and the stored sheet replaces what the canvas holds.
// takeNewFrame() needs the latter to bring in a sheet it has just written. An index out of range
// changes nothing.
void MeasurementDialog::showFrame(int index) {
    if (index < 0 || index >= sheets.size())
        return;
    if (index != shown) {
        keepShownSheet();
        shown = index;
    }
    if (shown < 0)
        return;
    // The frame and the photo name are set before the canvas loads the marks: a changed() during
    // loading runs refreshScale(), which looks for the calibration by frozenFrame.
    frozenFrame = sheets.at(shown).frame;
    photoName = sheets.at(shown).photoName;
    showingSheet = true;
    canvas->showSheet(frozenFrame.image, sheets.at(shown).marks);
    showingSheet = false;
    frameLine->setText(QStringLiteral("Стоп-кадр · %1").arg(contextText(frozenFrame)) +
                       (sheets.size() > 1
                            ? QStringLiteral(" · кадр %1 из %2").arg(shown + 1).arg(sheets.size())
                            : QString()));
    updateFrameList();
    refreshScale();
}

// Freezes the current picture of the source. If there is none, the shown frame, its marks and the
// list stay as they were.
void MeasurementDialog::takeNewFrame() {
    const MeasurementFrame next = frameSource ? frameSource() : MeasurementFrame();
    if (!next.valid()) {
        hintLine->setText(
            QStringLiteral("Свежего кадра нет. Текущий стоп-кадр сохранён; "
                           "подключите микроскоп для нового."));
        return;
    }
    // The frame shown goes on with its marks beside the new one; one without marks is replaced.
    const int stamp = objective();
    // The old frame is stored while shown still points to it; a few lines on, that index may
    // belong to the new frame.
    keepShownSheet();
    // A frame whose marks were all removed is kept as well while undo can bring them back;
    // replacing it would lose them.
    const bool keep = !canvas->marks().isEmpty() || canvas->canUndo();
    // The new sheet has its own numbering from 1 and an empty undo history. It takes the objective
    // chosen in the list, which makes the two match again after a calibration.
    MeasurementCanvas::Sheet fresh;
    fresh.stamp = stamp;
    if (keep) {
        sheets.append(Sheet{next, fresh, QString()});
        shown = int(sheets.size()) - 1;
    } else {
        sheets[shown] = Sheet{next, fresh, QString()};
    }
    // The index equals shown here, so showFrame() does not store the old canvas over the fresh
    // sheet.
    showFrame(shown);
    if (keep)
        hintLine->setText(QStringLiteral("Кадр %1 заморожен. Замеры прежних кадров остались в "
                                         "таблице; вернуться к ним — список кадров.")
                              .arg(shown + 1));
}

// Clears the shown frame alone. One mark goes without a question, two or more need a Yes.
void MeasurementDialog::clearMarks() {
    const int count = canvas->marks().size();
    if (count > 1 &&
        askQuestion(this, QStringLiteral("Очистить"),
                    QStringLiteral("Удалить все замеры (%1)?").arg(count)) != QMessageBox::Yes)
        return;
    canvas->removeAll();
    if (count > 0)
        hintLine->setText(QStringLiteral("Замеры удалены. Вернуть их — Ctrl+Z."));
}

void MeasurementDialog::copyTable() {
    if (!hasMarks())
        return;
    QGuiApplication::clipboard()->setText(measurementTsv(currentResults()));
    hintLine->setText(
        QStringLiteral("Таблица скопирована: её можно вставить в документ или "
                       "электронную таблицу."));
}

// Called after a complete table, or after photos that cover the frames with marks. A saved TIFF
// does not call it, so closing the window still asks then.
void MeasurementDialog::markSaved() {
    unsaved = false;
}

// The flag alone is not enough: it stays set when the user has removed the marks again, and there
// is nothing left to save.
bool MeasurementDialog::hasUnsavedMeasurements() const {
    return unsaved && hasMarks();
}

void MeasurementDialog::saveTable() {
    if (!hasMarks()) {
        hintLine->setText(QStringLiteral("Сначала отметьте хотя бы один замер."));
        return;
    }
    // One moment serves both the proposed name and the date in the conditions file.
    const QDateTime now = QDateTime::currentDateTime();
    // After a photo was saved its name is proposed again, so that the table lies beside the photo
    // under the same name.
    const QString base = photoName.isEmpty() ? measureBaseName(now) : photoName;
    const QString proposed = QDir(photoDir).filePath(base + QStringLiteral(".csv"));
    QString path = chooseTableFile(this, QStringLiteral("Сохранить таблицу"), proposed);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    const bool saved = saveTableTo(path, now);
    hintLine->setText(
        saved ? QStringLiteral("Таблица сохранена: %1.").arg(QFileInfo(path).fileName())
              : QStringLiteral("Не удалось сохранить таблицу. Проверьте папку и права на запись."));
}

bool MeasurementDialog::saveTableTo(const QString& path, const QDateTime& now) {
    MeasurementContext context;
    context.date = now;
    context.camera = cameraName;
    context.frameSize = frozenFrame.image.size();
    context.objective = objective();
    // Without a calibration that fits the frame, the scale and its date keep their initial values
    // in the conditions file.
    if (const std::optional<Calibration> calibration = applicableCalibration()) {
        context.micronsPerPixel = calibration->micronsPerPixel;
        context.calibratedAt = QDateTime::fromString(calibration->savedAt, Qt::ISODate);
    }
    // The table alone, so that every line of it is a measurement for the programs that read it;
    // the summary and the conditions beside it under the same name, each a table of its own.
    QString problem;
    const QList<MeasurementResult> results = currentResults();
    // The three files are written in turn and the first failure stops the rest, so problem names
    // the one that failed. Files written before it remain, but the measurements still count as
    // unsaved.
    const bool saved =
        saveFile(measurementCsv(results), path, &problem) &&
        saveFile(measurementSummaryCsv(results), measurementSummaryPath(path), &problem) &&
        saveFile(measurementContextCsv(context), measurementContextPath(path), &problem);
    if (!saved)
        qCWarning(lcMeasurement).noquote() << "Measurement table not saved:" << problem;
    else
        markSaved();
    return saved;
}

// Draws one frame with its marks for export. Sheets other than the shown one are read from the
// list, the shown one straight from the canvas, whose scale is set on the way.
QImage MeasurementDialog::annotatedSheet(int sheet, const Calibration& calibration,
                                         const QString& caption) const {
    if (sheet == shown) {
        canvas->setScale(calibration.micronsPerPixel, unitList->currentIndex() == 1);
        return canvas->annotated(caption);
    }
    // Another frame is drawn by a canvas of its own, so that the one on screen keeps its zoom.
    MeasurementCanvas painter;
    // The temporary canvas starts with defaults, so the colours, the labelling and the scale bar
    // are handed over to make its photo look like that of the shown frame.
    painter.setCounterColours(counterColours);
    painter.setNumbersOnly(canvas->numbersOnly());
    painter.setScaleBarPainter(scaleBarPainter);
    painter.showSheet(sheets.at(sheet).frame.image, sheets.at(sheet).marks);
    // annotated() gives a null image without a scale, so the scale has to be set before the
    // drawing starts.
    painter.setScale(calibration.micronsPerPixel, unitList->currentIndex() == 1);
    return painter.annotated(caption);
}

// The shown frame has to be measurable and have marks before anything is written, even if other
// frames could be saved by themselves.
void MeasurementDialog::save() {
    const int selected = objective();
    const std::optional<Calibration> calibration = store.find(selected, frozenFrame);
    if (!calibration || frameObjective() != selected || frozenFrame.demo ||
        canvas->marks().isEmpty()) {
        hintLine->setText(QStringLiteral("Сначала выполните калибровку и отметьте размер."));
        return;
    }
    // The loops below read marks and stamps from the sheets, so the canvas must be stored first.
    keepShownSheet();
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = measureBaseName(now);
    // One photo per frame with marks and a calibration; a single frame keeps the plain name.
    QList<int> frames;
    for (int i = 0; i < sheets.size(); ++i) {
        // A stamp of 0 leaves out frames that showed the ruler, and frames whose objective has no
        // calibration for their conditions are passed over as well.
        const Sheet& sheet = sheets.at(i);
        if (!sheet.marks.marks.isEmpty() && sheet.marks.stamp > 0 && !sheet.frame.demo &&
            store.find(sheet.marks.stamp, sheet.frame))
            frames.append(i);
    }
    QString problem;
    bool saved = true;
    for (int i : frames) {
        const Sheet& sheet = sheets.at(i);
        // The optional holds a value here, because the list took in a frame when this same lookup
        // found a calibration.
        const Calibration c = *store.find(sheet.marks.stamp, sheet.frame);
        const QString caption =
            QStringLiteral("Бравик Тесса · объектив %1× · %2\nКалибровка %3 · %4")
                .arg(QString::number(c.objective), contextText(sheet.frame),
                     localMinutes(QDateTime::fromString(c.savedAt, Qt::ISODate)),
                     localMinutes(now));
        QImage image = annotatedSheet(i, c, caption);
        // The frame's scale for other tools, as on every calibrated photo; the footer below the
        // frame does not change it.
        if (!image.isNull())
            ScaleBar::setScaleText(image, c.micronsPerPixel, c.objective, c.savedAt);
        // The suffix is the frame's number in the list, not a count of photos: if frames 1 and 3
        // are saved, the names end in «-кадр1» and «-кадр3».
        const QString name =
            frames.size() == 1 ? base : base + QStringLiteral("-кадр%1").arg(i + 1);
        // After a failure saved stays false and savePng() is not called again, so problem keeps
        // the first reason. Photos already written remain.
        saved = saved && savePng(image, photoDir, name + QStringLiteral(".png"), &problem);
    }
    canvas->setScale(calibration->micronsPerPixel, unitList->currentIndex() == 1);
    // Every sheet gets the common name, so a table or TIFF saved next is proposed under it
    // whichever frame is shown. With marks on three frames and photos of two, the counts differ
    // and the measurements stay unsaved.
    if (saved) {
        photoName = base;
        for (Sheet& sheet : sheets)
            sheet.photoName = base;
        // The rows of frames without a calibration are in no photo: they stay to be saved.
        if (frames.size() == std::count_if(sheets.begin(), sheets.end(),
                                           [](const Sheet& s) { return !s.marks.marks.isEmpty(); }))
            markSaved();
    } else {
        qCWarning(lcMeasurement).noquote() << "Measurement photo not saved:" << problem;
    }
    hintLine->setText(saved ? QStringLiteral("Фото с размерами сохранено в «Мои фото».")
                            : QStringLiteral("Не удалось сохранить фото. Проверьте папку "
                                             "фотографий."));
}

// Runs the wizard, takes the shown frame out of measuring and, if the user agrees, gives the new
// scale to marks that were made without one.
void MeasurementDialog::calibrate() {
    if (!runWizard)
        return;
    const std::optional<int> chosen = runWizard(store, frameSource, objective(), this);
    // The wizard may have set a broken file aside, or met one.
    showCalibrationFileProblem();
    // Without a finished calibration the frame keeps its stamp and can be measured further.
    if (!chosen)
        return;
    // The frozen frame showed the stage micrometer: it must not be measured with the new scale.
    // Its rows, and every row made before, keep the scale they were made with.
    canvas->setStamp(0);
    // Cleared before the sheet is stored below, so that the sheet holds the empty name too and the
    // next table gets a fresh one.
    photoName.clear();
    {
        // Clearing and refilling change the current index in between; unblocked, that would
        // refresh the window from a half-filled list.
        const QSignalBlocker blocker(objectiveList);
        objectiveList->clear();
        addObjectives(objectiveList, store.objectives(), *chosen);
    }
    // Stores the stamp of 0 and the empty name along with the marks.
    keepShownSheet();
    // Rows of that objective made without a scale can take the new one, if the user agrees.
    int unscaled = 0;
    // A scale that is missing and one of 0 count alike. Marks on a frame whose conditions the
    // calibration does not fit are left out, so the number in the question is that of the marks
    // that can change.
    for (int i = 0; i < sheets.size(); ++i)
        for (const MeasurementMark& mark : marksOf(i))
            unscaled += mark.objective == *chosen && mark.micronsPerPixel.value_or(0) <= 0 &&
                                store.find(*chosen, sheets.at(i).frame)
                            ? 1
                            : 0;
    bool recomputed = false;
    if (unscaled > 0 &&
        askQuestion(this, QStringLiteral("Калибровка"),
                    QStringLiteral("Пересчитать замеры без калибровки (%1) с новой калибровкой "
                                   "объектива %2×?")
                        .arg(unscaled)
                        .arg(*chosen)) == QMessageBox::Yes) {
        for (int i = 0; i < sheets.size(); ++i) {
            const std::optional<Calibration> c = store.find(*chosen, sheets.at(i).frame);
            if (!c)
                continue;
            // The shown frame is restamped on its own canvas; the change reaches its sheet the
            // next time the canvas is stored.
            if (i == shown) {
                canvas->restamp(*chosen, c->micronsPerPixel, true);
                continue;
            }
            // Another frame passes through a temporary canvas, so that the same restamp() does the
            // work. The sheet taken back includes the new undo step, and Ctrl+Z can revert it once
            // that frame is shown.
            MeasurementCanvas other;
            other.showSheet(sheets.at(i).frame.image, sheets.at(i).marks);
            other.restamp(*chosen, c->micronsPerPixel, true);
            sheets[i].marks = other.sheet();
        }
        recomputed = true;
    }
    refreshScale();
    hintLine->setText(
        QStringLiteral("Калибровка объектива %1× сохранена. Поставьте образец "
                       "вместо линейки и нажмите «Новый кадр».")
            .arg(*chosen) +
        (recomputed ? QStringLiteral(" Замеры без калибровки пересчитаны.") : QString()));
}

// Needs a calibrated real frame but no marks: the plain picture is saved with its scale, and a
// second file with the marks is offered when there are some.
void MeasurementDialog::saveTiff() {
    const int selected = objective();
    const std::optional<Calibration> calibration = store.find(selected, frozenFrame);
    if (!calibration || frameObjective() != selected || frozenFrame.demo) {
        hintLine->setText(QStringLiteral("Сначала выполните калибровку."));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = photoName.isEmpty() ? measureBaseName(now) : photoName;
    QString path = chooseTiffFile(this, QStringLiteral("Сохранить TIFF с масштабом"),
                                  QDir(photoDir).filePath(base + QStringLiteral(".tif")));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".tif");
    // Asked before anything is written, so that both files follow without a further stop.
    const bool annotatedToo =
        !canvas->marks().isEmpty() &&
        askQuestion(this, QStringLiteral("Сохранить TIFF с масштабом"),
                    QStringLiteral("Сохранить рядом и кадр с размерами?")) == QMessageBox::Yes;

    QString problem;
    // An empty result means that the encoding failed; nothing is written then, and problem holds
    // the reason.
    const QByteArray frame = scaledTiff(frozenFrame.image, calibration->micronsPerPixel, &problem);
    bool saved = !frame.isEmpty() && saveFile(frame, path, &problem);
    QString annotatedPath;
    if (saved && annotatedToo) {
        const QFileInfo info(path);
        // completeBaseName() cuts off the last suffix alone: «a.b.tif» gives «a.b-размеры.tif» in
        // the same folder.
        annotatedPath = info.dir().filePath(info.completeBaseName() + QStringLiteral("-размеры.") +
                                            info.suffix());
        canvas->setScale(calibration->micronsPerPixel, unitList->currentIndex() == 1);
        const QString caption =
            QStringLiteral("Бравик Тесса · объектив %1× · %2\nКалибровка %3 · %4")
                .arg(QString::number(calibration->objective), contextText(frozenFrame),
                     localMinutes(QDateTime::fromString(calibration->savedAt, Qt::ISODate)),
                     localMinutes(now));
        const QByteArray annotated =
            scaledTiff(canvas->annotated(caption), calibration->micronsPerPixel, &problem);
        // From here on saved speaks for both files: if the second one fails, the failure is
        // reported although the first has been written.
        saved = !annotated.isEmpty() && saveFile(annotated, annotatedPath, &problem);
    }
    if (!saved)
        qCWarning(lcMeasurement).noquote() << "Scaled TIFF not saved:" << problem;
    hintLine->setText(
        saved ? QStringLiteral("TIFF с масштабом сохранён: %1.").arg(QFileInfo(path).fileName())
              : QStringLiteral("Не удалось сохранить TIFF. Проверьте папку и права на запись."));
}

// Returning without QDialog::done() is what keeps the window open.
void MeasurementDialog::done(int result) {
    // Escape, «Закрыть» and the window's own close all end here.
    if (!endingForSignal && hasUnsavedMeasurements()) {
        // The question runs an event loop, in which closeForSignal() may set the flag and write a
        // draft. That is why the flag is tested once more before the draft is removed.
        const QMessageBox::StandardButton answer =
            askToSave(this, QStringLiteral("Измерения"), QStringLiteral("Сохранить замеры?"));
        if (answer == QMessageBox::Save) {
            // Saves the table, not the photos. Success shows as the cleared unsaved flag, which
            // the check after it reads.
            saveTable();
            // A cancelled or failed save keeps the window open with its measurements.
            if (hasUnsavedMeasurements())
                return;
        } else if (answer != QMessageBox::Discard) {
            // Neither Save nor Discard: the user stays, and the draft is not touched.
            return;
        }
    }
    // Closed on purpose: a draft from an earlier ending is no longer wanted either.
    if (!endingForSignal)
        MeasurementDraft::remove(store.path());
    QDialog::done(result);
}

// Ends the window without asking: the marks go into a draft beside the calibration store, and
// offerDraft() proposes them the next time.
void MeasurementDialog::closeForSignal() {
    endingForSignal = true;
    // Keeps an offer that is still queued by showEvent() from opening a question in a window that
    // is closing.
    draftOffered = true;
    if (hasMarks()) {
        keepShownSheet();
        MeasurementDraft draft;
        for (const Sheet& sheet : sheets) {
            if (sheet.marks.marks.isEmpty())
                continue;
            // The undo history is not part of the draft; the next number is, so that new marks
            // continue the count after a return.
            draft.frames.append(MeasurementDraft::Frame{sheet.frame, sheet.marks.stamp,
                                                        sheet.marks.nextNumber, sheet.photoName,
                                                        sheet.marks.marks});
            // Frames without marks are skipped, so the index has to be counted among the kept
            // ones: of three frames with the first empty and the third shown, the draft holds two
            // and shown becomes 1.
            if (&sheet == &sheets.at(shown))
                draft.shown = int(draft.frames.size()) - 1;
        }
        draft.millimetres = unitList->currentIndex() == 1;
        draft.counterClasses = counterClasses();
        QString error;
        // A draft that cannot be written is logged, and the window closes all the same.
        if (!MeasurementDraft::save(store.path(), draft, &error))
            qCWarning(lcMeasurement).noquote() << error;
    }
    // The base class is named on purpose: this class's own done() is passed over.
    QDialog::done(QDialog::Rejected);
}

void MeasurementDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The zero timer lets the show event finish first, so the question opens over a window that is
    // already up. A later show event does not ask again once the offer was made.
    if (!draftOffered)
        QTimer::singleShot(0, this, [this] { offerDraft(); });
}

// True when a draft was taken up, false in the other cases: already offered, no draft, declined or
// unanswered.
bool MeasurementDialog::offerDraft() {
    if (draftOffered)
        return false;
    // Set before the question, which runs an event loop: another show event during it must not
    // bring up a second one.
    draftOffered = true;
    const std::optional<MeasurementDraft> draft = MeasurementDraft::load(store.path());
    if (!draft)
        return false;
    const QMessageBox::StandardButton reply = askQuestion(
        this, QStringLiteral("Измерения"), QStringLiteral("Продолжить незавершённые замеры?"));
    // Taken up or declined, it is not offered twice; the window keeps what was taken up. A
    // question closed unanswered (by a signal) keeps it for the next time.
    if (reply != QMessageBox::Yes && reply != QMessageBox::No)
        return false;
    MeasurementDraft::remove(store.path());
    if (reply != QMessageBox::Yes)
        return false;
    // The frame the window was opened with follows the kept ones, unless it is still empty.
    keepShownSheet();
    QList<Sheet> restored;
    for (const MeasurementDraft::Frame& f : draft->frames) {
        // The sheet gets no undo steps, so Ctrl+Z after a return goes back no further than the
        // restored state.
        MeasurementCanvas::Sheet marks;
        marks.marks = f.marks;
        marks.nextNumber = f.nextNumber;
        marks.stamp = f.objective;
        restored.append(Sheet{f.frame, marks, f.photoName});
    }
    // The window's own frames with marks go behind the restored ones, so the draft's index of the
    // shown frame holds in the joined list unchanged.
    for (const Sheet& sheet : sheets)
        if (!sheet.marks.marks.isEmpty())
            restored.append(sheet);
    sheets = restored;
    {
        // Unblocked, the unit change would refresh the window at once, while shown still counts in
        // the old list.
        const QSignalBlocker units(unitList);
        unitList->setCurrentIndex(draft->millimetres ? 1 : 0);
    }
    // Names are taken over by position, up to the shorter of the two lists, and a blank one leaves
    // the class its present name.
    for (int i = 0; i < draft->counterClasses.size() && i < counterClassList->count(); ++i)
        if (!draft->counterClasses.at(i).trimmed().isEmpty())
            counterClassList->setItemText(i, draft->counterClasses.at(i));
    shown = -1;  // nothing on the canvas is kept over the restored frames
    // With shown at -1 the index counts as a different one, and keepShownSheet() inside finds
    // nothing to store.
    showFrame(draft->shown);
    // The draft file is already removed, so this window holds the measurements alone and has to
    // ask before it closes.
    unsaved = true;
    hintLine->setText(QStringLiteral("Незавершённые замеры возвращены."));
    return true;
}
