// The body of an ordinary received message: decrypted (or, in the proxy mode, taken as it came)
// into one document of the reception folder with its optional XML notice; then the delivery of
// the whole message is recorded once.
#pragma once

#include <QByteArray>
#include <QString>

#include "incoming/DocumentText.h"

struct ReceivedMessage;

class BodyStep {
public:
    explicit BodyStep(ReceivedMessage& message) : message_(message) {}

    void run();

    // The notice text (UTF-8), values escaped.
    static QByteArray noticeText(const QByteArray& senderUtf8, const QString& documentName);

private:
    // False when the body could not be decrypted (it was kept in the error folder).
    bool armouredBody();
    void clearTextBody();
    void writeNotice(const QByteArray& param, const QString& documentName) const;
    // False when the reception disk refuses the document for good: the body is kept instead.
    bool writeDocument(const QString& path, QByteArray text, const char* charset,
                       DocumentText::Unreadable& unreadable) const;
    void sayUnreadable(const DocumentText::Unreadable& unreadable, const QByteArray& charset);
    // withNotice: a notice is written beside the document.
    QString documentPath(bool withNotice) const;
    QString noticeName() const;
    void recordDelivery(const QByteArray& afnorSuffix);

    ReceivedMessage& message_;
};
