/*
 * Reads the two names out of the decrypted parameter text, then turns them into connector values;
 * route ids are looked up with the raw bytes, and decoding to text comes last.
 */
#include "nevora/NevoraReceived.h"

#include "app/TextHelpers.h"
#include "nevora/NevoraText.h"

NevoraReceived NevoraReceived::fromParameters(const QByteArray& parameters) {
    NevoraReceived r;
    QByteArray value;
    // Set only when the parameter is found: the reception step refuses a message whose replyTo
    // stays absent.
    if (TextHelpers::ExtractParamFromParam(parameters, "REPLYTO", value)) r.replyTo = value;
    TextHelpers::ExtractParamFromParam(parameters, "TG", r.tg);
    // The sending side writes the suffix in small letters; any case is cut.
    const qsizetype suffix = r.tg.toUpper().indexOf(".NEVORA");
    // The upper-case copy has the same length, so its position fits r.tg: "abc.nevora.x" becomes
    // "abc".
    if (suffix >= 0) r.tg.truncate(suffix);
    return r;
}

ConnectorXmlValues NevoraReceived::connectorValues(const QString& title, const QDateTime& at,
                                                   const std::optional<RoutesFile>& routes) const {
    const QByteArray sender = replyTo.value_or(QByteArray());
    ConnectorXmlValues v;
    v.stamp = ConnectorXml::stamp(at);
    v.title = title;
    v.replyTo = NevoraText::decode(sender);
    v.tg = NevoraText::decode(tg);
    if (routes) {
        v.idDestinataire = NevoraText::decode(routes->idOf(tg));
        v.idEmetteur = NevoraText::decode(routes->idOf(sender));
    }
    return v;
}
