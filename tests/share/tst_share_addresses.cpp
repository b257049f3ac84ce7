/*
 * Checks two things a pupil needs to reach the page: which of the computer's addresses are
 * offered, and in what order, and the access code. The address rows build interface candidates by
 * hand, so the result doesn't depend on the network of the machine running the test. The code
 * checks cover length, exact matching and freshness.
 */
#include <QtTest>

#include "share/share_access.h"
#include "share/share_addresses.h"

using ShareAddresses::Candidate;

class TestShareAddresses : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void urlHostBracketsIpv6();
    void accessCode();
};

void TestShareAddresses::choice_data() {
    QTest::addColumn<QList<Candidate>>("candidates");
    QTest::addColumn<QStringList>("expected");
    // The last two arguments are in the opposite order to the fields they fill: the default route
    // comes first here, the up flag second. A candidate is up and off the default route unless a
    // row says otherwise.
    const auto c = [](const char* name, const char* address, bool route = false, bool up = true) {
        return Candidate{QString::fromLatin1(name), QHostAddress(QString::fromLatin1(address)), up,
                         route};
    };
    QTest::newRow("default route's private IPv4 before another interface's")
        << QList<Candidate>{c("docker0", "172.17.0.1"), c("wlan0", "192.168.1.20", true)}
        << QStringList{"192.168.1.20", "172.17.0.1"};
    QTest::newRow("IPv4 before IPv6, global before unique-local")
        << QList<Candidate>{c("eth0", "fd12:3456::5", true), c("eth0", "2001:db8::5", true),
                            c("eth0", "10.0.0.7", true)}
        << QStringList{"10.0.0.7", "2001:db8::5", "fd12:3456::5"};
    QTest::newRow("private before public IPv4 off the default route")
        << QList<Candidate>{c("eth1", "203.0.113.4"), c("eth2", "10.1.2.3")}
        << QStringList{"10.1.2.3", "203.0.113.4"};
    QTest::newRow("never loopback, link-local or a downed interface")
        << QList<Candidate>{c("lo", "127.0.0.1"),
                            c("lo", "::1"),
                            c("eth0", "169.254.10.2", true),
                            c("eth0", "fe80::1", true),
                            c("eth1", "192.168.5.5", false, false),
                            c("eth0", "0.0.0.0")}
        << QStringList{};
    QTest::newRow("172.32 is not private")
        << QList<Candidate>{c("a", "172.32.0.1", true), c("b", "172.31.255.1")}
        << QStringList{"172.31.255.1", "172.32.0.1"};
}

void TestShareAddresses::choice() {
    QFETCH(QList<Candidate>, candidates);
    QFETCH(QStringList, expected);
    QStringList got;
    // Compared as text in order, so a wrong order fails as surely as a wrong address.
    for (const QHostAddress& a : ShareAddresses::choose(candidates))
        got.append(a.toString());
    QCOMPARE(got, expected);
}

void TestShareAddresses::urlHostBracketsIpv6() {
    QCOMPARE(ShareAddresses::urlHost(QHostAddress("2001:db8::5")), QStringLiteral("[2001:db8::5]"));
    QCOMPARE(ShareAddresses::urlHost(QHostAddress("10.0.0.7")), QStringLiteral("10.0.0.7"));
}

void TestShareAddresses::accessCode() {
    const QByteArray a = ShareAccess::newCode();
    QCOMPARE(a.size(), ShareAccess::codeLength);
    QVERIFY(ShareAccess::matches(a, a));
    QVERIFY(!ShareAccess::matches(a.left(5), a));
    QVERIFY(!ShareAccess::matches(a + a, a));
    QVERIFY(!ShareAccess::matches(QByteArray(), a));
    // Two empty codes are equal, yet must not match: an empty code never grants access.
    QVERIFY(!ShareAccess::matches(QByteArray(), QByteArray()));
    QByteArray other = a;
    // Picks a letter that differs from the present one, so exactly one character changes whatever
    // code was drawn.
    other[5] = other[5] == 'A' ? 'B' : 'A';
    QVERIFY(!ShareAccess::matches(other, a));
    // New at every start: twenty codes in a row are all different.
    QSet<QByteArray> seen;
    // A set drops duplicates, so one repeated code would leave fewer than 20 entries.
    for (int i = 0; i < 20; ++i)
        seen.insert(ShareAccess::newCode());
    QCOMPARE(seen.size(), 20);
}

QTEST_GUILESS_MAIN(TestShareAddresses)
#include "tst_share_addresses.moc"
