// The connector XML that a received Nevora message must produce, written out line by line as
// the connector reads it (TAB depths, LF line ends, UTF-8): the reference the reception tests
// compare the file with, byte for byte. Values are given already escaped.
#pragma once

#include <QByteArray>

namespace connector_fixture {

struct Expected {
    QByteArray messageId;
    QByteArray emitterId;
    QByteArray stamp;  // YYYYMMDDhhmmss
    QByteArray title;
    QByteArray replyTo;
    QByteArray recipientId;
    QByteArray recipient;
    QByteArray documentId;
    QByteArray documentPath;
};

// One line of the file a line here.
// clang-format off
inline QByteArray connectorXml(const Expected& e) {
    return "<CONNECTEUR>\n"
           "\t<MESSAGE>\n"
           "\t\t<MSGNEVORA>\n"
           "\t\t\t<IdMessage>" + e.messageId + "</IdMessage>\n"
           "\t\t\t<IdNevoraEmetteur>" + e.emitterId + "</IdNevoraEmetteur>\n"
           "\t\t\t<IdCarteEmetteur></IdCarteEmetteur>\n"
           "\t\t\t<IdTypeMessage>32</IdTypeMessage>\n"
           "\t\t\t<DateEnvoi>" + e.stamp + "</DateEnvoi>\n"
           "\t\t\t<DateEvenement>" + e.stamp + "</DateEvenement>\n"
           "\t\t\t<IdPatientNevora>0</IdPatientNevora>\n"
           "\t\t\t<IdPatMed></IdPatMed>\n"
           "\t\t\t<Titre>" + e.title + "</Titre>\n"
           "\t\t\t<NomEmetteur>" + e.replyTo + "</NomEmetteur>\n"
           "\t\t</MSGNEVORA>\n"
           "\t\t<MSGDESTINATAIRES><MSGDESTINATAIRE>\n"
           "\t\t\t<IdNevoraDestinataire>" + e.recipientId + "</IdNevoraDestinataire>\n"
           "\t\t\t<TypeDestinataire>D</TypeDestinataire>\n"
           "\t\t\t<IdCarteDestinataire></IdCarteDestinataire>\n"
           "\t\t\t<DateReception>0</DateReception>\n"
           "\t\t\t<DateExpiration>0</DateExpiration>\n"
           "\t\t\t<Etat>0</Etat>\n"
           "\t\t\t<AccuseReception>0</AccuseReception>\n"
           "\t\t\t<PrenomDestinataire></PrenomDestinataire>\n"
           "\t\t\t<NomDestinataire>" + e.recipient + "</NomDestinataire>\n"
           "\t\t\t<TelDestinataire>0</TelDestinataire>\n"
           "\t\t\t<CPDestinataire>0</CPDestinataire>\n"
           "\t\t</MSGDESTINATAIRE></MSGDESTINATAIRES>\n"
           "\t\t<MSGDOCUMENTS>\n"
           "\t\t\t<MSGDOCUMENT>\n"
           "\t\t\t\t<IdDocument>" + e.documentId + "</IdDocument>\n"
           "\t\t\t\t<TypeDoc>1</TypeDoc>\n"
           "\t\t\t\t<Extension>txt</Extension>\n"
           "\t\t\t\t<Titre></Titre>\n"
           "\t\t\t\t<Sujet></Sujet>\n"
           "\t\t\t\t<Auteur></Auteur>\n"
           "\t\t\t\t<Commentaire></Commentaire>\n"
           "\t\t\t\t<Resume></Resume>\n"
           "\t\t\t\t<Anonyme>0</Anonyme>\n"
           "\t\t\t\t<TailleDocument>0</TailleDocument>\n"
           "\t\t\t\t<NomOriginal>" + e.documentPath + "</NomOriginal>\n"
           "\t\t\t\t<Etat>0</Etat>\n"
           "\t\t\t</MSGDOCUMENT>\n"
           "\t\t</MSGDOCUMENTS>\n"
           "\t</MESSAGE>\n"
           "</CONNECTEUR>\n";
}
// clang-format on

}  // namespace connector_fixture
