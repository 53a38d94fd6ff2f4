// The library's plug-in: registers MorvellaPrivateClass and its seven methods. Every method is a
// thin wrapper over an engine of the library; the class keeps no state.
#include <mbedtls/sha1.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "HprimResultText.h"
#include "PluginApi.h"
#include "PluginDeclarations.h"
#include "PluginGlue.h"
#include "QueueEnvelope.h"
#include "TextMethods.h"
#include "TypUtils.h"

// Named rather than anonymous so that tests can build both plug-ins into one program.
namespace MorvellaPrivatePlugin {

using PluginGlue::entryOf;

// ---- add5func ----

std::int32_t add5func(void* /*self*/, std::int32_t v) {
    // 15, not 5; wraps rather than overflows at the top of the range.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 15u);
}

// ---- RBCrypterMem4 / RBDecrypterMem4Priv ----

std::int32_t localDecrypterMem4Priv(void* /*self*/, HostString rdonnees, HostString* rresultat,
                                    HostString rkeyfolderpath, HostString* param,
                                    HostString* rmessageid) {
    return TextMethods::decrypterMem4(rdonnees, rresultat, rkeyfolderpath, param, rmessageid);
}

// ---- RBDHPRIM ----

struct HprimOutputs {
    std::string resultat;
    std::string labo;
    std::string destinataire;
};

// HPRIM decoding of data with key: 0 with the outputs filled, or the decoder's code.
std::int32_t decodeHprim(std::string_view data, std::string_view key, HprimOutputs& out) {
    HprimDecoded decoded;
    const std::int32_t result = HprimDecodeToResultText(data, key, decoded);
    if (result != MorvResult::kOk) return result;
    out.resultat = std::move(decoded.resultat);
    out.labo = std::move(decoded.labo);
    out.destinataire = std::move(decoded.destinataire);
    return result;
}

// The data is taken by its explicit length (it may hold NUL bytes), bounded by the string's real
// size; a negative length is refused. The outputs are assigned only on success.
std::int32_t localRBDHPRIM(void* /*self*/, HostString donnees, std::int32_t len,
                           HostString* resultat, HostString key, HostString* labo,
                           HostString* destinataire) {
    HprimOutputs out;
    const std::int32_t code = PluginGlue::guarded([&] {
        if (len < 0) return MorvResult::kFailed;
        std::string_view data = PluginGlue::view(donnees);
        data = data.substr(0, static_cast<std::size_t>(len));
        const std::string_view keyText = PluginGlue::view(key);
        if (PluginGlue::anyHoldsNul({keyText})) return MorvResult::kTextHoldsNul;
        return decodeHprim(data, keyText, out);
    });
    if (code != MorvResult::kOk) return code;
    PluginGlue::assign(resultat, out.resultat);
    PluginGlue::assign(labo, out.labo);
    PluginGlue::assign(destinataire, out.destinataire);
    return code;
}

// ---- RBGetEIMSFromDest2 / RBSetEIMSFromDest ----

// The file-system path of a framework file reference; false when the host cannot give one.
bool pathOf(HostFolderItem file, std::string& path) {
    if (!PluginGlue::host().folderItemPath) return false;
    std::array<char, 4096> buffer{};
    if (PluginGlue::host().folderItemPath(file, buffer.data(), buffer.size()) != 0) return false;
    path = buffer.data();
    return !path.empty();
}

// The sender and recipient number numdest of a queue file's envelope; from and dest are always
// assigned (the empty text for what was not read).
std::int32_t RBGetEIMSFromDest2(void* /*self*/, HostFolderItem thefile, HostString* from,
                                HostString* dest, std::int32_t numdest) {
    std::string sender;
    std::string recipient;
    const std::int32_t code = PluginGlue::guarded([&] {
        std::string path;
        if (!pathOf(thefile, path)) return MorvResult::kEnvelopeNoFile;
        return QueueEnvelope::ReadEnvelope(path, numdest, sender, recipient);
    });
    PluginGlue::assign(from, sender);
    PluginGlue::assign(dest, recipient);
    return code;
}

// Replaces a queue file's envelope by a sender and one recipient.
std::int32_t RBSetEIMSFromDest(void* /*self*/, HostFolderItem thefile, HostString from,
                               HostString dest) {
    return PluginGlue::guarded([&] {
        std::string path;
        if (!pathOf(thefile, path)) return MorvResult::kEnvelopeNoFile;
        return QueueEnvelope::WriteEnvelope(path, PluginGlue::view(from), PluginGlue::view(dest));
    });
}

// ---- RBSha1 ----

// The digest covers every byte of donnees: the method has no result through which to refuse a
// text holding NUL, so the text is carried whole rather than cut.
void RBSha1(void* /*self*/, HostString donnees, HostString* resultat) {
    const std::string_view data = PluginGlue::view(donnees);
    std::array<std::uint8_t, 20> digest{};
    mbedtls_sha1_context context;
    mbedtls_sha1_init(&context);
    mbedtls_sha1_starts_ret(&context);
    mbedtls_sha1_update_ret(&context, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
    mbedtls_sha1_finish_ret(&context, digest.data());
    mbedtls_sha1_free(&context);
    PluginGlue::guarded([&] {
        PluginGlue::assign(resultat, TypUtilsUnix::Hexadecimalise(digest));
        return MorvResult::kOk;
    });
}

// ---- Class record ----

// Instances keep nothing: construction and destruction do nothing.
void MorvellaClassInitializer(void* /*instance*/) {}
void MorvellaClassFinalizer(void* /*instance*/) {}

const PluginMethodDefinition MorvellaClassMethods[] = {
    {entryOf(&add5func), nullptr, PluginDeclarations::kAdd5func, kPluginFlagConsoleSafe},
    {entryOf(&TextMethods::crypterMem4), nullptr, PluginDeclarations::kRBCrypterMem4,
     kPluginFlagConsoleSafe},
    {entryOf(&localDecrypterMem4Priv), nullptr, PluginDeclarations::kRBDecrypterMem4Priv,
     kPluginFlagConsoleSafe},
    {entryOf(&localRBDHPRIM), nullptr, PluginDeclarations::kRBDHPRIM, kPluginFlagConsoleSafe},
    {entryOf(&RBGetEIMSFromDest2), nullptr, PluginDeclarations::kRBGetEIMSFromDest2,
     kPluginFlagConsoleSafe},
    {entryOf(&RBSetEIMSFromDest), nullptr, PluginDeclarations::kRBSetEIMSFromDest,
     kPluginFlagConsoleSafe},
    {entryOf(&RBSha1), nullptr, PluginDeclarations::kRBSha1, kPluginFlagConsoleSafe},
};

PluginClassDefinition MorvellaClassDefinition = {
    .version = 9,
    .name = PluginDeclarations::kPrivateClass,
    .superName = nullptr,
    .dataSize = 1,  // one byte, never used
    .constructor = &MorvellaClassInitializer,
    .destructor = &MorvellaClassFinalizer,
    .properties = nullptr,
    .propertyCount = 0,
    .methods = MorvellaClassMethods,
    .methodCount = std::size(MorvellaClassMethods),
    .events = nullptr,
    .eventCount = 0,
    .eventInstances = nullptr,
    .eventInstanceCount = 0,
    .interfaces = "",
    .bindings = nullptr,
    .bindingCount = 0,
    .constants = nullptr,
    .constantCount = 0,
    .flags = 0,  // PluginEntry sets the console-safe bit
    .sharedProperties = nullptr,
    .sharedPropertyCount = 0,
    .sharedMethods = nullptr,
    .sharedMethodCount = 0,
};

std::int32_t PluginEntry() {
    MorvellaClassDefinition.flags |= kPluginFlagConsoleSafe;
    return PluginGlue::host().registerClass(&MorvellaClassDefinition);
}

// Asks the host for its global message box and shows s; nothing when the host has none.
void MsgBox(const char* s) {
    if (!PluginGlue::hostSlot() || !PluginGlue::host().globalMethod) return;
    const PluginFunction method = PluginGlue::host().globalMethod("MsgBox( s as String )");
    if (!method) return;
    const std::string_view text = s ? s : "";
    HostString string = PluginGlue::host().stringFromBytes(text.data(), text.size());
    reinterpret_cast<void (*)(HostString)>(method)(string);
    PluginGlue::host().stringRelease(string);
}

}  // namespace MorvellaPrivatePlugin

extern "C" __attribute__((visibility("default"))) int32_t MorvPluginMain(
    const PluginHostApi* host) {
    return PluginGlue::runMain(host, &MorvellaPrivatePlugin::PluginEntry);
}
