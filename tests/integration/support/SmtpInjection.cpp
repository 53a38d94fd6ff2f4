#include "SmtpInjection.h"

#include "MailServers.h"
#include "SmtpClient.h"

namespace MailServers {

bool inject(const QList<MailMessage>& mails, const char* user, int timeoutMs) {
    SmtpClient client;
    client.setHost(QString::fromLatin1(kHost));
    client.setPort(kSmtpPort);
    bool over = false;
    bool failed = false;
    QObject::connect(&client, &SmtpClient::MailSent, &client, [&] { over = true; });
    QObject::connect(&client, &SmtpClient::Error, &client, [&] { over = failed = true; });
    const int before = static_cast<int>(messages(user).size());
    for (MailMessage mail : mails) {
        mail.addTo(networkAddress(user));
        client.appendMessage(mail);
    }
    client.sendMail();
    const bool sent = waitUntil([&] { return over; }, timeoutMs) && !failed;
    client.disconnectFromServer();
    return sent && waitForMessages(user, before + static_cast<int>(mails.size()), timeoutMs);
}

}  // namespace MailServers
