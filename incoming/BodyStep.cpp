#include "incoming/BodyStep.h"

#include <QDir>
#include <QFileInfo>

#include "app/Charset.h"
#include "app/GatewaySettings.h"
#include "app/LogField.h"
#include "app/PluginBindings.h"
#include "app/TextHelpers.h"
#include "incoming/AttachmentStep.h"
#include "incoming/DocumentText.h"
#include "incoming/IncomingErrorFolder.h"
#include "incoming/ReceivedMessage.h"

namespace {

// A body without any visible character carries nothing worth keeping.
bool isBlank(const QByteArray& body) {
    return body.trimmed().isEmpty();
}

// The character set a clear-text body is in, for the write rule's conversions.
QByteArray bodyCharset(const QByteArray& declared) {
    if (declared.isEmpty() || declared == "us-ascii") return DocumentText::kLatin1;
    return declared.toUpper();
}

}  // namespace

void BodyStep::run() {
    QByteArray afnorSuffix;
    if (message_.armouredBody) {
        if (armouredBody() && message_.settings.fAutoAFNORVQS)
            afnorSuffix = '\t' + TextHelpers::GetAFNORMESID(message_.body);
    } else {
        clearTextBody();
    }
    recordDelivery(afnorSuffix);
}

bool BodyStep::armouredBody() {
    const GatewaySettings& settings = message_.settings;
    QByteArray text;
    QByteArray param;
    int32_t result = 0;
    // The working form is in the document's own character set: Mac Roman only when the
    // document is written in Mac Roman, so that Latin-1 output keeps every Latin-1 character.
    const char* workingSet =
        settings.faccents == 1 ? DocumentText::kMacRoman : DocumentText::kLatin1;
    DocumentText::Unreadable unreadable;
    if (settings.fproxymorvella) {
        text = message_.body;
    } else {
        QByteArray messageId;
        result = message_.privateLibrary->RBDecrypterMem4Priv(
            message_.body, text, settings.fKeyFolderPath, param, messageId);
        text = DocumentText::workingForm(text, workingSet, unreadable);
    }
    if (settings.fdecodequotedprintable) text = DocumentText::decodeQuotedPrintable(text);
    if (result != 0) {
        message_.waitIfKeysUnreadable(result, KeyFolderReadable::namedInText(message_.body));
        message_.log("RECEPTION ERR DECRYPT\t\t" + message_.stamp.toUtf8());
        IncomingErrorFolder::keepBody(message_);
        return false;
    }
    message_.debug("Decryptage ok");
    const bool withNotice = settings.fgenererxmlksw && !settings.fproxymorvella;
    const QString path = documentPath(withNotice);
    const QByteArray charset = settings.fproxymorvella
                                   ? bodyCharset(message_.mail.plainTextCharset())
                                   : QByteArray(workingSet);
    // Staged before its notice, so that the notice never appears before the document it names.
    if (!writeDocument(path, text, charset.constData(), unreadable)) return false;
    sayUnreadable(unreadable,
                  settings.fproxymorvella ? charset : QByteArray(Charset::kWindows1252));
    if (withNotice) writeNotice(param, QFileInfo(path).fileName());
    return true;
}

void BodyStep::clearTextBody() {
    const GatewaySettings& settings = message_.settings;
    if (!settings.fproxymorvella) {
        // Nothing here decrypts it, so it is kept before the message leaves the server.
        if (isBlank(message_.body)) return;
        message_.log("RECEPTION ERR CLAIR\t\t" + message_.stamp.toUtf8());
        IncomingErrorFolder::keepBody(message_);
        return;
    }
    message_.debug("Message en clair");
    const QString path = documentPath(false);
    const QByteArray text = settings.fquotedprintable
                                ? DocumentText::decodeQuotedPrintable(message_.body)
                                : message_.body;
    const QByteArray charset = bodyCharset(message_.mail.plainTextCharset());
    DocumentText::Unreadable unreadable;
    if (writeDocument(path, text, charset.constData(), unreadable))
        sayUnreadable(unreadable, charset);
}

