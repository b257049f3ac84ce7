#include "measurement/measurement_dialog.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include "measurement/atomic_write.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_log.h"
#include "measurement/measurement_style.h"

namespace {

const QString distanceHint =
    QStringLiteral("Отметьте две точки. Чтобы исправить замер, потяните за его конец.");
const QString diameterHint =
    QStringLiteral("Отметьте два противоположных края окружности — это её диаметр.");

void addObjectives(QComboBox* list, const QList<int>& objectives, int selected) {
    for (int objective : objectives)
        list->addItem(QStringLiteral("%1×").arg(objective), objective);
    const int index = list->findData(selected);
    list->setCurrentIndex(index >= 0 ? index : 0);
}

QLabel* mutedParagraph(const QString& text) {
    QLabel* label = paragraph(text);
    label->setObjectName(QStringLiteral("muted"));
    return label;
}

// Encoded first, so that a failure of any kind leaves no file behind. On failure, problem gets
// the technical reason for the developer log.
bool savePng(const QImage& image, const QString& folder, const QString& name, QString* problem) {
    QByteArray png;
    QBuffer buffer(&png);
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
    if (folder.isEmpty()) {
        *problem = QStringLiteral("no photo folder is set");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *problem = QStringLiteral("folder %1 cannot be created").arg(folder);
        return false;
    }
    const QString path = QDir(folder).filePath(name);
    QString writeError;
    if (!writeFileAtomically(path, png, &writeError)) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(path, writeError);
        return false;
    }
    return true;
}

QString localMinutes(const QDateTime& moment) {
    return moment.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

}  // namespace

MeasurementDialog::MeasurementDialog(CalibrationStore& store, FrameSource frameSource,
                                     const MeasurementFrame& frame, const QString& photoDir,
                                     int objective, QWidget* parent)
    : QDialog(parent),
      m_store(store),
      m_frameSource(std::move(frameSource)),
      m_frame(frame),
      m_photoDir(photoDir) {
    askQuestion = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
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
    layout->addLayout(buildToolRow());
    m_statusLine = paragraph(QString());
    layout->addWidget(m_statusLine);
    m_frameLine = mutedParagraph(
        QStringLiteral("Стоп-кадр · %1 · выберите объектив, установленный на приборе")
            .arg(contextText(m_frame)));
    layout->addWidget(m_frameLine);
    m_canvas = new MeasurementCanvas;
    m_canvas->setObjectName(QStringLiteral("measurementCanvas"));
    layout->addWidget(m_canvas, 1);
    layout->addLayout(buildZoomRow());
    m_hintLine = mutedParagraph(distanceHint);
    layout->addWidget(m_hintLine);
    layout->addLayout(buildCalibrationRow());
    layout->addLayout(buildActionRow());

    addObjectives(m_objectiveList, m_store.objectives(), objective);
    m_frameObjective = this->objective();  // the initial frame is taken to show this objective
    m_canvas->setTool(MeasurementMark::Distance, false);
    m_canvas->setImage(m_frame.image);

    connectEditors();
    setWizardRunner([](CalibrationStore& store, const FrameSource& source, int objective,
                       QWidget* parent) -> std::optional<int> {
        CalibrationWizard wizard(store, source, objective, parent);
        if (wizard.exec() != QDialog::Accepted)
            return std::nullopt;
        return wizard.objective();
    });
    fitToScreen();
    refreshScale();
}

// The objective, the two measuring tools and the unit.
QLayout* MeasurementDialog::buildToolRow() {
    auto* toolRow = new QHBoxLayout;
    auto* objectiveLabel = new QLabel(QStringLiteral("Объектив:"));
    toolRow->addWidget(objectiveLabel);
    m_objectiveList = new QComboBox;
    objectiveLabel->setBuddy(m_objectiveList);
    m_objectiveList->setObjectName(QStringLiteral("measurementObjective"));
    m_objectiveList->setAccessibleName(QStringLiteral("Установленный объектив"));
    toolRow->addWidget(m_objectiveList);
    auto* distanceTool = new QPushButton(QStringLiteral("Расстояние"));
    distanceTool->setObjectName(QStringLiteral("distanceTool"));
    auto* diameterTool = new QPushButton(QStringLiteral("Диаметр"));
    diameterTool->setObjectName(QStringLiteral("diameterTool"));
    auto* tools = new QButtonGroup(this);
    tools->setExclusive(true);
    for (QPushButton* button : {distanceTool, diameterTool}) {
        button->setCheckable(true);
        tools->addButton(button);
        toolRow->addWidget(button);
    }
    distanceTool->setChecked(true);
    toolRow->addStretch();
    m_unitList = new QComboBox;
    m_unitList->addItem(QStringLiteral("мкм"));
    m_unitList->addItem(QStringLiteral("мм"));
    toolRow->addWidget(m_unitList);

    connect(distanceTool, &QPushButton::clicked, this, [this] {
        m_canvas->setTool(MeasurementMark::Distance, false);
        m_hintLine->setText(distanceHint);
    });
    connect(diameterTool, &QPushButton::clicked, this, [this] {
        m_canvas->setTool(MeasurementMark::Diameter, false);
        m_hintLine->setText(diameterHint);
    });
    return toolRow;
}

