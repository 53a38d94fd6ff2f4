// The attachments of an ordinary received message: encrypted containers (".mvz") unpacked into
// one folder each, or file by file in the binary-transfer mode; in the proxy mode every
// attachment stored as received. Whatever cannot be delivered is kept in the error folder.
// Everything is staged with the message's other files, to appear with them.
#pragma once

#include <QString>

#include "MailMessage.h"

struct ReceivedMessage;

class AttachmentStep {
public:
    explicit AttachmentStep(ReceivedMessage& message) : message_(message) {}

    // Sets the message's armoured-body flag, then handles every attachment in order.
    void run();

    // The folder that receives the message's items: the sender's sub-folder (created when
    // missing) or the root.
    static QString destinationFolder(ReceivedMessage& message);

private:
    void handle(int index, const MailAttachment& attachment);
    void storeAsReceived(int index, const QString& name, const MailAttachment& attachment);
    void unpackIntoFolder(int index, const QString& name, const QString& copy);
    int32_t unpackThroughWorkFolder(const QString& copy, const QString& hidden,
                                    QByteArray* refused);
    void unpackFileByFile(int index, const QString& name, const QString& copy);
    // False when the reception disk refused one of the files for good (logged).
    bool deliverUnpacked(int index, const QString& workFolder);
    QString saveContainerCopy(const QString& name, const MailAttachment& attachment);
    void failedToWrite(int32_t result, const QString& folder);

    ReceivedMessage& message_;
    // The proxy mode's hidden folder of the message, made for its first attachment.
    QString proxyFolder_;
};
