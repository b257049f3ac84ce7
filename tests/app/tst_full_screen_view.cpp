// Full screen lends the image card's content and gives it back: its place in the card's layout
// is kept by a placeholder, and the layout items that change hands on the way are deleted.
#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetItem>
#include <QtTest>

#include "app/full_screen_view.h"

namespace {

// A layout item that counts its deletions.
struct CountedItem : QWidgetItem {
    CountedItem(QWidget* widget, int* deleted) : QWidgetItem(widget), deleted(deleted) {}
    ~CountedItem() override { ++*deleted; }
    int* deleted;
};

}  // namespace

class TestFullScreenView : public QObject {
    Q_OBJECT

private slots:
    void toggledWithoutLeavingItemsBehind() {
        QWidget window;
        window.resize(400, 300);
        auto* card = new QWidget(&window);
        auto* cardLayout = new QVBoxLayout(card);
        auto* above = new QWidget;
        auto* content = new QWidget;
        cardLayout->addWidget(above);
        int deleted = 0;
        content->setParent(card);
        cardLayout->addItem(new CountedItem(content, &deleted));
        FullScreenView full(&window);

        for (int round = 0; round < 3; ++round) {
            full.enter(content);
            QVERIFY(full.isActive());
            QCOMPARE(content->parentWidget(), &full);
            QCOMPARE(cardLayout->count(), 2);
            QLayoutItem* kept = cardLayout->itemAt(1);
            QPointer<QWidget> placeholder = kept->widget();
            QVERIFY(placeholder && placeholder != content);
            // The item that held the content is gone with the content's leaving.
            QCOMPARE(deleted, 2 * round + 1);
            // The item that holds the placeholder goes when the content is back.
            cardLayout->takeAt(1);
            delete kept;
            cardLayout->insertItem(1, new CountedItem(placeholder, &deleted));
            const int before = deleted;
            full.leave();
            QCOMPARE(deleted, before + 1);
            QVERIFY(placeholder.isNull());
            QCOMPARE(content->parentWidget(), card);
            QCOMPARE(cardLayout->count(), 2);
            QCOMPARE(cardLayout->itemAt(0)->widget(), above);
            QCOMPARE(cardLayout->itemAt(1)->widget(), content);
            // The next round starts from a counted item again.
            delete cardLayout->takeAt(1);
            cardLayout->insertItem(1, new CountedItem(content, &deleted));
        }
    }
};

QTEST_MAIN(TestFullScreenView)
#include "tst_full_screen_view.moc"