// Zoom of the canvas, and removal of marks.
QLayout* MeasurementDialog::buildZoomRow() {
    auto* zoomRow = new QHBoxLayout;
    auto* zoomOut = new QPushButton(QStringLiteral("−"));
    m_zoomLabel = new QLabel(QStringLiteral("100%"));
    m_zoomLabel->setMinimumWidth(45);
    auto* zoomIn = new QPushButton(QStringLiteral("+"));
    auto* fit = new QPushButton(QStringLiteral("Вписать"));
    auto* removeMark = new QPushButton(QStringLiteral("Удалить замер"));
    auto* clearMarks = new QPushButton(QStringLiteral("Очистить"));
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(m_zoomLabel);
    zoomRow->addWidget(zoomIn);
    zoomRow->addWidget(fit);
    zoomRow->addStretch();
    zoomRow->addWidget(removeMark);
    zoomRow->addWidget(clearMarks);

    connect(zoomOut, &QPushButton::clicked, this,
            [this] { m_canvas->setZoom(m_canvas->zoom() / 1.25); });
    connect(zoomIn, &QPushButton::clicked, this,
            [this] { m_canvas->setZoom(m_canvas->zoom() * 1.25); });
    connect(fit, &QPushButton::clicked, this, [this] { m_canvas->setZoom(1); });
    connect(removeMark, &QPushButton::clicked, m_canvas, &MeasurementCanvas::removeSelected);
    connect(clearMarks, &QPushButton::clicked, m_canvas, &MeasurementCanvas::clear);
    return zoomRow;
}

QLayout* MeasurementDialog::buildCalibrationRow() {
    auto* calibrationRow = new QHBoxLayout;
    calibrationRow->addWidget(
        mutedParagraph(QStringLiteral("Заменили микроскоп? Выполните калибровку заново.")), 1);
    m_recalibrateButton = new QPushButton(QStringLiteral("Перекалибровать"));
    m_recalibrateButton->setObjectName(QStringLiteral("recalibrateButton"));
    m_recalibrateButton->setEnabled(false);  // until a wizard runner is given
    calibrationRow->addWidget(m_recalibrateButton);

    connect(m_recalibrateButton, &QPushButton::clicked, this, [this] { calibrate(); });
    return calibrationRow;
}

