// Mails handed to the real Postfix as any correspondent's server would hand them over, for the
// tests' mailboxes.
#pragma once

#include <QList>

#include "MailMessage.h"

namespace MailServers {

// Sends the mails to the user's network address (besides their own recipients) through Postfix
// on the SMTP port and waits until the user's mailbox holds that many more messages. False when the
// session failed or the mails did not arrive in time.
bool inject(const QList<MailMessage>& mails, const char* user, int timeoutMs = 30000);

}  // namespace MailServers
