// The sent-count report against a small HTTP peer: what a report carries, and how the count
// moves with the service's answer.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "outgoing/OutgoingPipeline.h"
#include "outgoing/SentCountReport.h"
#include "support/EmissionHome.h"

using namespace EmissionTest;

namespace {

// Answers each form post with the status it is told, or holds it unanswered.
class FakeReportService {
public:
    FakeReportService() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer] { onData(socket, *buffer); });
            }
        });
    }
    QByteArray address() const {
        return "http://127.0.0.1:" + QByteArray::number(server_.serverPort()) + "/report";
    }

    int status = 200;
    bool hold = false;
    QList<QByteArray> bodies;

    // The value of one field of a body.
    static QString field(const QByteArray& body, const QString& name) {
        return QUrlQuery(QString::fromLatin1(QByteArray(body).replace('+', ' ')))
            .queryItemValue(name, QUrl::FullyDecoded);
    }

private:
    void onData(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const qsizetype at = buffer.toLower().indexOf("content-length:");
        const qsizetype length =
            buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length) return;
        bodies << buffer.mid(end + 4, length);
        if (hold) return;
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QTcpServer server_;
};

class SentCountReportTest : public ::testing::Test {
protected:
    SentCountReportTest() {
        app().settings().fdbhost = service.address();
        app().settings().fsitename = "Cabinet du Port";
    }
    App& app() { return home.app(); }
    bool reportOver() {
        return !OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().inFlight();
    }
    QString sentCount(int i) {
        return FakeReportService::field(service.bodies.value(i), QStringLiteral("xml"));
    }

    Home home;
    FakeReportService service;
};

TEST_F(SentCountReportTest, CarriesTheFilesSentSinceTheLastDeliveredReport) {
    app().settings().fdebug = true;
    app().status().setSentCount(3);
    app().monitortimer_Action();
    ASSERT_TRUE(waitFor([this] { return reportOver(); }));
    ASSERT_EQ(service.bodies.size(), 1);
    EXPECT_EQ(sentCount(0), "<sentcount>3</sentcount>");
    EXPECT_EQ(FakeReportService::field(service.bodies[0], QStringLiteral("name")),
              "Cabinet du Port");
    EXPECT_EQ(FakeReportService::field(service.bodies[0], QStringLiteral("timeevt")),
              home.clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().foldsentcount(),
              3);
    EXPECT_TRUE(home.logged("Monitor Info : <sentcount>3</sentcount>"));

    app().monitortimer_Action();
    ASSERT_TRUE(waitFor([this] { return service.bodies.size() == 2 && reportOver(); }));
    EXPECT_EQ(sentCount(1), "<sentcount>0</sentcount>");
}

// A report that was not accepted is carried again, with what was sent meanwhile.
TEST_F(SentCountReportTest, UndeliveredReportIsCarriedByTheNextOne) {
    service.status = 500;
    app().status().setSentCount(2);
    app().monitortimer_Action();
    ASSERT_TRUE(waitFor([this] { return service.bodies.size() == 1 && reportOver(); }));
    EXPECT_EQ(OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().foldsentcount(),
              0);

    service.status = 204;
    app().status().setSentCount(5);
    app().monitortimer_Action();
    ASSERT_TRUE(waitFor([this] { return service.bodies.size() == 2 && reportOver(); }));
    EXPECT_EQ(sentCount(1), "<sentcount>5</sentcount>");
    EXPECT_EQ(OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().foldsentcount(),
              5);
}

// While a report is unanswered no second one starts, so no count goes out twice.
TEST_F(SentCountReportTest, AtMostOneReportInFlight) {
    service.hold = true;
    app().status().setSentCount(1);
    app().monitortimer_Action();
    ASSERT_TRUE(waitFor([this] { return service.bodies.size() == 1; }));
    app().monitortimer_Action();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(service.bodies.size(), 1);
    EXPECT_EQ(OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().foldsentcount(),
              0);
}

TEST_F(SentCountReportTest, NoAddressNoReport) {
    app().settings().fdbhost.clear();
    app().status().setSentCount(4);
    app().monitortimer_Action();
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(service.bodies.isEmpty());
    EXPECT_EQ(OutgoingPipeline::stateOf(home.window().emissionPipeline()).report().foldsentcount(),
              0);
}

}  // namespace
