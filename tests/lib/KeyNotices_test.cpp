// Key bytes are never reused in silence: an encryption that reaches the end of a key names the
// key in an "ATTENTION" line, and a key with less than a tenth left says so (a line the program
// writes once a day). The lines reach the host's log through the plug-in interface.
#include "KeyNotices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BinaryCrypto.h"
#include "ContainerPacking.h"
#include "KeyFileWriter.h"
#include "LibraryClock.h"
#include "PluginTestHost.h"
#include "TypCrypto.h"
#include "TypUtils.h"
#include "crypto.h"

namespace {

// Both prefixes end in a tab: a full line is the prefix, the key's owner, another tab and the
// key's four-digit year, as in "Master\t2014".
const std::string kWrapped = "ATTENTION\tClef entièrement utilisée, ses octets sont réutilisés\t";
const std::string kRunningLow = "ATTENTION\tMoins d'un dixième de la clef reste à utiliser\t";

// The defaulted equality lets a whole vector of notices be compared at once, so the number of
// lines, their order and the once-a-day flag are all checked.
struct Notice {
    std::string line;
    bool oncePerDay = false;
    bool operator==(const Notice&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Notice; a failed comparison then shows readable lines.
void PrintTo(const Notice& notice, std::ostream* out) {
    *out << '"' << notice.line << '"' << (notice.oncePerDay ? " once a day" : "");
}

// An empty expected list means that the encryption must say nothing.
struct KeyUse {
    const char* name;
    std::int32_t offset;  // of a key of 1000 bytes
    std::size_t count;
    std::vector<Notice> expected;
};

void PrintTo(const KeyUse& use, std::ostream* out) {
    *out << use.name;
}

// The sink's callback writes to notices, so notices is declared first: members are destroyed in
// reverse order, and the sink goes before the vector it fills.
class KeyNoticesTest : public ::testing::TestWithParam<KeyUse> {
protected:
    LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    TempKeyFolder folder;
    std::vector<Notice> notices;
    KeyNotices::ScopedSink sink{[this](const std::string& line, bool oncePerDay) {
        notices.push_back({line, oncePerDay});
    }};
};

TEST_P(KeyNoticesTest, OneEncryption) {
    folder.AddKey(
        {.owner = "Master", .key = KeyFileWriter::PatternKey(1000), .offset = GetParam().offset});
    TypUtilsUnix utils;
    utils.SetKeyFolderPath(folder.Prefix());
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    // The year is given as years since 1900: 114 is 2014, the year of the fixed clock and of the
    // expected lines.
    const auto key = utils.GetFileRefForOwner("Master", "114");
    Bytes layer;
    ASSERT_EQ(crypto.Crypt(Bytes(GetParam().count, 7), layer, *key), 0);
    EXPECT_EQ(notices, GetParam().expected);
}

// A tenth of the key is 100 bytes. From 800, 100 bytes leave exactly 100, which is not less than a
// tenth, so nothing is said; from 850 they leave 50 and the low line comes. From 900 the use ends
// at 1000, which already counts as wrapped, and the wrapped line replaces the low one. From 10,
// 2500 bytes pass the end twice but give one line. With no data, a key with only 10 bytes left
// stays silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNoticesTest,
    ::testing::Values(
        KeyUse{"FarFromTheEnd", 0, 100, {}}, KeyUse{"ATenthLeft", 800, 100, {}},
        KeyUse{"LessThanATenthLeft", 850, 100, {{kRunningLow + "Master\t2014", true}}},
        KeyUse{"ReachesTheLastByte", 900, 100, {{kWrapped + "Master\t2014", false}}},
        KeyUse{"RunsPastTheEnd", 950, 100, {{kWrapped + "Master\t2014", false}}},
        KeyUse{"StartsAtTheEnd", 1000, 1, {{kWrapped + "Master\t2014", false}}},
        KeyUse{"RunsRoundTheKeyTwice", 10, 2500, {{kWrapped + "Master\t2014", false}}},
        KeyUse{"NoData", 990, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both layers of an encryption are looked at, each naming its own key; a failed encryption
// takes no key byte and says nothing.
TEST(KeyNoticesTwoLayers, EachKeyNamesItself) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    const TempKeyFolder folder;
    folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(1000, 1), .offset = 950});
    // A tenth of this key is 300 bytes. The 100 data bytes alone would leave 400 and no notice;
    // the outer layer also encrypts the inner layer's header, and the low line expected below
    // needs it to take more than 200 bytes but fewer than 500.
    folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(3000, 2), .offset = 2500});
    std::vector<Notice> notices;
    const KeyNotices::ScopedSink sink([&](const std::string& line, bool oncePerDay) {
        notices.push_back({line, oncePerDay});
    });
    Bytes out;
    ASSERT_EQ(BinaryCrypto::Encrypt(Bytes(100, 1), out, "alice", folder.Prefix(), false), 0);
    // The inner layer is made first, so Master's line comes before alice's.
    EXPECT_EQ(notices, (std::vector<Notice>{{kWrapped + "Master\t2014", false},
                                            {kRunningLow + "alice\t2014", true}}));
    notices.clear();
    EXPECT_EQ(BinaryCrypto::Encrypt(Bytes(100, 1), out, "nobody", folder.Prefix(), false), -43);
    EXPECT_TRUE(notices.empty());
}

