/*
 * Collects the addresses of the machine's network interfaces and puts the usable ones in order of
 * preference. machineCandidates() reads the system, while choose() works on plain values; rank()
 * decides both what is left out and what comes first.
 */
#include "share/share_addresses.h"

#include <QFile>
#include <QNetworkInterface>

#include <algorithm>

namespace ShareAddresses {

namespace {

bool isPrivateIpv4(quint32 a) {
    return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

// Lower is better; -1: never shown.
int rank(const Candidate& c) {
    const QHostAddress& a = c.address;
    if (!c.interfaceUp || a.isNull() || a.isLoopback() || a.isLinkLocal() || a.isMulticast())
        return -1;
    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = a.toIPv4Address();
        if (v4 == 0 || a.isBroadcast())
            return -1;
        if (isPrivateIpv4(v4))
            return c.defaultRoute ? 0 : 1;
        return 2;
    }
    if (a.protocol() == QAbstractSocket::IPv6Protocol) {
        if (a.isSiteLocal())  // deprecated fec0::/10
            return -1;
        // Qt counts unique-local addresses as global too, so this test has to come first.
        if (a.isUniqueLocalUnicast())
            return 4;
        if (a.isGlobal())
            return 3;
    }
    return -1;
}

}  // namespace

QList<QHostAddress> choose(const QList<Candidate>& candidates) {
    QList<std::pair<int, int>> ranked;  // rank, index: the interfaces' own order among equals
    for (int i = 0; i < candidates.size(); ++i) {
        const int r = rank(candidates[i]);
        if (r >= 0)
            ranked.append({r, i});
    }
    // Candidates ranked 1, 0, 1 come out as indexes 1, 0, 2.
    std::stable_sort(ranked.begin(), ranked.end());
    QList<QHostAddress> out;
    for (const auto& [r, i] : ranked) {
        QHostAddress a = candidates[i].address;
        // The scope is cleared before the comparison, so one address seen with two scopes is
        // listed once.
        a.setScopeId(QString());
        if (!out.contains(a))
            out.append(a);
    }
    return out;
}

QList<Candidate> machineCandidates() {
    QStringList defaultInterfaces;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly)) {
        routes.readLine();  // the column names
        while (!routes.atEnd()) {
            const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
            // The second column is the destination; all zeros mark the default route. If the table
            // cannot be opened, no candidate is marked, but all are still listed.
            if (fields.size() > 2 && fields[1] == "00000000")
                defaultInterfaces.append(QString::fromLatin1(fields[0]));
        }
    }
    QList<Candidate> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const bool up = i.flags().testFlag(QNetworkInterface::IsUp) &&
                        i.flags().testFlag(QNetworkInterface::IsRunning);
        for (const QNetworkAddressEntry& e : i.addressEntries())
            out.append({i.name(), e.ip(), up, defaultInterfaces.contains(i.name())});
    }
    return out;
}

QString urlHost(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return address.toString();
}

}  // namespace ShareAddresses
