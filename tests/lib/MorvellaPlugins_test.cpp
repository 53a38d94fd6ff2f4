// The two plug-in classes as the program reaches them: registration with the exact declaration
// texts, by-reference strings, and a text encrypted through MorvellaClass decrypted through
// MorvellaPrivateClass. Both plug-ins are built into this test (their entries renamed) so that
// they run at the test's fixed library clock; the built shared libraries are checked at the end.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>

#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "PluginApi.h"
#include "ResultCodes.h"

// Both plug-in sources define their entry as MorvPluginMain; without the renaming the two
// definitions would clash in this one translation unit.
#define MorvPluginMain MorvellaPrivatePluginMain
#include "MorvellaPrivatePlugin.cpp"
#undef MorvPluginMain
#define MorvPluginMain MorvellaPluginMain
#include "MorvellaPlugin.cpp"
#undef MorvPluginMain

// Defined only after the plug-in sources, so their code cannot look inside a string and has to go
// through the calls in kHost. A std::string keeps its own length, so a NUL byte can sit in the
// middle.
struct MorvHostString {
    std::string bytes;
};

namespace {

// ---- A host of our own: registered classes and every live host string ----

std::map<std::string, const PluginClassDefinition*> gClasses;
// newString adds each string here and stringRelease takes it out, so a second release shows as a
// failed erase and a leak as an entry left at the end of a test.
std::set<HostString> gLive;

HostString newString(std::string_view bytes) {
    HostString string = new MorvHostString{std::string(bytes)};
    gLive.insert(string);
    return string;
}

const PluginHostApi kHost = {
    MORV_PLUGIN_API_VERSION,
    [](const PluginClassDefinition* definition) -> int32_t {
        // Only the pointer is kept and method() follows it later, so the definition must outlive
        // the entry call. A second class of the same name replaces the first.
        gClasses[definition->name] = definition;
        return 0;
    },
    [](const char* bytes, size_t length) { return newString(std::string_view(bytes, length)); },
    [](HostString string, size_t* length) -> const char* {
        *length = string ? string->bytes.size() : 0;
        return string ? string->bytes.data() : nullptr;
    },
    [](HostString string) {
        EXPECT_TRUE(gLive.erase(string) == 1 || string == nullptr) << "released twice";
        delete string;
    },
    [](const char*) -> PluginFunction { return nullptr; },
    [](HostFolderItem, char*, size_t) -> int32_t { return -1; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// A string the test holds (an argument, or what a by-reference argument holds now).
class Slot {
public:
    explicit Slot(std::string_view text = {}) : string_(newString(text)) {}
    // Releases the string the slot holds now, which after a call may be one a plug-in put there
    // and not the one made by the constructor.
    ~Slot() { kHost.stringRelease(string_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    HostString get() const { return string_; }
    // Gives a method the address of the pointer, so it can swap in a new string. Whoever swaps
    // must release the old one, as the slot keeps no trace of it and it would stay in gLive.
    HostString* ref() { return &string_; }
    std::string text() const { return string_ ? string_->bytes : std::string(); }

private:
    HostString string_;
};

// Texts are compared character by character, so the uneven spacing and capitals are part of the
// contract. The order counts too: the registration test compares index by index, and other tests
// pick entries by number, such as 2 for RBDecrypterMem4Priv and 6 for RBSha1.
const char* const kPrivateDeclarations[] = {
    "add5func(v as integer) as integer",
    "RBCrypterMem4(rdonnees as string, byref rresultat as string, rusername as string, "
    "rkeyfolderpath as string, rfieldto as string, rparam as string, byref rmessageid as string) "
    "as integer",
    "RBDecrypterMem4Priv(rdonnees as string, byref rresultat as string, rkeyfolderpath as "
    "string,byref param as string,  byref rmessageid as string) as integer",
    "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef "
    "labo As string,ByRef destinataire As string) As integer",
    "RBGetEIMSFromDest2 (Thefile As FolderItem, ByRef from as String, ByRef dest as string, "
    "numdest as integer) as integer",
    "RBSetEIMSFromDest (Thefile As FolderItem,  from as String,  dest as string) as integer",
    "RBSha1 (donnees as String, ByRef resultat as string)",
};

const char* const kMorvellaDeclarations[] = {
    kPrivateDeclarations[1],
    "RBDecrypterMem4(rdonnees as string, byref rresultat as string, rkeyfolderpath as string,  "
    "byref rmessageid as string) as integer",
    "RBCrypterPieceJointe2(rfileNameSourceFile as string, rfileNameDestFile as string,rusername "
    "as string, rkeyfolderpath as string, rfieldto as string, format as integer) as integer",
    "RBDecrypterPieceJointe2(rfileNameSourceFile as string, rpathDestFiles as "
    "string,rkeyfolderpath as string ) as integer",
    "RBDEMIMER(medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as "
    "string, foldersarefiles as integer) As integer",
};

// Finds a method by class name and exact declaration, or returns null. Nothing checks Signature
// against the text: the cast takes the caller's word, so an alias such as Hprim must match the
// parameters of the declaration it is used with, after the leading instance pointer.
template <typename Signature>
Signature* method(const char* className, const char* declaration) {
    const auto found = gClasses.find(className);
    if (found == gClasses.end()) return nullptr;
    const PluginClassDefinition& definition = *found->second;
    for (uint32_t i = 0; i < definition.methodCount; ++i) {
        if (std::string_view(definition.methods[i].declaration) == declaration) {
            return reinterpret_cast<Signature*>(definition.methods[i].function);
        }
    }
    return nullptr;
}

using Crypter = int32_t(void*, HostString, HostString*, HostString, HostString, HostString,
                        HostString, HostString*);
using DecrypterPriv = int32_t(void*, HostString, HostString*, HostString, HostString*, HostString*);
using Decrypter = int32_t(void*, HostString, HostString*, HostString, HostString*);
using Add5 = int32_t(void*, int32_t);
using Sha1 = void(void*, HostString, HostString*);
using Hprim = int32_t(void*, HostString, int32_t, HostString*, HostString, HostString*,
                      HostString*);

class PluginClasses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(MorvellaPrivatePluginMain(&kHost), 0);
        ASSERT_EQ(MorvellaPluginMain(&kHost), 0);
    }

    // Master and lab get a key each, and a text encrypted for lab carries a header line for both.
    PluginClasses() {
        folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(4096, 1)});
        folder.AddKey({.owner = "lab", .key = KeyFileWriter::PatternKey(4096, 2)});
    }
    // The test body's slots are gone by now, so a string still in gLive was made and dropped by a
    // plug-in, or replaced through ref() without being released.
    ~PluginClasses() override { EXPECT_EQ(gLive.size(), 0u) << "host strings leaked"; }

    // MorvellaClass.RBCrypterMem4 (the send step's call) into result and id.
    int32_t crypt(std::string_view text, Slot& result, Slot& id, std::string_view user = "lab") {
        const Slot data(text), name(user), keys(prefix), to("doctor"), param("");
        return method<Crypter>("MorvellaClass", kMorvellaDeclarations[0])(
            &instance, data.get(), result.ref(), name.get(), keys.get(), to.get(), param.get(),
            id.ref());
    }

    int32_t decryptPriv(std::string_view armoured, Slot& result, Slot& param, Slot& id) {
        const Slot data(armoured), keys(prefix);
        return method<DecrypterPriv>("MorvellaPrivateClass", kPrivateDeclarations[2])(
            &instance, data.get(), result.ref(), keys.get(), param.ref(), id.ref());
    }

    char instance = 0;
    // Declared before folder, so the clock is fixed before the key folder is made and stays fixed
    // until after it is destroyed.
    LibraryClock::ScopedFixedTime clock{2014, 3, 5, 9, 7, 3};
    TempKeyFolder folder;
    std::string prefix = folder.Prefix();
};

TEST_F(PluginClasses, RegisterTheirExactDeclarations) {
    const PluginClassDefinition* priv = gClasses["MorvellaPrivateClass"];
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->version, 9u);
    EXPECT_EQ(priv->superName, nullptr);
    EXPECT_EQ(priv->flags, static_cast<uint32_t>(kPluginFlagConsoleSafe));
    // EXPECT_STREQ tells null from an empty string, so the interfaces text must be present though
    // empty, while superName must be null.
    EXPECT_STREQ(priv->interfaces, "");
    // Stops here on a wrong count, because the loop below indexes the expected texts up to
    // methodCount.
    ASSERT_EQ(priv->methodCount, std::size(kPrivateDeclarations));
    for (uint32_t i = 0; i < priv->methodCount; ++i) {
        EXPECT_STREQ(priv->methods[i].declaration, kPrivateDeclarations[i]);
        EXPECT_EQ(priv->methods[i].flags, static_cast<uint32_t>(kPluginFlagConsoleSafe));
        EXPECT_NE(priv->methods[i].function, nullptr);
    }
    const PluginClassDefinition* morvella = gClasses["MorvellaClass"];
    ASSERT_NE(morvella, nullptr);
    ASSERT_EQ(morvella->methodCount, std::size(kMorvellaDeclarations));
    for (uint32_t i = 0; i < morvella->methodCount; ++i) {
        EXPECT_STREQ(morvella->methods[i].declaration, kMorvellaDeclarations[i]);
    }
}

