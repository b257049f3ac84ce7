/*
 * Shows a four-step guide to connecting a USB microscope, with one action button whose meaning
 * depends on the step. The constructor builds the widgets from top to bottom and then calls
 * refresh(), which derives texts, enabled states and feedback from four values: step,
 * cameraActive, imageArriving and problem. User clicks change the step, while the owner reports
 * the camera through setConnectionState() and setProblem(); these paths end in refresh(). The
 * guide opens no camera itself: act() emits checkRequested() and viewRequested(), and the answer
 * to a check comes back through the setters.
 */
#include "help/connection_guide.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include "help/guide_illustration.h"
#include "visual/brand_typography.h"
#include "visual/microcosm.h"
#include "visual/palette.h"

namespace {

// The @ names are placeholders that go through Palette::styleSheet() before Qt sees the text. A
// focused step button has a 2px border and 6px padding in place of 1px and 7px, 8px either way, so
// its text does not shift. The focus rule follows the checked one, so its border wins on a button
// that is both.
const char* const kStyle =
    "QWidget#connectionGuide{background:@guideBackground;border-radius:15px;}"
    "QLabel#guideHero{font-size:25px;font-weight:600;color:@guideHero;}"
    "QLabel#guideSub{font-size:13px;color:@guideSub;}"
    "QLabel#guideTitle{font-size:18px;font-weight:600;color:@guideTitle;}"
    "QLabel#guideText{font-size:14px;color:@guideText;}"
    "QLabel#guideNote{font-size:12px;color:@guideNote;}"
    "QLabel#guideFeedback{font-size:12px;color:@guideFeedback;}"
    "QScrollArea{background:transparent;border:0;}"
    "QToolButton#guideStep{background:@white;border:1px solid @guideStepBorder;border-radius:9px;"
    "color:@guideStepText;font-size:12px;padding:7px;}"
    "QToolButton#guideStep:checked{border-color:@guideStepCheckedBorder;background:@"
    "guideStepChecked;color:@guideStepCheckedText;}"
    // Keyboard focus as the main window shows it: the ring is a pixel wider than the border.
    "QToolButton#guideStep:focus{border:2px solid @searchEmblem;padding:6px;}"
    "QScrollArea:focus{border:2px solid @searchEmblem;border-radius:8px;}";

// The tall layout shows the subtitle and the picture; below this height they make room.
constexpr int kCompactBelow = 450;

// The strings are UTF-8 bytes and go through QString::fromUtf8() wherever they are shown. The name
// labels the step's button; the other three fill the step area.
struct StepTexts {
    const char* name;
    const char* title;
    const char* text;
    const char* note;
};

// The index is the value of step, 0 to 3. Another entry also needs the loop in buildStepButtons(),
// the upper bound in setStep(), the tests against 3 and the switches in refresh() and act() to
// change.
const StepTexts kSteps[4] = {
    {"Кабель", "Подключите микроскоп кабелем",
     "Подключите микроскоп к USB-порту компьютера кабелем для передачи данных и включите его.",
     "Используйте исправный USB-кабель и свободный порт компьютера."},
    {"Камера", "Выберите камеру",
     "Откройте настройки приложения и выберите USB-камеру микроскопа. Если список пуст, нажмите "
     "«Обновить список камер».",
     "Закройте другие программы, использующие камеру. Проверьте доступ к камере в системе."},
    {"Проверка", "Проверим изображение",
     "Нажмите кнопку ниже. Программа подключится к выбранной USB-камере и дождётся первого "
     "кадра.",
     "Если изображения нет, проверьте кабель, питание, выбор камеры и разрешение на доступ к "
     "ней."},
    {"Просмотр", "Всё готово к открытиям",
     "Начните с малого увеличения. Положите образец на столик и плавно настройте резкость. "
     "Теперь можно наблюдать и сохранять фотографии.",
     "Для поиска похожих изображений нужен Интернет."},
};

// The object name picks the label's rule in kStyle, so it has to match a selector there exactly.
QLabel* wrapped(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    return label;
}

}  // namespace

ConnectionGuide::ConnectionGuide(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("connectionGuide"));
    setStyleSheet(Palette::styleSheet(QString::fromUtf8(kStyle)));
    outerLayout = new QVBoxLayout(this);
    outerLayout->setContentsMargins(22, 18, 22, 16);
    outerLayout->setSpacing(12);
    addHeading();
    outerLayout->addLayout(buildStepButtons());
    // The stretch of 1 gives spare height to the step area; when the guide is low, this part
    // scrolls while the action and navigation buttons stay in view.
    outerLayout->addWidget(buildStepArea(), 1);
    outerLayout->addWidget(buildAction());
    outerLayout->addLayout(buildBottomRow());

    // Comes last because refresh() uses widgets made by each of the builders above.
    refresh();
}