QLayout* MeasurementDialog::buildActionRow() {
    auto* actionRow = new QHBoxLayout;
    auto* newFrame = new QPushButton(QStringLiteral("Новый кадр"));
    m_saveButton = new QPushButton(QStringLiteral("Сохранить с размерами"));
    m_saveButton->setObjectName(QStringLiteral("primary"));
    auto* close = new QPushButton(QStringLiteral("Закрыть"));
    actionRow->addWidget(newFrame);
    actionRow->addStretch();
    actionRow->addWidget(m_saveButton);
    actionRow->addWidget(close);

    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(newFrame, &QPushButton::clicked, this, [this] { takeNewFrame(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    return actionRow;
}

// The objective and unit lists and the canvas, connected once their initial state is set.
void MeasurementDialog::connectEditors() {
    connect(m_canvas, &MeasurementCanvas::zoomChanged, this, [this](double zoom) {
        m_zoomLabel->setText(QString::number(qRound(zoom * 100)) + QLatin1Char('%'));
    });
    connect(m_objectiveList, &QComboBox::currentIndexChanged, this, [this] {
        const bool hadMarks = !m_canvas->marks().isEmpty();
        m_canvas->clear();
        refreshScale();
        if (hadMarks)
            m_hintLine->setText(QStringLiteral(
                "Объектив изменён. Установите его на приборе и сделайте замеры заново."));
    });
    connect(m_unitList, &QComboBox::currentIndexChanged, this, [this] { refreshScale(); });
    connect(m_canvas, &MeasurementCanvas::changed, this, [this] { refreshScale(); });
}

void MeasurementDialog::fitToScreen() {
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        resize(std::min(1080, available.width() - 30), std::min(760, available.height() - 45));
    }
}

int MeasurementDialog::objective() const {
    return m_objectiveList->currentData().toInt();
}

void MeasurementDialog::setWizardRunner(WizardRunner runner) {
    m_runWizard = std::move(runner);
    m_recalibrateButton->setEnabled(bool(m_runWizard));
}

QString MeasurementDialog::statusText() const {
    return m_statusLine->text();
}

QString MeasurementDialog::frameText() const {
    return m_frameLine->text();
}

QString MeasurementDialog::hintText() const {
    return m_hintLine->text();
}

void MeasurementDialog::refreshScale() {
    const int selected = objective();
    const bool frameMatches = m_frameObjective == selected;
    const std::optional<Calibration> calibration =
        frameMatches ? m_store.find(selected, m_frame) : std::nullopt;
    m_canvas->setEnabled(frameMatches);
    const bool millimetres = m_unitList->currentIndex() == 1;
    if (calibration) {
        m_canvas->setScale(calibration->micronsPerPixel, millimetres);
        m_saveButton->setEnabled(!m_canvas->marks().isEmpty());
        m_statusLine->setText(
            QStringLiteral("Объектив %1× откалиброван · %2")
                .arg(QString::number(calibration->objective), contextText(m_frame)));
    } else {
        m_canvas->setScale(0, millimetres);
        m_saveButton->setEnabled(false);
        m_statusLine->setText(QStringLiteral("Для объектива %1× нужна калибровка в этих условиях. "
                                             "Нажмите «Перекалибровать».")
                                  .arg(selected));
    }
    if (!frameMatches)
        m_statusLine->setText(
            QStringLiteral("Установите выбранный объектив и нажмите «Новый кадр»."));
}

void MeasurementDialog::takeNewFrame() {
    const MeasurementFrame next = m_frameSource ? m_frameSource() : MeasurementFrame();
    if (!next.valid()) {
        m_hintLine->setText(
            QStringLiteral("Свежего кадра нет. Текущий стоп-кадр сохранён; "
                           "подключите микроскоп для нового."));
        return;
    }
    if (!m_canvas->marks().isEmpty() &&
        askQuestion(this, QStringLiteral("Новый кадр"),
                    QStringLiteral("Заменить кадр и удалить текущие замеры?")) != QMessageBox::Yes)
        return;
    m_frame = next;
    m_frameObjective = objective();
    m_canvas->setImage(m_frame.image);
    m_frameLine->setText(QStringLiteral("Стоп-кадр · %1").arg(contextText(m_frame)));
    refreshScale();
}

void MeasurementDialog::save() {
    const int selected = objective();
    const std::optional<Calibration> calibration = m_store.find(selected, m_frame);
    if (!calibration || m_frameObjective != selected || m_frame.demo ||
        m_canvas->marks().isEmpty()) {
        m_hintLine->setText(QStringLiteral("Сначала выполните калибровку и отметьте размер."));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString caption =
        QStringLiteral("Бравик Тесса · объектив %1× · %2\nКалибровка %3 · %4")
            .arg(QString::number(calibration->objective), contextText(m_frame),
                 localMinutes(QDateTime::fromString(calibration->savedAt, Qt::ISODate)),
                 localMinutes(now));
    m_canvas->setScale(calibration->micronsPerPixel, m_unitList->currentIndex() == 1);
    const QImage image = m_canvas->annotated(caption);

    const QString name = QStringLiteral("Tessa-measure-") +
                         now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) +
                         QStringLiteral(".png");
    QString problem;
    const bool saved = savePng(image, m_photoDir, name, &problem);
    if (!saved)
        qCWarning(lcMeasurement).noquote() << "Measurement photo not saved:" << problem;
    m_hintLine->setText(saved ? QStringLiteral("Фото с размерами сохранено в «Мои фото».")
                              : QStringLiteral("Не удалось сохранить фото. Проверьте папку "
                                               "фотографий."));
}

void MeasurementDialog::calibrate() {
    if (!m_runWizard)
        return;
    const std::optional<int> chosen = m_runWizard(m_store, m_frameSource, objective(), this);
    if (!chosen)
        return;
    // The frozen frame showed the stage micrometer: it must not be measured with the new set.
    m_frameObjective = 0;
    {
        const QSignalBlocker blocker(m_objectiveList);
        m_objectiveList->clear();
        addObjectives(m_objectiveList, m_store.objectives(), *chosen);
    }
    m_canvas->clear();
    refreshScale();
    m_hintLine->setText(
        QStringLiteral("Калибровка выбранных объективов сохранена. Поставьте "
                       "образец вместо линейки и нажмите «Новый кадр»."));
}