TEST_F(PluginClasses, TextFromMorvellaClassDecryptsThroughPrivateClass) {
    // 0x91 and 0x92 are the curly single quotes of Windows-1252, and 0xE9 is its e with an acute
    // accent. The quotes come back as plain apostrophes, while the accented letter keeps its byte.
    const std::string text = "Glyc\xE9mie 1,02 g/l\n\x91normal\x92\n";
    Slot result("old result"), id("old id");
    ASSERT_EQ(crypt(text, result, id), 0);
    EXPECT_THAT(result.text(), ::testing::HasSubstr("#BINASCII1#"));
    EXPECT_THAT(result.text(),
                ::testing::StartsWith("$MORVELLA initial, clef v1 Master.114 MID 1\n"
                                      "$MORVELLA initial, clef v1 lab.114 MID 1\n\n"));
    EXPECT_THAT(id.text(), ::testing::MatchesRegex("[0-9A-F]{40}"));

    Slot plain("x"), param("x"), messageId("x");
    ASSERT_EQ(decryptPriv(result.text(), plain, param, messageId), 0);
    EXPECT_EQ(plain.text(), "Glyc\xE9mie 1,02 g/l\n'normal'\n");
    // The parameter text is assembled from what was encrypted: the recipient doctor with two
    // commas between the DEST marks, then the message id between the ID marks.
    EXPECT_EQ(param.text(), "#DESTBEGIN#doctor,,#DESTEND##IDBEGIN#" + id.text() + "#IDEND#");
    EXPECT_EQ(messageId.text(), id.text());

    // The Nevora reception's call: MorvellaClass.RBDecrypterMem4 gives the same document.
    const Slot data(result.text()), keys(prefix);
    Slot plain2, id2;
    ASSERT_EQ(method<Decrypter>("MorvellaClass", kMorvellaDeclarations[1])(
                  &instance, data.get(), plain2.ref(), keys.get(), id2.ref()),
              0);
    EXPECT_EQ(plain2.text(), plain.text());
    EXPECT_EQ(id2.text(), id.text());
}

