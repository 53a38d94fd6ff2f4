#include "incoming/MonitoringReply.h"

#include <QDir>
#include <QFileInfo>

#include "BuildSettings.h"
#include "Clock.h"
#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "app/RoadHost.h"
#include "app/TextHelpers.h"
#include "app/TransferStatus.h"
#include "app/XmlComments.h"
#include "incoming/DocumentText.h"
#include "incoming/ReceivedMessage.h"

namespace {

constexpr qsizetype kMaxRequestBytes = 10000;

QByteArray stampOf(const QDateTime& at) {
    return TextHelpers::myTimeToStamp(at).toUtf8();
}

}  // namespace

bool MonitoringReply::isRequest(const QByteArray& body) {
    // A request written inside a comment is no request, as no element there is one.
    return body.size() < kMaxRequestBytes &&
           XmlComments::removed(body).toUpper().contains("<MONITORREQ><REQID>");
}

QByteArray MonitoringReply::text(const QByteArray& requestId, const QByteArray& requestTime,
                                 const QDateTime& now, const TransferStatus& status,
                                 const QByteArray& site) {
    using DocumentText::xmlEscaped;
    return "<?xml version=\"1.0\"?><MONITORACK><REQID>" + xmlEscaped(requestId) +
           "</REQID><REQTIMESTAMP>" + xmlEscaped(requestTime) +
           "</REQTIMESTAMP><IDENT>RerOzaviv</IDENT><APP>Rerozaviv " +
           xmlEscaped(BuildSettings::kShortVersion) + "</APP><LOCALTIME>" + stampOf(now) +
           "</LOCALTIME><UPTIMESTAMP>" + stampOf(status.startTime()) +
           "</UPTIMESTAMP><TOTALCRYPTSENT>" + QByteArray::number(status.sentCount()) +
           "</TOTALCRYPTSENT><TOTALCRYPTRECEIVE>" + QByteArray::number(status.receiveCount()) +
           "</TOTALCRYPTRECEIVE><STATSITE>" + xmlEscaped(site) + "</STATSITE></MONITORACK>";
}

void MonitoringReply::answer(ReceivedMessage& message) {
    const GatewaySettings& settings = message.settings;
    if (!settings.fmonitoringOK) {
        message.log("MONITORING REQ\tDISCARD\t");
        return;
    }
    const QByteArray id = TextHelpers::ExtractXMLValue(message.body, "REQID");
    const QByteArray time = TextHelpers::ExtractXMLValue(message.body, "REQTIMESTAMP");
    message.log("MONITORING REQ\t" + logField(id) + '\t' + logField(time) + "\tOK\t");
    if (settings.fTxFolderItems.isEmpty() || !QFileInfo(settings.fTxFolderItems).isDir())
        throw ReceptionFailure("Dossier d'émission inutilisable\t" +
                               logField(settings.fTxFolderItems));
    const QString folder = QDir(settings.fTxFolderItems).filePath(QStringLiteral("Monitoring"));
    QDir().mkdir(folder);
    if (!QFileInfo(folder).isDir()) return;
    message.files.write(
        folder, message.stamp,
        text(id, time, Clock::current().now(), message.host.status(), settings.fdefaultKey));
}