void ConnectionGuide::addHeading() {
    auto* hero =
        wrapped(QStringLiteral("Мир маленьких открытий"), QStringLiteral("guideHero"), this);
    // A widget's own style sheet takes precedence over its parent's, so the title gets the brand
    // font at 30px and weight 400 instead of the 25px and 600 of guideHero.
    hero->setStyleSheet(QStringLiteral("font-family:'%1';font-size:%2px;font-weight:400;color:%3;"
                                       "padding:2px 6px 4px 0;")
                            .arg(BrandTypography::family())
                            .arg(30)
                            .arg(QLatin1String(Palette::helpBrand)));
    outerLayout->addWidget(hero);
    subtitle = wrapped(QStringLiteral("Подключим Тессу по USB. Следуйте шагам."),
                       QStringLiteral("guideSub"), this);
    outerLayout->addWidget(subtitle);
}

QLayout* ConnectionGuide::buildStepButtons() {
    auto* steps = new QHBoxLayout;
    steps->setSpacing(7);
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("guideStep"));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        const QString name = QString::fromUtf8(kSteps[i].name);
        button->setText(QStringLiteral("%1  %2").arg(i + 1).arg(name));
        button->setAccessibleName(QStringLiteral("Шаг %1: %2").arg(i + 1).arg(name));
        // A click on a checkable button toggles it first, so clicking the current step would leave
        // it unchecked; refresh() sets the marks again from step. These buttons open any step
        // directly, the last one included, even with no image yet.
        connect(button, &QToolButton::clicked, this, [this, i] {
            step = i;
            refresh();
        });
        stepButtons.append(button);
        steps->addWidget(button);
    }
    return steps;
}

QWidget* ConnectionGuide::buildStepArea() {
    auto* scroll = new QScrollArea(this);
    // A stop for the keyboard, to scroll a long step: named for the reader landing on it.
    scroll->setAccessibleName(QStringLiteral("Описание шага"));
    // The content follows the width of the viewport, so the labels wrap to it and a long step
    // grows downwards; no horizontal bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("background:transparent;"));
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 7, 0, 7);
    row->setSpacing(18);
    illustration = new GuideIllustration(content);
    illustration->setFixedSize(164, 172);
    illustration->setAccessibleName(QStringLiteral("Схема подключения микроскопа USB"));
    row->addWidget(illustration, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    title = wrapped(QString(), QStringLiteral("guideTitle"), content);
    text = wrapped(QString(), QStringLiteral("guideText"), content);
    note = wrapped(QString(), QStringLiteral("guideNote"), content);
    feedback = wrapped(QString(), QStringLiteral("guideFeedback"), content);
    feedback->setAccessibleName(QStringLiteral("Результат проверки подключения"));
    column->addWidget(title);
    column->addWidget(text);
    column->addWidget(note);
    column->addWidget(feedback);
    column->addStretch();
    row->addLayout(column, 1);
    // The scroll area takes ownership of content, which was created without a parent.
    scroll->setWidget(content);
    return scroll;
}

QWidget* ConnectionGuide::buildAction() {
    action = new QPushButton(this);
    action->setObjectName(QStringLiteral("primary"));
    action->setAccessibleName(QStringLiteral("Действие текущего шага"));
    action->setCursor(Qt::PointingHandCursor);
    // The connection is made once for all steps: act() looks at step when the click comes.
    connect(action, &QPushButton::clicked, this, &ConnectionGuide::act);
    return action;
}

QLayout* ConnectionGuide::buildBottomRow() {
    auto* bottom = new QHBoxLayout;
    back = new QPushButton(QStringLiteral("Назад"), this);
    next = new QPushButton(QStringLiteral("Далее"), this);
    manual = new QPushButton(QStringLiteral("Руководство"), this);
    bottom->addWidget(back);
    bottom->addWidget(next);
    bottom->addStretch();
    bottom->addWidget(manual);
    connect(back, &QPushButton::clicked, this, [this] { setStep(step - 1); });
    connect(next, &QPushButton::clicked, this, [this] { setStep(step + 1); });
    connect(manual, &QPushButton::clicked, this, [this] { emit manualRequested(2); });
    return bottom;
}

void ConnectionGuide::setStep(int value) {
    // The buttons may ask for one step too far: Back on step 0 passes -1 and stays at 0, and a
    // request for 4 stays at 3. Whether an image arrives is not checked here.
    step = qBound(0, value, 3);
    refresh();
}

void ConnectionGuide::setConnectionState(bool active, bool arriving) {
    cameraActive = active;
    imageArriving = arriving;
    // A sign of life from the camera outdates the last problem. With both flags false the problem
    // stays, so reporting a stopped camera does not wipe the message that explains it, whichever
    // of the two calls comes first.
    if (cameraActive || imageArriving)
        problem.clear();
    refresh();
}