TEST_F(PluginClasses, PrivateCrypterTakesTheCallersParameters) {
    const Slot data("doc"), name("lab"), keys(prefix), to("x"),
        param("#REPLYTOBEGIN#r@y#REPLYTOEND#");
    Slot result, id;
    ASSERT_EQ(method<Crypter>("MorvellaPrivateClass", kPrivateDeclarations[1])(
                  &instance, data.get(), result.ref(), name.get(), keys.get(), to.get(),
                  param.get(), id.ref()),
              0);
    Slot plain, params, messageId;
    ASSERT_EQ(decryptPriv(result.text(), plain, params, messageId), 0);
    EXPECT_EQ(params.text(), "#DESTBEGIN#x,,#DESTEND##REPLYTOBEGIN#r@y#REPLYTOEND##IDBEGIN#" +
                                 id.text() + "#IDEND#");
}

TEST_F(PluginClasses, FailuresEmptyEveryByReferenceString) {
    Slot result("old"), id("old");
    // The two calls fail for different reasons: here nobody has no key, below the input has no
    // armour. Both must clear the old texts, so that no caller takes them for a result.
    EXPECT_EQ(crypt("text", result, id, "nobody"), MorvResult::kFileNotFound);
    EXPECT_EQ(result.text(), "");
    EXPECT_EQ(id.text(), "");

    Slot plain("old"), param("old"), messageId("old");
    EXPECT_EQ(decryptPriv("no armour here", plain, param, messageId), MorvResult::kArmourMalformed);
    EXPECT_EQ(plain.text(), "");
    EXPECT_EQ(param.text(), "");
    EXPECT_EQ(messageId.text(), "");
}

