// The incoming error folder "ZoreviMV-DOZEDO-Rec": whatever a message carried that could not be
// delivered is copied there whole, under a name that starts with the message's stamp, before
// the message leaves the server. The copies are staged with the message's other files.
#pragma once

#include <QByteArray>
#include <QString>

#include "MailMessage.h"

struct ReceivedMessage;

namespace IncomingErrorFolder {

// The body as received, named by the stamp. Throws ReceptionFailure when it cannot be written.
void keepBody(ReceivedMessage& message);

// The message whole, byte for byte as it was fetched, named stamp + ".eml"; written once
// however many steps keep it. Returns the name. Throws ReceptionFailure when it cannot be
// written.
QString keepMessage(ReceivedMessage& message);

// The message whole, with its own log line, when some of what it carries lies in no part that
// the steps could read (a multipart whose boundary never appears, or without any part).
void keepMessageWithUnreadContent(ReceivedMessage& message);

// The message whole, with its own log line, when it is a monitoring request that carries
// attachments: a request is read from its body alone, so none of them is read.
void keepRequestAttachments(ReceivedMessage& message);

// An attachment's content, named stamp + "." + index + "." + safe name (stamp + "." + index when
// the name was refused; shortened to fit the file system), with its own log line. Throws
// ReceptionFailure when it cannot be written.
void keepAttachment(ReceivedMessage& message, int index, const QString& safeName,
                    const QByteArray& content);
// The same for a container copy already on disk.
void keepAttachmentFile(ReceivedMessage& message, int index, const QString& safeName,
                        const QString& file);

// An inline text part that is not the body (an HTML alternative, a second text part), named
// stamp + ".texte" + index + ".html" or ".txt", with its own log line.
void keepTextPart(ReceivedMessage& message, int index, const MailAttachment& part);

}  // namespace IncomingErrorFolder
