// The settings file (kFileName, in the Documents folder): the 37 persistent settings, one after
// the other in a fixed order. Texts are a length byte and that many bytes, flags one byte,
// integers four bytes big-endian, folders their absolute path as a text.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

struct GatewaySettings;
class PasswordVault;

namespace SettingsFile {

inline constexpr char kFileName[] = "TunMOR-devav.prf";
inline constexpr int kFieldCount = 37;
inline constexpr int kMaxTextBytes = 255;

// The record of the application object's settings, with the password protected; nothing when a
// text does not fit its field (problems names it) or the password cannot be protected.
std::optional<QByteArray> encode(const GatewaySettings& settings, const PasswordVault& vault,
                                 QList<QByteArray>& problems);

// Fills the settings from a record. Fields the record lacks, or that are damaged, keep their
// present values; each problem is described in problems for the log. Returns the number of
// fields read.
int decode(const QByteArray& record, GatewaySettings& settings, const PasswordVault& vault,
           QList<QByteArray>& problems);

}  // namespace SettingsFile
