#include "incoming/BodyStep.h"

#include <QDir>
#include <QFileInfo>

#include "app/App.h"
#include "app/Charset.h"
#include "app/DurableFile.h"
#include "app/PluginBindings.h"
#include "app/Window1.h"
#include "incoming/AttachmentStep.h"
#include "incoming/DocumentText.h"
#include "incoming/IncomingErrorFolder.h"
#include "incoming/ReceivedMessage.h"

namespace {

void debug(const QByteArray& line) {
    if (theApp().fdebug) theApp().AppendLogFile(line);
}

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
        if (armouredBody() && theApp().fAutoAFNORVQS)
            afnorSuffix = '\t' + App::GetAFNORMESID(message_.body);
    } else {
        clearTextBody();
    }
    recordDelivery(afnorSuffix);
}

bool BodyStep::armouredBody() {
    App& app = theApp();
    QByteArray text;
    QByteArray param;
    int32_t result = 0;
    if (app.fproxymorvella) {
        text = message_.body;
    } else {
        QByteArray messageId;
        result = message_.privateLibrary->RBDecrypterMem4Priv(message_.body, text,
                                                              app.fKeyFolderPath, param, messageId);
        text = DocumentText::workingForm(text);
    }
    if (app.fdecodequotedprintable) text = DocumentText::decodeQuotedPrintable(text);
    if (result != 0) {
        app.AppendLogFile("RECEPTION ERR DECRYPT\t\t" + message_.stamp.toUtf8());
        IncomingErrorFolder::keepBody(message_);
        return false;
    }
    debug("Decryptage ok");
    const QString path = documentPath();
    if (app.fgenererxmlksw && !app.fproxymorvella) writeNotice(param, QFileInfo(path).fileName());
    const QByteArray charset = app.fproxymorvella ? bodyCharset(message_.mail.plainTextCharset())
                                                  : QByteArray(DocumentText::kMacRoman);
    writeDocument(path, text, charset.constData());
    return true;
}

void BodyStep::clearTextBody() {
    App& app = theApp();
    if (!app.fproxymorvella) {
        // Nothing here decrypts it, so it is kept before the message leaves the server.
        if (isBlank(message_.body)) return;
        app.AppendLogFile("RECEPTION ERR CLAIR\t\t" + message_.stamp.toUtf8());
        IncomingErrorFolder::keepBody(message_);
        return;
    }
    debug("Message en clair");
    const QString path = documentPath();
    const QByteArray text =
        app.fquotedprintable ? DocumentText::decodeQuotedPrintable(message_.body) : message_.body;
    writeDocument(path, text, bodyCharset(message_.mail.plainTextCharset()).constData());
}

QString BodyStep::documentPath() const {
    const QString name = message_.stamp + QFile::decodeName(theApp().fext);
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
    App::ExtractParamFromParam(param, "LABOFROM", sender);
    App::ExtractParamFromParam(param, "REPLYTO", replyValue);
    if (sender.isEmpty()) sender = replyValue;
    // The library's parameters are Windows-1252 text; the notice is UTF-8 as it declares.
    const QByteArray senderUtf8 =
        Charset::convert(sender, Charset::kWindows1252, Charset::kUtf8).value_or(QByteArray());
    const QString name = message_.stamp + QStringLiteral(".xml");
    QString why;
    if (!DurableFile::write(QDir(message_.root).filePath(name),
                            noticeText(senderUtf8, documentName), 0644, DurableFile::Existing::Keep,
                            &why))
        throw ReceptionFailure("Notice XML impossible à écrire\t" + logField(name) + '\t' +
                               logField(why));
    theApp().AppendLogFile("Generation Notice XML\t" + logField(name));
}

void BodyStep::writeDocument(const QString& path, QByteArray text, const char* charset) const {
    const App& app = theApp();
    if (app.fdeletecodepatient) App::deletecodepatient(text);
    const QByteArray bytes = DocumentText::applyWriteRule(text, charset, app.fCR, app.faccents);
    QString why;
    if (!DurableFile::write(path, bytes, 0644, DurableFile::Existing::Keep, &why))
        throw ReceptionFailure("Document impossible à écrire\t" + logField(path) + '\t' +
                               logField(why));
    message_.delivered = true;
}

void BodyStep::recordDelivery(const QByteArray& afnorSuffix) {
    if (!message_.delivered) return;
    App& app = theApp();
    app.AppendLogFile("RECEPTION\t\t" + message_.stamp.toUtf8() + afnorSuffix + '\t' +
                      logField(message_.replyTo));
    app.fReceiveCount += 1;
    theWindow1().statictextreceivecount().setText(QString::number(app.fReceiveCount));
}