TEST_F(PluginClasses, TextsHoldingNulAreRefusedNotCut) {
    Slot result("old"), id("old");
    EXPECT_EQ(crypt(std::string("head\0tail", 9), result, id), MorvResult::kTextHoldsNul);
    EXPECT_EQ(result.text(), "");
    EXPECT_EQ(id.text(), "");
    // Nothing was encrypted: the master key did not advance.
    EXPECT_EQ(KeyFileWriter::ReadHeader(folder.Clefs() / "Master.114").nummessage, 0);
    // Cut at the NUL, this name would be lab, which has a key; the refusal shows that all 8 bytes
    // are looked at.
    EXPECT_EQ(crypt("text", result, id, std::string("lab\0../x", 8)), MorvResult::kTextHoldsNul);

    // A good result comes first, so that the one NUL byte added to it is the only reason for the
    // refusal.
    ASSERT_EQ(crypt("text", result, id), 0);
    Slot plain("old"), param("old"), messageId("old");
    EXPECT_EQ(decryptPriv(result.text() + std::string("\0", 1), plain, param, messageId),
              MorvResult::kTextHoldsNul);
    EXPECT_EQ(plain.text(), "");
}

TEST_F(PluginClasses, SmallMethods) {
    auto* add5 = method<Add5>("MorvellaPrivateClass", kPrivateDeclarations[0]);
    EXPECT_EQ(add5(&instance, 0), 15);
    EXPECT_EQ(add5(&instance, -15), 0);
    // The method adds 15 and wraps: one step from INT_MAX reaches INT_MIN, and the other 14 give
    // INT_MIN + 14.
    EXPECT_EQ(add5(&instance, INT_MAX), INT_MIN + 14);

    auto* sha1 = method<Sha1>("MorvellaPrivateClass", kPrivateDeclarations[6]);
    // One slot takes all three digests, so each call must release the string it replaces or the
    // fixture reports a leak.
    Slot digest("old");
    const Slot empty(""), abc("abc"), withNul(std::string("abc\0", 4));
    sha1(&instance, empty.get(), digest.ref());
    EXPECT_EQ(digest.text(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    sha1(&instance, abc.get(), digest.ref());
    EXPECT_EQ(digest.text(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // A NUL byte is part of the data, not its end.
    sha1(&instance, withNul.get(), digest.ref());
    EXPECT_NE(digest.text(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(PluginClasses, HprimRefusesANegativeLengthAndLeavesItsOutputs) {
    auto* hprim = method<Hprim>("MorvellaPrivateClass", kPrivateDeclarations[3]);
    const Slot data(std::string(300, ' ')), key("k");
    Slot result("r"), labo("l"), dest("d");
    // Unlike a failed encryption, which empties its by-reference strings, this refusal leaves r, l
    // and d in place.
    EXPECT_EQ(hprim(&instance, data.get(), -1, result.ref(), key.get(), labo.ref(), dest.ref()),
              MorvResult::kFailed);
    EXPECT_EQ(result.text(), "r");
    EXPECT_EQ(labo.text(), "l");
    EXPECT_EQ(dest.text(), "d");
}

// The shared libraries the program loads register the same classes.
TEST(PluginLibraries, ExportTheirEntryAndRegister) {
    for (const char* name : {"libMorvellaPrivate.so", "libMorvella.so"}) {
        const std::string path = std::string(MORV_BINARY_DIR) + "/bin/" + name;
        // RTLD_NOW resolves functions at load time, so a missing one shows here and not in a later
        // call. RTLD_LOCAL keeps the entries apart, as both libraries export the same symbol.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) GTEST_SKIP() << "not built: " << path;
        auto* entry = reinterpret_cast<PluginMainFunction>(dlsym(handle, MORV_PLUGIN_MAIN_SYMBOL));
        ASSERT_NE(entry, nullptr) << name;
        // Emptied for each library, so a size of 1 proves that this one registered exactly one
        // class.
        gClasses.clear();
        EXPECT_EQ(entry(&kHost), 0) << name;
        EXPECT_EQ(gClasses.size(), 1u) << name;
        EXPECT_EQ(entry(nullptr), MorvResult::kFailed) << name;
    }
    gClasses.clear();
}

}  // namespace
