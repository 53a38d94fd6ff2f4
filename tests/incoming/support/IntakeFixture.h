// A gateway that handles one received message at a time, stamped 20140305-090702-1000 onwards.
#pragma once

#include "ReceptionKit.h"
#include "incoming/MessageIntake.h"
#include "incoming/ReceptionRun.h"

class IntakeFixture : public ::testing::Test {
protected:
    static constexpr const char* kStamp = "20140305-090702-1000";

    IntakeFixture() {
        ReceptionRun::of(gateway.window().receptionPipeline()).fd = clock.now();
        ReceptionRun::of(gateway.window().receptionPipeline()).fserialpop = 1000;
    }
    App& app() { return gateway.app(); }

    // Handles the mail as it arrives from the server; true when it may be deleted.
    bool handle(const MailMessage& mail) {
        const MailMessage arrived = reception_kit::received(mail);
        return MessageIntake(ReceptionRun::of(gateway.window().receptionPipeline()), arrived)
            .handle();
    }
    // Handles the mail exactly as these bytes came from the server.
    bool handleAsFetched(const QByteArray& bytes) {
        return MessageIntake(ReceptionRun::of(gateway.window().receptionPipeline()),
                             MailMessage::fromBytes(bytes))
            .handle();
    }
    QByteArray inReception(const QString& name) const {
        return reception_kit::readFile(gateway.reception(name));
    }
    QByteArray inErrorFolder(const QString& name) const {
        return reception_kit::readFile(gateway.errorFolder() + '/' + name);
    }

    FixedClock clock{QDateTime(QDate(2014, 3, 5), QTime(9, 7, 2))};
    ScopedClock scoped{clock};
    reception_kit::Gateway gateway;
};