// Key bytes reserved for an encryption that then fails are given back: they were never used,
// and the key has not wrapped.
TEST(KeyNoticesTwoLayers, OnlyForKeyBytesUsed) {
    const LibraryClock::ScopedFixedTime clock{2014, 12, 5};
    const TempKeyFolder folder;
    const std::string keys = folder.Prefix();
    const std::string source = (folder.Root() / "document.txt").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // any form reads it.
    std::ofstream(source) << std::string(100, 'd');
    using Form = std::function<std::int32_t(const std::string& target)>;
    const Form forms[] = {
        [&](const std::string& target) {
            return crypter3(source.c_str(), target.c_str(), "alice", keys.c_str(), "bob", "", "",
                            0);
        },
        [&](const std::string& target) {
            return crypterbinaire2(source.c_str(), target.c_str(), "alice", keys.c_str(), 0);
        },
        [&](const std::string& target) {
            return MORCrypterPieceJointe2(source.c_str(), target.c_str(), "alice", keys.c_str(),
                                          "bob", 0, 0);
        },
    };
    std::vector<Notice> notices;
    const KeyNotices::ScopedSink sink([&](const std::string& line, bool oncePerDay) {
        notices.push_back({line, oncePerDay});
    });
    for (const Form& encrypt : forms) {
        // A successful encryption moves both keys on, so each form starts with them put back at
        // the same offsets.
        folder.AddKey(
            {.owner = "Master", .key = KeyFileWriter::PatternKey(1000, 1), .offset = 950});
        folder.AddKey(
            {.owner = "alice", .key = KeyFileWriter::PatternKey(3000, 2), .offset = 2500});
        notices.clear();
        // The folder "missing" is never created, so the output cannot be written there.
        EXPECT_NE(encrypt((folder.Root() / "missing" / "out").string()), 0);
        EXPECT_EQ(notices, std::vector<Notice>{});
        // The same keys are used again without being reset. Had the failed attempt kept its bytes,
        // Master would already stand past its wrap, near the start of the key, and this call would
        // not report the wrapped line.
        EXPECT_EQ(encrypt((folder.Root() / "out").string()), 0);
        EXPECT_EQ(notices, (std::vector<Notice>{{kWrapped + "Master\t2014", false},
                                                {kRunningLow + "alice\t2014", true}}));
    }
}

// Through the plug-in: the line arrives in the host's log (the plug-in keeps its own clock, so
// the keys are of the current year).
TEST(KeyNoticesPlugin, ReachTheHostsLog) {
    const TempKeyFolder folder;
    // Ten bytes are left. The five characters of the text alone would stop at 495 and give the low
    // line, so the wrapped line expected below needs the inner layer to take at least ten.
    folder.AddKey({.owner = "Master", .key = KeyFileWriter::PatternKey(500, 1), .offset = 490});
    // A long, unused key keeps the outer layer silent, so exactly one line is logged.
    folder.AddKey({.owner = "alice", .key = KeyFileWriter::PatternKey(100000, 2)});
    using Crypter = std::int32_t(void*, HostString, HostString*, HostString, HostString, HostString,
                                 HostString, HostString*);
    auto* crypter = PluginTestHost::method<Crypter>(
        "MorvellaPrivate", "MorvellaPrivateClass",
        "RBCrypterMem4(rdonnees as string, byref rresultat as string, rusername as string, "
        "rkeyfolderpath as string, rfieldto as string, rparam as string, byref rmessageid as "
        "string) as integer");
    ASSERT_NE(crypter, nullptr);
    // The list is shared by the whole test process, so lines logged earlier are dropped before
    // counting.
    PluginTestHost::loggedLines().clear();
    using PluginTestHost::String;
    String text("hello"), result, user("alice"), keyFolder(folder.Prefix()), to("bob"), param, id;
    ASSERT_EQ(crypter(nullptr, text.get(), result.ref(), user.get(), keyFolder.get(), to.get(),
                      param.get(), id.ref()),
              0);
    const std::string year = std::to_string(KeyFileWriter::HeaderFor({}).Year);
    // This stops the test before the first element of an empty list is read.
    ASSERT_EQ(PluginTestHost::loggedLines().size(), 1u);
    EXPECT_EQ(PluginTestHost::loggedLines()[0].line, kWrapped + "Master\t" + year);
    EXPECT_FALSE(PluginTestHost::loggedLines()[0].oncePerDay);
}

}  // namespace
