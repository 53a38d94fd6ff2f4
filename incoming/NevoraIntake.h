// A received message in the Nevora mode (not a monitoring request): the Nevora reception turns
// it into a text file and its connector XML in the reception folder. What it carried besides
// (the parts the unpacker wrote other than the text, the mail's own attachments) is kept in the
// error folder; a message that holds nothing deliverable is kept there whole, as fetched. All
// of it is staged with the message's files, so it appears once the message is handled, and
// only then may the message leave the server.
#pragma once

struct ReceivedMessage;

namespace NevoraIntake {

// Throws ReceptionFailure when the message must stay on the server (no usable reception or
// error folder, counter or work folder).
void handle(ReceivedMessage& message);

}  // namespace NevoraIntake
