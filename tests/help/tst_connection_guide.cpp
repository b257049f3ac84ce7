/*
 * Drives the connection guide as a user and its window would, by steps, connection flags, problem
 * texts and clicks, and reads the outcome from child widgets found by object name or button text.
 * What the guide shows depends on the current step, the two flags and the problem, so the tests
 * walk through combinations of these. Signal spies record what the guide asks of its window. The
 * illustration is rendered into an image and judged by its pixels.
 */
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "help/connection_guide.h"
#include "help/guide_illustration.h"

namespace {

// Matches the whole caption and gives null when no button has it. Callers use the result
// unchecked, so a caption changed in the guide has to change here too. The step selector is made
// of QToolButtons, which this search does not see.
QPushButton* button(const ConnectionGuide& guide, const QString& text) {
    for (QPushButton* b : guide.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QString labelText(const ConnectionGuide& guide, const char* name) {
    return guide.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Feedback texts, compared whole with the guideFeedback label. This one is handed in through
// setProblem(); the next three are the guide's own wording and must match it to the character.
const QString kProblem = QStringLiteral(
    "Не удалось открыть микроскоп. Закройте другие программы камеры и попробуйте снова.");
const QString kWaiting = QStringLiteral("Проверяем соединение и ждём первый кадр…");
const QString kArriving =
    QStringLiteral("✓ Микроскоп передаёт изображение. Можно перейти к просмотру.");
const QString kCheckFirst =
    QStringLiteral("Сначала выполните шаг «Проверка»: изображение пока не получено.");

}  // namespace

class TestConnectionGuide : public QObject {
    Q_OBJECT
private slots:
    void stepTextsAndSelector() {
        ConnectionGuide guide;
        const QStringList titles = {"Подключите микроскоп кабелем", "Выберите камеру",
                                    "Проверим изображение", "Всё готово к открытиям"};
        const QStringList names = {"Кабель", "Камера", "Проверка", "Просмотр"};
        // The order of this list is taken as the step order; the text check in the loop would
        // catch a different one.
        const auto steps = guide.findChildren<QToolButton*>(QStringLiteral("guideStep"));
        QCOMPARE(steps.size(), 4);
        for (int s = 0; s < 4; ++s) {
            guide.setStep(s);
            QCOMPARE(labelText(guide, "guideTitle"), titles.at(s));
            QCOMPARE(guide.findChild<GuideIllustration*>()->step, s);
            for (int k = 0; k < 4; ++k) {
                // Steps count from 0 but are shown from 1, with two spaces before the name: k = 2
                // reads "3  Проверка".
                QCOMPARE(steps[k]->text(), QStringLiteral("%1  %2").arg(k + 1).arg(names[k]));
                QCOMPARE(steps[k]->accessibleName(),
                         QStringLiteral("Шаг %1: %2").arg(k + 1).arg(names[k]));
                QCOMPARE(steps[k]->isChecked(), k == s);
            }
        }
        // The loop has left the guide at step 3, so this is the note of the last step.
        QCOMPARE(labelText(guide, "guideNote"),
                 QStringLiteral("Для поиска похожих изображений нужен Интернет."));
        steps[1]->click();
        QCOMPARE(guide.currentStep(), 1);
        QVERIFY(steps[1]->isChecked() && !steps[3]->isChecked());
    }

    // With no access to the camera the camera step shows that cause alone: its general advice
    // to close other camera programs does not fit it. The other steps keep their notes.
    void deniedAccessShowsOnlyItsCause() {
        const QString denied = QStringLiteral(
            "Вашей учётной записи нельзя открывать камеру. Добавьте себя в группу video и "
            "войдите в систему снова.");
        ConnectionGuide guide;
        guide.setStep(1);
        auto* note = guide.findChild<QLabel*>(QStringLiteral("guideNote"));
        // The general advice has to be there first, or its absence after setProblem() would prove
        // nothing.
        QVERIFY(note->text().startsWith(QStringLiteral("Закройте другие программы")));
        guide.setProblem(denied);
        QCOMPARE(labelText(guide, "guideFeedback"), denied);
        // The guide is never shown here, so isVisible() would be false for every child. isHidden()
        // still tells whether the label itself was hidden.
        QVERIFY(note->text().isEmpty() && note->isHidden());
        guide.setStep(2);
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().startsWith(QStringLiteral("Если изображения нет")));
    }

    // What every control reads and allows in each connection state.
    void controlsInEachState_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("arriving");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<bool>("actionEnabled");
        // Not compared for step 3, where the button is hidden instead of disabled.
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QString>("feedback");

        // The first two steps can be left without any connection; only the check step makes going
        // on depend on frames.
        QTest::newRow("idle cable") << 0 << false << false << QString()
                                    << "Микроскоп подключён — дальше" << true << true << QString();
        QTest::newRow("idle camera") << 1 << false << false << QString()
                                     << "Камера выбрана — дальше" << true << true << QString();
        // Idle at the check, the action is open because it starts the connection, while the way on
        // stays shut until frames arrive.
        QTest::newRow("idle check") << 2 << false << false << QString() << "Проверить микроскоп"
                                    << true << false << QString();
        QTest::newRow("active without frames")
            << 2 << true << false << QString() << "Ждём изображение…" << false << false << kWaiting;
        QTest::newRow("frames arriving")
            << 2 << true << true << QString() << "Изображение получено — дальше" << true << true
            << kArriving;
        QTest::newRow("problem shown") << 2 << false << false << kProblem << "Проверить микроскоп"
                                       << true << false << kProblem;
        // Unlike the idle steps before it, the last one explains in the feedback why its action is
        // disabled.
        QTest::newRow("view without frames")
            << 3 << false << false << QString() << "Открыть изображение" << false << false
            << kCheckFirst;
        QTest::newRow("view while waiting") << 3 << true << false << QString()
                                            << "Открыть изображение" << false << false << kWaiting;
        QTest::newRow("view with frames")
            << 3 << true << true << QString() << "Открыть изображение" << true << true << kArriving;
        // Feedback follows the connection on the early steps too, while the action keeps the text
        // of its own step.
        QTest::newRow("cable with frames")
            << 0 << true << true << QString() << "Микроскоп подключён — дальше" << true << true
            << kArriving;
    }
    void controlsInEachState() {
        QFETCH(int, step);
        QFETCH(bool, active);
        QFETCH(bool, arriving);
        QFETCH(QString, problem);
        QFETCH(QString, actionText);
        QFETCH(bool, actionEnabled);
        QFETCH(bool, nextEnabled);
        QFETCH(QString, feedback);

        ConnectionGuide guide;
        guide.setConnectionState(active, arriving);
        if (!problem.isEmpty())
            guide.setProblem(problem);
        // Set last, so the flags and the problem given while the guide was at step 0 must survive
        // the change of step.
        guide.setStep(step);

        auto* action = guide.findChild<QPushButton*>(QStringLiteral("primary"));
        QCOMPARE(action->text(), actionText);
        QCOMPARE(action->isEnabled(), actionEnabled);
        QCOMPARE(button(guide, "Назад")->isEnabled(), step > 0);
        QCOMPARE(button(guide, "Далее")->isHidden(), step == 3);
        if (step < 3)
            QCOMPARE(button(guide, "Далее")->isEnabled(), nextEnabled);
        QVERIFY(button(guide, "Руководство")->isEnabled());
        QCOMPARE(labelText(guide, "guideFeedback"), feedback);
    }

    // Reporting both flags as false leaves the problem on show, so an idle update does not wipe
    // the cause of a failure. A single true flag clears it for good: going back to idle then shows
    // an empty text, not the old problem.
    void problemStaysUntilEitherFlagIsSet() {
        ConnectionGuide guide;
        guide.setStep(2);
        guide.setProblem(kProblem);
        guide.setConnectionState(false, false);
        QCOMPARE(labelText(guide, "guideFeedback"), kProblem);
        guide.setConnectionState(true, false);
        QCOMPARE(guide.problemText(), QString());
        QCOMPARE(labelText(guide, "guideFeedback"), kWaiting);
        // A frame grown too old reaches the guide as "not arriving": back to idle texts.
        guide.setConnectionState(false, false);
        QCOMPARE(labelText(guide, "guideFeedback"), QString());
    }

    // One guide is taken through the whole course, so each block starts from the step and flags
    // the block before it left. The main action moves on from steps 0 and 1, asks for a connection
    // at an idle check, does nothing while waiting, and moves on once frames arrive.
    void actPerStep() {
        ConnectionGuide guide;
        QSignalSpy check(&guide, &ConnectionGuide::checkRequested);
        QSignalSpy view(&guide, &ConnectionGuide::viewRequested);
        QSignalSpy manual(&guide, &ConnectionGuide::manualRequested);
        auto quiet = [&] { return check.isEmpty() && view.isEmpty() && manual.isEmpty(); };

        guide.act();
        QCOMPARE(guide.currentStep(), 1);
        guide.act();
        QCOMPARE(guide.currentStep(), 2);
        QVERIFY(quiet());

        guide.setProblem(kProblem);
        guide.act();  // idle at the check: ask the window to connect
        QCOMPARE(check.count(), 1);
        // The request itself clears the old problem, before any new flags come in, and the step
        // does not change.
        QCOMPARE(guide.problemText(), QString());
        QCOMPARE(guide.currentStep(), 2);

        guide.setConnectionState(true, false);
        guide.act();  // waiting for the first frame
        QCOMPARE(check.count(), 1);
        QCOMPARE(guide.currentStep(), 2);

        guide.setConnectionState(true, true);
        guide.act();
        QCOMPARE(guide.currentStep(), 3);
        QCOMPARE(check.count(), 1);
        QVERIFY(view.isEmpty());

        guide.act();
        QCOMPARE(view.count(), 1);

        // Frames lost on the last step: the action asks for nothing and does not send the user
        // back to the check.
        guide.setConnectionState(false, false);
        guide.act();
        QCOMPARE(view.count(), 1);
        QCOMPARE(guide.currentStep(), 3);

        button(guide, "Руководство")->click();
        QCOMPARE(manual.count(), 1);
        // The signal carries 2 although the guide stands at step 3, so the argument is not the
        // current step's index.
        QCOMPARE(manual.at(0).at(0).toInt(), 2);
    }

    // Out-of-range steps are stored clamped, not just shown so: after setStep(9) one click back
    // gives 2, where a stored 9 would give 8.
    void stepIsClamped() {
        ConnectionGuide guide;
        guide.setStep(-5);
        QCOMPARE(guide.currentStep(), 0);
        guide.setStep(9);
        QCOMPARE(guide.currentStep(), 3);
        button(guide, "Назад")->click();
        QCOMPARE(guide.currentStep(), 2);
        guide.setStep(0);
        QVERIFY(!button(guide, "Назад")->isEnabled());
        button(guide, "Далее")->click();
        QCOMPARE(guide.currentStep(), 1);
    }

    void shortGuideHidesSubtitleAndPicture() {
        ConnectionGuide guide;
        guide.resize(760, 600);
        guide.show();
        // Qt holds back resize events for a widget that is not shown, so the guide must be on
        // screen before the sizes below can take effect.
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        auto* subtitle = guide.findChild<QLabel*>(QStringLiteral("guideSub"));
        auto* picture = guide.findChild<GuideIllustration*>();
        QLayout* outer = static_cast<QWidget&>(guide).layout();

        // One pixel below the limit: 449 is short and 450 is not. The spacing and margins shrink
        // together with the hidden parts, and growing back must restore them all.
        guide.resize(760, 449);
        QVERIFY(subtitle->isHidden() && picture->isHidden());
        QCOMPARE(outer->spacing(), 8);
        QCOMPARE(outer->contentsMargins(), QMargins(14, 12, 14, 12));

        guide.resize(760, 450);
        QVERIFY(!subtitle->isHidden() && !picture->isHidden());
        QCOMPARE(outer->spacing(), 12);
        QCOMPARE(outer->contentsMargins(), QMargins(22, 18, 22, 16));
    }

    void pictureFollowsTheStep() {
        GuideIllustration picture;
        picture.resize(164, 172);
        auto render = [&](int step) {
            picture.step = step;
            QImage image(picture.size(), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            // DrawChildren alone leaves out the window background, so whatever the picture does
            // not paint stays transparent. The corner check depends on that.
            picture.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const QImage cable = render(0);
        const QImage ready = render(3);
        // A point on the plain face, left of the icon square, which starts at x = 48.
        QCOMPARE(cable.pixelColor(20, 80).name(), QStringLiteral("#e9f1ed"));
        // Corners stay outside the rounded face.
        QCOMPARE(cable.pixelColor(0, 0).alpha(), 0);

        // Counts pixels near #41806c in a square of 68 by 68, from x 48 to 115, which is centred
        // in the width of 164. Each channel may be off by at most 11, so red passes from 54 to 76;
        // this takes in slight blending at the edges but not the pale face.
        auto iconPixels = [](const QImage& image) {
            int count = 0;
            for (int y = 39; y <= 106; ++y)
                for (int x = 48; x <= 115; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (qAbs(c.red() - 0x41) < 12 && qAbs(c.green() - 0x80) < 12 &&
                        qAbs(c.blue() - 0x6c) < 12)
                        ++count;
                }
            return count;
        };
        QVERIFY(iconPixels(cable) > 50);
        QVERIFY(iconPixels(ready) > 50);
        // Only the icon square is compared, so a different caption alone could not make the two
        // steps pass as different pictures.
        QVERIFY(cable.copy(48, 39, 68, 68) != ready.copy(48, 39, 68, 68));
        // The caption below the icon.
        bool captionInk = false;
        // Any pixel that differs from the face colour counts as ink. The scan keeps 8 pixels away
        // from both sides, so that the edge of the face is not taken for text.
        for (int y = 120; y <= 153 && !captionInk; ++y)
            for (int x = 8; x <= 155; ++x)
                if (cable.pixelColor(x, y).name() != QStringLiteral("#e9f1ed"))
                    captionInk = true;
        QVERIFY(captionInk);
    }
};

// Widgets need a QApplication, which the guiless main does not create.
QTEST_MAIN(TestConnectionGuide)
#include "tst_connection_guide.moc"
