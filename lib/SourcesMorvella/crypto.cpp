#include "crypto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <span>

#include "Armour.h"
#include "BinaryCrypto.h"
#include "LayerStream.h"
#include "MessageParams.h"
#include "ResultCodes.h"
#include "TextFilter.h"
#include "TypBinASCII.h"
#include "TypCrypto.h"
#include "TypFileRef.h"
#include "TypUtils.h"

namespace {

constexpr std::size_t kHeader = TypKeyHeader::kSize;
constexpr std::size_t kMessageIdDigits = 40;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Verbose trace of the file functions: fixed lines on standard output.
class Trace {
public:
    explicit Trace(bool on) : on_(on) {}
    bool on() const { return on_; }
    template <typename... Args>
    void line(const char* format, Args... args) const {
        if (!on_) return;
        if constexpr (sizeof...(Args) == 0) {
            std::fputs(format, stdout);
        } else {
            std::printf(format, args...);
        }
        std::fflush(stdout);
    }

private:
    bool on_;
};

// The working objects of one call.
struct Engine {
    TypUtilsUnix utils;
    TypBinASCII armour;

    explicit Engine(std::string_view keyFolder) {
        utils.InitCreate();
        utils.SetKeyFolderPath(keyFolder);
        armour.InitCreate(&utils);
    }
    ~Engine() {
        armour.Kill();
        utils.Kill();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
};

// A block with room for the two layer headers in front of a message of messageBytes.
std::string layerBlock(std::size_t messageBytes) {
    std::string block;
    block.reserve(2 * kHeader + messageBytes);
    block.resize(2 * kHeader);
    return block;
}

std::span<std::uint8_t> writable(std::string& block) {
    return {reinterpret_cast<std::uint8_t*>(block.data()), block.size()};
}

// Hands the armoured text over (into the caller's result, a block, the target file); the key
// bytes stay used only when it succeeds (0), otherwise they are given back.
using Deliver = std::function<std::int32_t(std::string& armoured)>;

// Encrypts the message that follows the room of a layerBlock, already in the cipher's text form:
// master layer inside, user layer outside, then the armour with the two comment lines in front.
std::int32_t encryptBlock(std::string& block, std::string_view user, std::string_view keyFolder,
                          const Trace& trace, const Deliver& deliver) {
    // [user header][master header][message]
    const auto layers = writable(block);
    BinaryCrypto::LayerKeys keys;
    std::int32_t code = BinaryCrypto::ReserveLayers(layers.size() - 2 * kHeader, std::string(user),
                                                    std::string(keyFolder), trace.on(), keys);
    if (code != MorvResult::kOk) return code;
    const auto message = layers.subspan(2 * kHeader);
    code = EncryptTwoLayers(message, layers, keys.MasterFile(), keys.Inner(), keys.UserFile(),
                            keys.Outer());
    if (code != MorvResult::kOk) return code;
    const std::string& masterComment = keys.masterComment;
    const std::string& userComment = keys.userComment;
    TypBinASCII armour;
    armour.InitCreate(&keys.utils);
    std::string out;
    out.reserve(masterComment.size() + userComment.size() + 1 +
                Armour::armouredLength(layers.size()));
    out.append(masterComment).append(userComment).append(TypUtils::GetEOLCar());
    code = armour.BinToASCII(layers, out);
    armour.Kill();
    if (code == MorvResult::kOk) code = deliver(out);
    if (code == MorvResult::kOk) keys.Commit();
    return code;
}

// Armour and both layers off; message gets the bytes in the cipher's text form.
std::int32_t decryptLayers(std::string_view armoured, std::string_view keyFolder, Bytes& layers,
                           std::span<std::uint8_t>& message, const Trace& trace) {
    Engine engine(keyFolder);
    std::int32_t code = engine.armour.ASCIIToBin(armoured, layers);
    if (code != MorvResult::kOk) return code;
    TwoLayerReader reader(engine.utils);
    code = reader.Open(std::span<const std::uint8_t>(layers), [&] {
        trace.line("UnCrypt datalen2: %d\n", static_cast<int>(layers.size() - kHeader));
    });
    if (code != MorvResult::kOk) return code;
    // Decrypted where they lie: the message follows the two headers.
    message = std::span(layers).subspan(2 * kHeader);
    code = reader.Read(0, message);
    if (code != MorvResult::kOk) return code;
    trace.line("UnCrypt datalen: %d\n", static_cast<int>(message.size()));
    return MorvResult::kOk;
}

// The message of a request in a layerBlock, encrypted and delivered; id: the message id when
// asked for (set before delivery).
std::int32_t encryptMessage(const TextCrypto::EncryptRequest& request, std::string& id,
                            const Deliver& deliver) {
    id.clear();
    try {
        const std::size_t idBytes =
            request.withMessageId ? MessageParams::frameSize("ID", kMessageIdDigits) : 0;
        std::string block =
            layerBlock(request.text.size() +
                       MessageParams::recipientsSize(request.to, request.cc, request.bcc) +
                       request.params.size() + idBytes);
        block.append(request.text);
        MessageParams::appendRecipients(block, request.to, request.cc, request.bcc);
        block.append(request.params);
        if (request.withMessageId) {
            id = TypUtilsUnix::GetNewMessageID(writable(block).subspan(2 * kHeader));
            if (id.empty()) return MorvResult::kNoMemory;
            block.append(MessageParams::frame("ID", id));
        }
        const auto message = writable(block).subspan(2 * kHeader);
        TextFilter::toInner(message.data(), message.size());
        return encryptBlock(block, request.user, request.keyFolder, Trace(false), deliver);
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
}

}  // namespace

namespace TextCrypto {

std::int32_t Encrypt(const EncryptRequest& request, std::string& armoured, std::string& messageId) {
    armoured.clear();
    messageId.clear();
    std::string id;
    return encryptMessage(request, id, [&](std::string& text) {
        armoured.swap(text);
        messageId.swap(id);
        return MorvResult::kOk;
    });
}

std::int32_t Decrypt(std::string_view armoured, std::string_view keyFolder, Decrypted& out) {
    out = {};
    try {
        Bytes layers;
        std::span<std::uint8_t> message;
        const std::int32_t code = decryptLayers(armoured, keyFolder, layers, message, Trace(false));
        if (code != MorvResult::kOk) return code;
        TextFilter::toOuter(message.data(), message.size());
        const std::string_view text = textOf(message);
        out.plain = MessageParams::documentPart(text);
        out.params = MessageParams::parameterPart(text);
        out.messageId = MessageParams::getParam(out.params, "#ID");
        return MorvResult::kOk;
    } catch (const std::bad_alloc&) {
        out = {};
        return MorvResult::kNoMemory;
    }
}

std::string Acknowledgement(std::string_view messageId) {
    if (messageId.empty()) return {};
    std::string text = "<ACKSUIVI><ID>";
    text.append(messageId).append("</ID><LOCALTIME>").append(TypUtilsUnix::GetTimeStamp());
    text.append("</LOCALTIME></ACKSUIVI>");
    return text;
}

}  // namespace TextCrypto

// ---- Exported functions ----

namespace {

using TextCrypto::Decrypted;
using TextCrypto::EncryptRequest;

std::string_view textOf(const char* text) {
    return text ? std::string_view(text) : "";
}

// A NUL-terminated copy in a block the caller releases with MorvDisposePtr; null without memory.
char* newText(std::string_view text) {
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (!block) return nullptr;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

void setOut(char** out, char* value) {
    if (out) *out = value;
}

// Copies value into a caller's buffer of `room` bytes, cut to fit.
void copyToBuffer(char* buffer, std::size_t room, std::string_view value) {
    if (!buffer || room == 0) return;
    const std::size_t n = std::min(value.size(), room - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

std::int32_t encryptToBlock(const EncryptRequest& request, char** result, char* messageIdBuffer) {
    setOut(result, nullptr);
    copyToBuffer(messageIdBuffer, TextCrypto::kMessageIdBytes, "");
    if (!result) return MorvResult::kFailed;
    std::string id;
    char* block = nullptr;
    const std::int32_t code = encryptMessage(request, id, [&](std::string& armoured) {
        block = newText(armoured);
        return block ? MorvResult::kOk : MorvResult::kNoMemory;
    });
    if (code != MorvResult::kOk) return code;
    *result = block;
    copyToBuffer(messageIdBuffer, TextCrypto::kMessageIdBytes, id);
    return MorvResult::kOk;
}

EncryptRequest requestOf(const char* text, const char* user, const char* keyFolder, const char* to,
                         const char* cc, const char* bcc, std::string_view params) {
    return EncryptRequest{textOf(text), textOf(user), textOf(keyFolder),
                          textOf(to),   textOf(cc),   textOf(bcc),
                          params,       false};
}

// The reply-to parameter ("" for an empty reply-to). A longer address than the reader takes
// back would arrive as an empty reply-to: such an address is refused (false).
bool replyToParam(const char* replyTo, std::string& param) {
    const std::string_view value = textOf(replyTo);
    if (value.size() > TextCrypto::kMaxReplyToBytes) return false;
    param = value.empty() ? std::string() : MessageParams::frame("REPLYTO", value);
    return true;
}

// Decrypts into the caller's blocks; plain and params (when asked for) are set on success only.
std::int32_t decryptToBlocks(const char* armoured, char** plain, const char* keyFolder,
                             char** params, Decrypted& out) {
    setOut(plain, nullptr);
    setOut(params, nullptr);
    if (!plain) return MorvResult::kFailed;
    const std::int32_t code = TextCrypto::Decrypt(textOf(armoured), textOf(keyFolder), out);
    if (code != MorvResult::kOk) return code;
    char* plainBlock = newText(out.plain);
    char* paramsBlock = params ? newText(out.params) : nullptr;
    if (!plainBlock || (params && !paramsBlock)) {
        std::free(plainBlock);
        std::free(paramsBlock);
        return MorvResult::kNoMemory;
    }
    *plain = plainBlock;
    setOut(params, paramsBlock);
    return MorvResult::kOk;
}

// ---- File forms ----

struct FileJob {
    std::string source;
    std::string target;
    std::string_view user;
    std::string_view keyFolder;
    std::string_view to;
    std::string_view cc;
    std::string_view bcc;
    std::string extraParams;
    Trace trace;
};

void traceEncryptionStart(const FileJob& job, const std::string& year) {
    const Trace& t = job.trace;
    t.line("Morvella Shell - version 1.01 - DORLAN\n");
    t.line("Source filename: %s\n", job.source.c_str());
    t.line("Username       : %s\n", std::string(job.user).c_str());
    t.line("keyFolderPath       : %s\n", std::string(job.keyFolder).c_str());
    t.line("fieldto       : %s\n", std::string(job.to).c_str());
    t.line("fieldcc       : %s\n", std::string(job.cc).c_str());
    t.line("fieldbcc       : %s\n", std::string(job.bcc).c_str());
    t.line("Len EOL=%d\n", static_cast<int>(TypUtils::GetEOLCar().size()));
    t.line("Year-1900: %s\n", year.c_str());
}

std::int32_t encryptFileInner(const FileJob& job, std::size_t& written) {
    Bytes contents;
    std::int32_t code = ReadWholeFile(job.source, contents);
    if (code != MorvResult::kOk) return code;
    job.trace.line("Source Length: %d\n", static_cast<int>(contents.size()));
    // Only the document is filtered; the recipients and parameters follow unconverted.
    TextFilter::toInner(contents.data(), contents.size());
    std::string block =
        layerBlock(contents.size() + MessageParams::recipientsSize(job.to, job.cc, job.bcc) +
                   job.extraParams.size());
    block.append(textOf(contents));
    MessageParams::appendRecipients(block, job.to, job.cc, job.bcc);
    block.append(job.extraParams);
    return encryptBlock(block, job.user, job.keyFolder, job.trace, [&](std::string& armoured) {
        const std::int32_t stored = WriteFileAtomically(job.target, bytesOf(armoured));
        if (stored == MorvResult::kOk) written = armoured.size();
        return stored;
    });
}

std::int32_t encryptFile(const FileJob& job) {
    traceEncryptionStart(job, TypUtilsUnix::GetYearAsText());
    std::size_t written = 0;
    std::int32_t code = MorvResult::kNoMemory;
    try {
        code = encryptFileInner(job, written);
    } catch (const std::bad_alloc&) {
    }
    job.trace.line("End of encoding process\n");
    job.trace.line("Target File: %s\n", job.target.c_str());
    job.trace.line("Target File Length: %d\n", static_cast<int>(written));
    return code;
}

std::int32_t decryptFileInner(const FileJob& job, std::string& replyTo, std::size_t& written) {
    Bytes contents;
    std::int32_t code = ReadWholeFile(job.source, contents);
    if (code != MorvResult::kOk) return code;
    job.trace.line("Source Length: %d\n", static_cast<int>(contents.size()));
    Bytes layers;
    std::span<std::uint8_t> message;
    code = decryptLayers(textOf(contents), job.keyFolder, layers, message, job.trace);
    if (code != MorvResult::kOk) return code;
    TextFilter::toOuter(message.data(), message.size());
    const std::string_view text = textOf(message);
    const std::string_view document = MessageParams::documentPart(text);
    code = WriteFileAtomically(job.target, bytesOf(document));
    if (code != MorvResult::kOk) return code;
    written = document.size();
    replyTo = MessageParams::getParam(MessageParams::parameterPart(text), "#REPLYTO");
    return MorvResult::kOk;
}

std::int32_t decryptFile(const FileJob& job, char* replyToBuffer) {
    copyToBuffer(replyToBuffer, TextCrypto::kParamValueBytes, "");
    job.trace.line("MORVELLA DECRYPTAGE - v1.01 - DORLAN\n");
    std::string replyTo;
    std::size_t written = 0;
    std::int32_t code = MorvResult::kNoMemory;
    try {
        code = decryptFileInner(job, replyTo, written);
    } catch (const std::bad_alloc&) {
    }
    if (code == MorvResult::kOk) copyToBuffer(replyToBuffer, TextCrypto::kParamValueBytes, replyTo);
    job.trace.line("Target File: %s\n", job.target.c_str());
    job.trace.line("Target File Length: %d\n", static_cast<int>(written));
    return code;
}

FileJob encryptJob(const char* source, std::string target, const char* user, const char* keyFolder,
                   const char* to, const char* cc, const char* bcc, std::int16_t verbose) {
    return FileJob{std::string(textOf(source)),
                   std::move(target),
                   textOf(user),
                   textOf(keyFolder),
                   textOf(to),
                   textOf(cc),
                   textOf(bcc),
                   {},
                   Trace(verbose != 0)};
}

FileJob decryptJob(const char* source, std::string target, const char* keyFolder,
                   std::int16_t verbose) {
    return FileJob{
        std::string(textOf(source)), std::move(target), {}, textOf(keyFolder), {}, {}, {}, {},
        Trace(verbose != 0)};
}

}  // namespace

std::int32_t crypterMem4(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc, const char* params,
                         char* messageId) {
    EncryptRequest request = requestOf(text, user, keyFolder, to, cc, bcc, textOf(params));
    request.withMessageId = messageId != nullptr;
    return encryptToBlock(request, result, messageId);
}

std::int32_t crypterMem3(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc, const char* params) {
    return encryptToBlock(requestOf(text, user, keyFolder, to, cc, bcc, textOf(params)), result,
                          nullptr);
}

std::int32_t crypterMem2(const char* text, char** result, const char* user, const char* keyFolder,
                         const char* to, const char* cc, const char* bcc) {
    return encryptToBlock(requestOf(text, user, keyFolder, to, cc, bcc, ""), result, nullptr);
}

std::int32_t crypterMem(const char* text, char** result, const char* user, const char* to,
                        const char* cc, const char* bcc) {
    return encryptToBlock(requestOf(text, user, "", to, cc, bcc, ""), result, nullptr);
}

std::int32_t crypterMemPriv3(const char* text, char** result, const char* user,
                             const char* keyFolder, const char* to, const char* cc, const char* bcc,
                             const char* replyTo) {
    std::string params;
    if (!replyToParam(replyTo, params)) {
        setOut(result, nullptr);
        return MorvResult::kFailed;
    }
    return encryptToBlock(requestOf(text, user, keyFolder, to, cc, bcc, params), result, nullptr);
}

std::int32_t decrypterMem3(const char* armoured, char** plain, const char* keyFolder,
                           char** params) {
    Decrypted out;
    return decryptToBlocks(armoured, plain, keyFolder, params, out);
}

std::int32_t decrypterMem2(const char* armoured, char** plain, const char* keyFolder) {
    Decrypted out;
    return decryptToBlocks(armoured, plain, keyFolder, nullptr, out);
}

std::int32_t decrypterMem(const char* armoured, char** plain) {
    return decrypterMem2(armoured, plain, "");
}

std::int32_t decrypterMem4(const char* armoured, char** plain, const char* keyFolder,
                           char* messageId) {
    return decrypterMem4Priv(armoured, plain, keyFolder, nullptr, messageId);
}

std::int32_t decrypterMem4Priv(const char* armoured, char** plain, const char* keyFolder,
                               char** params, char* messageId) {
    copyToBuffer(messageId, TextCrypto::kMessageIdBytes, "");
    Decrypted out;
    const std::int32_t code = decryptToBlocks(armoured, plain, keyFolder, params, out);
    if (code == MorvResult::kOk)
        copyToBuffer(messageId, TextCrypto::kMessageIdBytes, out.messageId);
    return code;
}

std::int32_t decrypterMemPriv3(const char* armoured, char** plain, const char* keyFolder,
                               char* replyTo) {
    copyToBuffer(replyTo, TextCrypto::kParamValueBytes, "");
    Decrypted out;
    const std::int32_t code = decryptToBlocks(armoured, plain, keyFolder, nullptr, out);
    if (code == MorvResult::kOk) {
        copyToBuffer(replyTo, TextCrypto::kParamValueBytes,
                     MessageParams::getParam(out.params, "#REPLYTO"));
    }
    return code;
}

std::int32_t crypter4(const char* source, const char* target, const char* user,
                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                      const char* /*params: not used by the file form*/, std::int16_t verbose) {
    return crypter3(source, target, user, keyFolder, to, cc, bcc, verbose);
}

std::int32_t crypter3(const char* source, const char* target, const char* user,
                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                      std::int16_t verbose) {
    return encryptFile(
        encryptJob(source, std::string(textOf(target)), user, keyFolder, to, cc, bcc, verbose));
}

std::int32_t crypter2(const char* source, const char* user, const char* keyFolder, const char* to,
                      const char* cc, const char* bcc, std::int16_t verbose) {
    try {
        const std::string target = std::string(textOf(source)) + ".mor";
        return crypter3(source, target.c_str(), user, keyFolder, to, cc, bcc, verbose);
    } catch (const std::bad_alloc&) {
        return MorvResult::kNoMemory;
    }
}

std::int32_t crypter(const char* source, const char* user, const char* to, const char* cc,
                     const char* bcc) {
    return crypter2(source, user, "", to, cc, bcc, 0);
}

std::int32_t crypterPriv3(const char* source, const char* target, const char* user,
                          const char* keyFolder, const char* to, const char* cc, const char* bcc,
                          const char* replyTo, std::int16_t verbose) {
    FileJob job =
        encryptJob(source, std::string(textOf(target)), user, keyFolder, to, cc, bcc, verbose);
    if (!replyToParam(replyTo, job.extraParams)) return MorvResult::kFailed;
    return encryptFile(job);
}

std::int32_t decrypter3(const char* source, const char* target, const char* keyFolder,
                        std::int16_t verbose) {
    return decrypterPriv3(source, target, keyFolder, nullptr, verbose);
}

std::int32_t decrypter2(const char* source, const char* keyFolder, std::int16_t verbose) {
    return decrypter3(source, "", keyFolder, verbose);
}

std::int32_t decrypter(const char* source) {
    return decrypter2(source, "", 0);
}

std::int32_t decrypterPriv3(const char* source, const char* target, const char* keyFolder,
                            char* replyTo, std::int16_t verbose) {
    std::string targetPath(textOf(target));
    if (targetPath.empty()) targetPath = std::string(textOf(source)) + ".txt";
    return decryptFile(decryptJob(source, std::move(targetPath), keyFolder, verbose), replyTo);
}

void GenererAccuse(const void* /*unused*/, const char* messageId, char* output) {
    if (!output) return;
    const std::string text = TextCrypto::Acknowledgement(textOf(messageId));
    std::memcpy(output, text.c_str(), text.size() + 1);
}

void MorvDisposePtr(char* text) {
    std::free(text);
}

std::int32_t MyPos(const char* text, const char* pattern) {
    return static_cast<std::int32_t>(MessageParams::findFirst(textOf(text), textOf(pattern)));
}

std::int32_t Myupperstring(char* text) {
    if (!text) return 0;
    std::int32_t length = 0;
    for (char* p = text; *p; ++p, ++length) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return length;
}

void MORCheminParDefaut(char* /*path*/) {}

void MORClefParDefaut(char* /*path*/, char* name) {
    if (name) name[0] = '\0';
}