QString BodyStep::noticeName() const {
    return message_.stamp + QStringLiteral(".xml");
}

QString BodyStep::documentPath(bool withNotice) const {
    const QString extension = QFile::decodeName(message_.settings.fext);
    QString name = message_.stamp + extension;
    // A document never takes its notice's name (with ".xml" as the document extension), in
    // whatever folder it goes, nor on a file system that ignores case.
    if (withNotice && name.compare(noticeName(), Qt::CaseInsensitive) == 0)
        name = message_.stamp + QStringLiteral(".document") + extension;
    return QDir(AttachmentStep::destinationFolder(message_)).filePath(name);
}

QByteArray BodyStep::noticeText(const QByteArray& senderUtf8, const QString& documentName) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><emetteur>" +
           DocumentText::xmlEscaped(senderUtf8) + "</emetteur><documents><document>" +
           DocumentText::xmlEscaped(documentName.toUtf8()) + "</document></documents></root>";
}

void BodyStep::writeNotice(const QByteArray& param, const QString& documentName) const {
    QByteArray sender;
    QByteArray replyValue;
    TextHelpers::ExtractParamFromParam(param, "LABOFROM", sender);
    TextHelpers::ExtractParamFromParam(param, "REPLYTO", replyValue);
    if (sender.isEmpty()) sender = replyValue;
    // The library's parameters are Windows-1252 text; the notice is UTF-8 as it declares.
    const QByteArray senderUtf8 =
        Charset::convert(sender, Charset::kWindows1252, Charset::kUtf8).value_or(QByteArray());
    const QString name = noticeName();
    try {
        message_.files.write(message_.root, name, noticeText(senderUtf8, documentName));
    } catch (const WriteFailure& failure) {
        // The document it names is delivered all the same.
        if (!message_.refusedForGood(failure.error())) throw;
        message_.log(refusedLine(logField(name), QString::fromUtf8(failure.what())));
        return;
    }
    message_.logPublished("Generation Notice XML\t" + logField(name));
}

// A document the reception disk refuses for good (its name, its size) takes the road of a body
// that cannot be delivered: the body as received is kept in the error folder, the cause told.
bool BodyStep::writeDocument(const QString& path, QByteArray text, const char* charset,
                             DocumentText::Unreadable& unreadable) const {
    const GatewaySettings& settings = message_.settings;
    if (settings.fdeletecodepatient) TextHelpers::deletecodepatient(text);
    const QByteArray bytes =
        DocumentText::applyWriteRule(text, charset, settings.fCR, settings.faccents, unreadable);
    const QFileInfo target(path);
    try {
        message_.files.write(target.absolutePath(), target.fileName(), bytes);
    } catch (const WriteFailure& failure) {
        if (!message_.refusedForGood(failure.error())) throw;
        message_.log(refusedLine(logField(target.fileName()), QString::fromUtf8(failure.what())));
        IncomingErrorFolder::keepBody(message_);
        return false;
    }
    message_.delivered = true;
    return true;
}

// Once for the document, with the set its text was read in and how much of it could not be read;
// never its text.
void BodyStep::sayUnreadable(const DocumentText::Unreadable& unreadable,
                             const QByteArray& charset) {
    if (!unreadable.any()) return;
    QByteArray what = unreadable.unknownSet
                          ? QByteArray("jeu de caractères inconnu, texte écrit tel quel")
                          : QByteArray::number(unreadable.count) + " illisible(s) marqué(s) ?";
    if (unreadable.readAs) what = "lu en " + QByteArray(unreadable.readAs);
    message_.logPublished("RECEPTION ERR CARACTERES\t\t" + message_.stamp.toUtf8() + '\t' +
                          logField(charset) + '\t' + what);
}

// The line is written, and the message counted, when its files appear.
void BodyStep::recordDelivery(const QByteArray& afnorSuffix) {
    if (!message_.delivered) return;
    message_.logPublished("RECEPTION\t\t" + message_.stamp.toUtf8() + afnorSuffix + '\t' +
                          logField(message_.replyTo));
}