// Changes neither the step nor the camera flags; an empty text takes the message away.
void ConnectionGuide::setProblem(const QString& textValue) {
    problem = textValue;
    refresh();
}

// Rebuilds the visible state from the fields alone, so it can be called at any time and
// repeatedly. Code that changes one of those fields has to call it for the change to show.
void ConnectionGuide::refresh() {
    // The steps' words never change: set once, as every name set is an event to a screen reader.
    for (int k = 0; k < stepButtons.size(); ++k)
        stepButtons[k]->setChecked(k == step);
    illustration->step = step;
    illustration->update();

    const StepTexts& texts = kSteps[step];
    title->setText(QString::fromUtf8(texts.title));
    text->setText(QString::fromUtf8(texts.text));
    // On the camera step a problem is the cause already found (no access to the device, another
    // camera): the step's general advice to close other camera programs does not fit it.
    const bool causeFound = step == 1 && !problem.isEmpty();
    note->setText(causeFound ? QString() : QString::fromUtf8(texts.note));
    note->setVisible(!causeFound);
    switch (step) {
        case 0:
            action->setText(QStringLiteral("Микроскоп подключён — дальше"));
            break;
        case 1:
            action->setText(QStringLiteral("Камера выбрана — дальше"));
            break;
        case 2:
            // An arriving image is tested first because cameraActive may be true at the same time,
            // and the waiting text would then hide the success.
            if (imageArriving)
                action->setText(QStringLiteral("Изображение получено — дальше"));
            else if (cameraActive)
                action->setText(QStringLiteral("Ждём изображение…"));
            else
                action->setText(QStringLiteral("Проверить микроскоп"));
            break;
        default:
            action->setText(QStringLiteral("Открыть изображение"));
            break;
    }

    // On the check step the button starts a check while the camera is off, is disabled while the
    // first frame is awaited, and works again once it arrives. The last step needs an image
    // whatever the camera state. With step 2, cameraActive true and imageArriving false, the
    // button is disabled.
    if (step == 3 || (step == 2 && cameraActive))
        action->setEnabled(imageArriving);
    else
        action->setEnabled(true);
    back->setEnabled(step > 0);
    next->setVisible(step < 3);
    // Next leaves the check step under the same condition as act(), so neither button passes it
    // without an image.
    next->setEnabled(step < 2 || imageArriving);
    manual->setEnabled(true);

    // The order is the priority: a problem set while the camera is active still shows instead of
    // the waiting text. The branch for step 3 serves a user who jumped there with the step buttons
    // before any image came.
    if (!problem.isEmpty())
        feedback->setText(problem);
    else if (imageArriving)
        feedback->setText(
            QStringLiteral("✓ Микроскоп передаёт изображение. Можно перейти к просмотру."));
    else if (cameraActive)
        feedback->setText(QStringLiteral("Проверяем соединение и ждём первый кадр…"));
    else if (step == 3)
        feedback->setText(
            QStringLiteral("Сначала выполните шаг «Проверка»: изображение пока не получено."));
    else
        feedback->clear();
}

// Repeats the conditions of refresh() instead of relying on the button being disabled; the two
// have to change together.
void ConnectionGuide::act() {
    switch (step) {
        case 0:
        case 1:
            setStep(step + 1);
            break;
        case 2:
            if (imageArriving) {
                setStep(3);
            } else if (!cameraActive) {
                // Cleared before the signal: a receiver called directly may report a new problem
                // at once through setProblem(), and clearing afterwards would erase it.
                problem.clear();
                emit checkRequested();
            }
            break;
        default:
            if (imageArriving)
                emit viewRequested();
            break;
    }
}

// A QWidget subclass with its own paintEvent() has to draw PE_Widget itself, or the background
// from the style sheet does not appear. The field is painted over it, clipped to the same 15px
// radius as in kStyle so that it stays inside the rounded corners.
void ConnectionGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 15, 15);
    painter.setClipPath(clip);
    Microcosm::field(painter, rect(), mapTo(window(), QPoint(0, 0)));
}

void ConnectionGuide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A height of exactly 450 still counts as tall; 449 is compact.
    const bool tall = event->size().height() >= kCompactBelow;
    subtitle->setVisible(tall);
    illustration->setVisible(tall);
    // Both branches set every value, so growing back restores the full layout; the tall numbers
    // repeat those of the constructor. The compact ones save 10px of vertical margin (18 + 16
    // against 12 + 12) and 4px in each gap.
    if (tall) {
        outerLayout->setSpacing(12);
        outerLayout->setContentsMargins(22, 18, 22, 16);
    } else {
        outerLayout->setSpacing(8);
        outerLayout->setContentsMargins(14, 12, 14, 12);
    }
}
